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
  // Makes the indicator with the current picture, menu and status; each one after the first under
  // an id of its own (see watch_for_tray_host).
  void make_indicator();
  // libayatana-appindicator asks for its bus connection and for its proxy to a tray host at the
  // same time; when a host already there answers first (about one start in twenty-five here,
  // more on a busy machine), it reports a GLib critical and never offers the icon. A host that has
  // not taken the icon 5 s after it was seen gets it offered again by a new indicator, three in
  // all. The new one needs an object path of its own, as the first one's objects stay exported
  // under its path; the one it replaces goes passive, so that a host that takes it late hides it.
  void watch_for_tray_host();
  void expect_registration();
  void stop_expecting_registration();
  static void on_tray_host_appeared(GDBusConnection*, const char*, const char*, gpointer self);
  static void on_tray_host_vanished(GDBusConnection*, const char*, gpointer self);
  static gboolean on_registration_overdue(gpointer self);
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
  guint tray_host_watch_ = 0;
  guint registration_check_ = 0;
  int indicators_made_ = 0;
  bool withdrawn_ = false;
};

// The object path under which the indicator exports the icon with this id.
std::string indicator_object_path(const std::string& id);
// The id of the attempt-th indicator of a tray (0 for the first): "<id>", then "<id>-2", "<id>-3".
std::string indicator_id(const std::string& tray_id, int attempt);

}  // namespace quillet::shell::gtk
