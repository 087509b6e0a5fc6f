/*
 * Shows the tray icon through a subclass of AppIndicator whose two fallback hooks create and
 * release a GtkStatusIcon when the library asks for one. Tray::create() first stores the PNG in a
 * fresh folder, as the indicator looks its icon up by name in a theme path, then attaches the
 * fallback's data, and last builds the menu. Menu entries and clicks on the fallback icon reach
 * the caller's handlers through a plain pointer to the Tray, so the object must stay at one
 * address while they can fire.
 */
#include "shell/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

namespace shell::gtk {

// What our own legacy status icon needs from the tray.
struct TrayFallback {
  // Borrowed: no reference is taken here or dropped by Tray, so the pixbuf has to stay alive as
  // long as a fallback may be asked for.
  GdkPixbuf* icon = nullptr;
  std::string tooltip;
  // The tray's own menu, null until create() has filled it; the popup handler checks for that.
  GtkWidget* menu = nullptr;
  std::function<void()> on_click;
};

namespace {

// The indicator falls back to a legacy status icon when no StatusNotifier host is around. The
// library's own fallback reads past the end of a non-ASCII title, so the shell brings its own:
// it also gives a left click on the icon somewhere to go.
struct ShellIndicator {
  // The parent comes first, as GObject casts treat a pointer to the instance as a pointer to its
  // parent.
  AppIndicator parent;
};
struct ShellIndicatorClass {
  AppIndicatorClass parent_class;
};
// Defines shell_indicator_get_type() and expects the class_init and init functions below by
// exactly these names.
G_DEFINE_TYPE(ShellIndicator, shell_indicator, APP_INDICATOR_TYPE)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
GtkStatusIcon* shell_indicator_fallback(AppIndicator* indicator) {
  // The data is attached only after the object is constructed; a call before that finds none and
  // gives no icon.
  auto* hooks = static_cast<TrayFallback*>(g_object_get_data(G_OBJECT(indicator), "shell-fallback"));
  if (hooks == nullptr) return nullptr;
  GtkStatusIcon* icon = hooks->icon != nullptr ? gtk_status_icon_new_from_pixbuf(hooks->icon) : gtk_status_icon_new();
  gtk_status_icon_set_tooltip_text(icon, hooks->tooltip.c_str());
  // The handlers keep a pointer to the fallback data and read it at each click, so a menu set
  // after the icon was made is still found.
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                     auto* h = static_cast<TrayFallback*>(data);
                     if (h->on_click) h->on_click();
                   }),
                   hooks);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     auto* h = static_cast<TrayFallback*>(data);
                     if (h->menu != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(h->menu), nullptr);
                   }),
                   hooks);
  gtk_status_icon_set_visible(icon, TRUE);
  return icon;
}

// Hides the icon first, then drops the reference that its constructor gave in the fallback hook.
void shell_indicator_unfallback(AppIndicator*, GtkStatusIcon* icon) {
  if (icon == nullptr) return;
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
#pragma GCC diagnostic pop

void shell_indicator_class_init(ShellIndicatorClass* klass) {
  // Both hooks are replaced together, as the icon that one creates is released by the other.
  APP_INDICATOR_CLASS(klass)->fallback = shell_indicator_fallback;
  APP_INDICATOR_CLASS(klass)->unfallback = shell_indicator_unfallback;
}

void shell_indicator_init(ShellIndicator*) {}

// The indicator takes its icon from a file: a private folder for the life of the process.
std::expected<std::filesystem::path, std::string> store_icon(const std::vector<unsigned char>& png) {
  const std::string failed = "The tray icon could not be stored.";
  // g_mkdtemp writes the unique name over the six X's in place, so the template has to be a
  // writable string. If the runtime folder cannot be used, a new template in the temporary folder
  // is tried.
  std::string dir = (std::filesystem::path(g_get_user_runtime_dir()) / "shell-tray-XXXXXX").string();
  if (g_mkdtemp(dir.data()) == nullptr) {
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    dir = (temp / "shell-tray-XXXXXX").string();
    if (ec || g_mkdtemp(dir.data()) == nullptr) return std::unexpected(failed);
  }
  std::ofstream out(std::filesystem::path(dir) / "tray-icon.png", std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) return std::unexpected(failed);
  return dir;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(const TrayConfig& config, GdkPixbuf* icon,
                                                               const std::vector<unsigned char>& icon_png,
                                                               Handlers handlers) {
  // The constructor is private, so make_unique cannot be used. An early return below destroys a
  // half-built tray, which is why the destructor checks each member.
  std::unique_ptr<Tray> tray(new Tray());
  tray->handlers_ = std::move(handlers);
  auto dir = store_icon(icon_png);
  if (!dir) return std::unexpected(dir.error());
  tray->icon_dir_ = *dir;

  // The icon name is the stored file's name without its extension, "tray-icon" for tray-icon.png,
  // and must change together with store_icon().
  auto* indicator =
      APP_INDICATOR(g_object_new(shell_indicator_get_type(), "id", config.id.c_str(), "category", "ApplicationStatus",
                                 "icon-name", "tray-icon", "icon-theme-path", tray->icon_dir_.c_str(), nullptr));
  if (indicator == nullptr) return std::unexpected(std::string("The tray icon could not be created."));
  tray->indicator_ = G_OBJECT(indicator);
  tray->fallback_ = std::make_unique<TrayFallback>();
  tray->fallback_->icon = icon;
  tray->fallback_->tooltip = config.tooltip;
  tray->fallback_->on_click = [t = tray.get()] {
    if (t->handlers_.on_click) t->handlers_.on_click();
  };
  // Attached before the status turns active, so the data is there when the indicator needs its
  // fallback.
  g_object_set_data(tray->indicator_, "shell-fallback", tray->fallback_.get());
  app_indicator_set_title(indicator, config.tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : config.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    // The entry keeps its own copy of the id, freed with it, so it does not depend on the
    // configuration living on.
    g_object_set_data_full(G_OBJECT(entry), "shell-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "shell-item-id"));
                       if (id != nullptr) static_cast<Tray*>(self)->activate(id);
                     }),
                     tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), entry);
    if (item.id == config.secondary_item) app_indicator_set_secondary_activate_target(indicator, entry);
  }
  // Menu entries start hidden. For a GtkMenu this shows the entries without opening the menu
  // itself.
  gtk_widget_show_all(tray->menu_);
  tray->fallback_->menu = tray->menu_;
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
  return tray;
}

// The fallback data is a member and goes only after this body, so it still exists while the
// indicator is released. Errors in removing the folder are ignored.
Tray::~Tray() {
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (!icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);
  }
}

// The id is passed on unchecked; telling known entries from unknown ones is left to the handler.
void Tray::activate(const std::string& item_id) const {
  if (handlers_.on_menu) handlers_.on_menu(item_id);
}

}  // namespace shell::gtk
