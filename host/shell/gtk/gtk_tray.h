#pragma once
// A tray icon through libayatana-appindicator: a StatusNotifierItem with its menu exported on
// the session bus (com.canonical.dbusmenu), so that any tray host shows it. Main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace quillet::shell::gtk {

// A private folder for the pictures of the tray icons, which the indicator publishes by file
// name. Removed, with what is left in it, when the object goes.
class IconFolder {
 public:
  // Under $XDG_RUNTIME_DIR, else under the temporary folder.
  static Result<std::unique_ptr<IconFolder>> create();
  ~IconFolder();
  IconFolder(const IconFolder&) = delete;
  IconFolder& operator=(const IconFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  explicit IconFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

struct IconActivation;

class GtkTray {
 public:
  static Result<std::unique_ptr<GtkTray>> create(const TrayDefinition& definition, const IconFolder& folder);
  // Takes the icon off the bus and deletes its pictures.
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  const std::string& id() const { return id_; }
  Result<void> set_icon(const RgbaImage& icon);
  // Hides the icon (status passive), deletes its pictures and stops reporting menu choices and
  // icon events; the object itself may still be in a signal of its menu.
  void withdraw();
  // Whether a tray shows the icon: a StatusNotifierItem host has taken it, or, with none on the
  // bus, the library's fallback icon has an XEmbed system tray on the X display to sit in.
  bool shown() const;
  // Called on the main thread whenever a StatusNotifierItem host takes the icon or lets it go.
  void on_shown_changed(std::function<void()> changed);

 private:
  GtkTray(const TrayDefinition& definition, const IconFolder& folder);
  // Writes the picture under a fresh name, so that tray hosts notice the change.
  Result<std::string> write_picture(const RgbaImage& icon);
  void watch_secondary_activation();
  static void on_item_activated(GtkMenuItem* item, gpointer self);
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self);

  std::string id_;
  std::string folder_;
  std::function<void(const std::string& item_id)> on_menu_item_;
  std::function<void()> on_shown_changed_;
  bool registered_ = false;  // with a StatusNotifierItem host, as the indicator last reported
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::string picture_;  // the file of the current picture
  unsigned pictures_written_ = 0;
  std::shared_ptr<IconActivation> activation_;
  GDBusConnection* bus_ = nullptr;
  guint bus_filter_ = 0;
};

// The object path under which the indicator exports the icon with this id.
std::string indicator_object_path(const std::string& id);

}  // namespace quillet::shell::gtk
