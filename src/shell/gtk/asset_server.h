// Serves the compiled-in assets on the application's own scheme, under its content policy.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace shell::gtk {

class AssetServer {
 public:
  AssetServer(std::vector<Asset> assets, std::string content_security_policy)
      : assets_(std::move(assets)), policy_(std::move(content_security_policy)) {}

  // Answers one request. Only the application's own local windows are served; a request from
  // any other view, for another host or for an unknown or damaged asset is refused.
  void serve(WebKitURISchemeRequest* request, bool from_local_window);

 private:
  std::vector<Asset> assets_;
  std::string policy_;
  std::map<std::string, std::string> decompressed_;  // asset path -> bytes, filled on first use
};

}  // namespace shell::gtk
