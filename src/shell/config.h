// What a program hands the shell at start-up: identity, windows, assets, policy, capabilities.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/access.h"
#include "shell/assets.h"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string content;  // an asset path ("index.html") or, with `external`, a URL
  bool external = false;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
  // Start loading only once the application's own pages have loaded (at most a few seconds
  // later): a second page starting at the same moment slows the first one down.
  bool load_after_local_pages = false;
  // HTML shown in place of a page that could not be loaded, given the address that failed; none:
  // the web engine's own error page.
  std::function<std::string(const std::string& failed_url)> failure_page;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
};

struct Config {
  Identity identity;
  std::vector<WindowConfig> windows;  // created before the setup step
  std::vector<Asset> assets;
  std::string content_security_policy;
  std::vector<Capability> capabilities;
  std::string bridge_global;            // name of the page-facing object, e.g. "__APP_BRIDGE__"
  std::string asset_scheme = "app";     // assets are served as <scheme>://localhost/<path>
  std::vector<unsigned char> icon_png;  // default window and tray icon
};

}  // namespace shell
