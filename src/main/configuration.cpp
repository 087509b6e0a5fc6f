/*
 * Gathers the shell's whole configuration into one value, from constants, build settings and the
 * compiled-in page.
 */
#include "main/configuration.h"

#include "contract/names.h"
#include "main/build_settings.h"
#include "main/commands.h"
#include "main/page_assets.h"

namespace orv::app {

shell::Config configuration_data() {
  shell::Config config;
  config.identity = {"Orvessa Desktop", ORVESSA_VERSION, "com.nerith.orvessa.desktop",
                     "Orvessa local coding workbench for Windows"};
  shell::WindowConfig main;
  // The capability names its window by this same constant; with another label the page would not
  // be covered by it.
  main.label = std::string(kMainLabel);
  main.content = "index.html";
  main.title = "Orvessa — Work";
  main.width = 1180;
  main.height = 780;
  main.min_width = 360;
  main.min_height = 520;
  // This copies the window, so its fields have to be set before this line.
  config.windows.push_back(main);
  // If this comes back empty, main stops before running the shell and exits with 2.
  config.assets = page_assets();
  config.content_security_policy = std::string(kContentSecurityPolicy);
  config.capabilities = {workbench_capability()};
  config.bridge_global = std::string(contract::kBridgeGlobal);
  config.asset_scheme = "orvessa-app";
  config.icon_png = application_icon_png();
  return config;
}

}  // namespace orv::app
