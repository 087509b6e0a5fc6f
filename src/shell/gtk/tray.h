// The tray icon with its menu: a StatusNotifier item where a host exists, else a legacy status
// icon of our own.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell::gtk {

struct TrayFallback;

class Tray {
 public:
  struct Handlers {
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void()> on_click;
  };

  static std::expected<std::unique_ptr<Tray>, std::string> create(const TrayConfig& config, GdkPixbuf* icon,
                                                                  const std::vector<unsigned char>& icon_png,
                                                                  Handlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Runs a menu entry as if it had been chosen.
  void activate(const std::string& item_id) const;

 private:
  Tray() = default;

  Handlers handlers_;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::unique_ptr<TrayFallback> fallback_;
  std::filesystem::path icon_dir_;
};

}  // namespace shell::gtk
