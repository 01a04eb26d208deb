/*
 * Shows a tray icon through libayatana-appindicator and keeps it offered. A tray writes its
 * picture into the shared icon folder and makes an indicator with the picture and a fixed menu. It
 * also puts a filter on the session bus to catch secondary activations and watches for the
 * StatusNotifierWatcher name. When a host appears and the indicator is not registered within 5 s,
 * a fresh indicator is made under the next id, up to three in all. The D-Bus worker thread and the
 * main thread share an IconActivation through shared_ptr copies: the filter holds one, and each
 * posted report holds another.
 */
#include "shell/gtk/gtk_tray.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/try.h"
#include "shell/gtk/png_picture.h"
#include "system/files.h"
#include "system/os_error.h"
#include "system/user_folders.h"

namespace quillet::shell::gtk {

// What the D-Bus worker thread needs to report a secondary activation. The paths never change:
// the first indicator's and the prefix of the later ones' ("<path>_2"); on_icon_event is read and
// cleared on the main thread only.
struct IconActivation {
  std::string object_path;
  // Matches the exact path, or the path plus "_" and one or more digits. With object path
  // "/org/ayatana/NotificationItem/notes", "…/notes_2" matches; "…/notes_" and "…/notes_x" do not.
  bool is_icon_path(std::string_view path) const {
    return path == object_path || (path.starts_with(object_path + "_") && path.size() > object_path.size() + 1 &&
                                   std::all_of(path.begin() + object_path.size() + 1, path.end(),
                                               [](unsigned char c) { return std::isdigit(c) != 0; }));
  }
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

namespace {

// Each menu item carries a copy of its entry id under this key, freed with the item.
constexpr const char* kItemIdKey = "quillet-tray-item-id";

// g_mkdtemp_full fills in the Xs in place and makes the folder with mode 0700. An empty result
// tells IconFolder::create to fall back to the temporary folder.
std::string make_private_folder(const std::string& parent) {
  std::string pattern = parent + "/quillet-tray-XXXXXX";
  if (g_mkdtemp_full(pattern.data(), 0700) == nullptr) return {};
  return pattern;
}

// Called on the D-Bus worker thread. The report is posted to the default main context with its own
// reference to the activation, which the destroy notify deletes after the callback has run, so the
// activation outlives a tray freed in between.
void report_secondary_activation(std::shared_ptr<IconActivation> activation) {
  auto* task = new std::shared_ptr<IconActivation>(std::move(activation));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        // A copy: the handler may remove the tray, which clears the original.
        auto on_icon_event = (*static_cast<std::shared_ptr<IconActivation>*>(data))->on_icon_event;
        if (on_icon_event) {
          on_icon_event(TrayIconEvent{TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Middle, false});
        }
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::shared_ptr<IconActivation>*>(data); });
}

// Runs on the D-Bus worker thread for every message of the connection.
GDBusMessage* watch_icon_messages(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  // The filter only watches: every message is returned unchanged, so delivery goes on as usual.
  const auto& activation = *static_cast<std::shared_ptr<IconActivation>*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  // A missing interface or member becomes empty and so matches neither comparison.
  const std::string_view interface = g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "";
  const std::string_view member = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
  const char* path = g_dbus_message_get_path(message);
  if (interface == "org.kde.StatusNotifierItem" && path != nullptr && activation->is_icon_path(path) &&
      (member == "SecondaryActivate" || member == "XAyatanaSecondaryActivate")) {
    report_secondary_activation(activation);
  }
  return message;
}

// An indicator without the library's fallback to a GtkStatusIcon, which is used when no tray host
// watches the bus. A status icon needs an XEmbed tray, which a Wayland display cannot have: GTK
// would only fail on it with criticals.
void disable_status_icon_fallback(gpointer indicator_class, gpointer) {
  auto* methods = static_cast<AppIndicatorClass*>(indicator_class);
  methods->fallback = nullptr;
  methods->unfallback = nullptr;
}

GType indicator_without_fallback_type() {
  // Registered once. The subclass keeps the parent's class and instance sizes and changes only the
  // class init, which clears the two fallback hooks.
  static const GType type = [] {
    GTypeQuery parent;
    g_type_query(APP_INDICATOR_TYPE, &parent);
    return g_type_register_static_simple(APP_INDICATOR_TYPE, "QuilletIndicatorWithoutFallback", parent.class_size,
                                         disable_status_icon_fallback, parent.instance_size, nullptr,
                                         static_cast<GTypeFlags>(0));
  }();
  return type;
}

AppIndicator* new_indicator(const std::string& id, const std::string& icon_name, const std::string& icon_folder) {
  // On X the stock constructor keeps the status-icon fallback for desktops without a tray host; on
  // Wayland the subclass is used.
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
    return app_indicator_new_with_path(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                       icon_folder.c_str());
  }
  return APP_INDICATOR(g_object_new(indicator_without_fallback_type(), "id", id.c_str(), "category",
                                    "ApplicationStatus", "icon-name", icon_name.c_str(), "icon-theme-path",
                                    icon_folder.c_str(), nullptr));
}

// An XEmbed system tray owns the selection _NET_SYSTEM_TRAY_S<screen number>.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  // Non-X11 displays never count as having an XEmbed tray. On screen 0 the selection asked about
  // is "_NET_SYSTEM_TRAY_S0".
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != None;
}

}  // namespace

std::string indicator_object_path(const std::string& id) {
  // Every non-alphanumeric byte becomes "_": "notes-2" gives
  // "/org/ayatana/NotificationItem/notes_2", which is the form is_icon_path accepts for later
  // indicators.
  std::string name = id;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return "/org/ayatana/NotificationItem/" + name;
}

std::string indicator_id(const std::string& tray_id, int attempt) {
  // attempt 0 gives "notes", 1 gives "notes-2", 2 gives "notes-3".
  return attempt == 0 ? tray_id : tray_id + "-" + std::to_string(attempt + 1);
}

Result<std::unique_ptr<IconFolder>> IconFolder::create() {
  std::string path;
  // A failure under the runtime folder is not reported; only a failure of the temporary-folder
  // fallback is.
  if (auto runtime = user_runtime_folder()) path = make_private_folder(runtime->string());
  if (path.empty()) {
    GError* error = nullptr;
    char* made = g_dir_make_tmp("quillet-tray-XXXXXX", &error);
    if (made == nullptr) {
      std::string message = "cannot create a folder for the tray icon: " + std::string(error->message);
      g_error_free(error);
      return std::unexpected(message);
    }
    path = made;
    g_free(made);
  }
  return std::unique_ptr<IconFolder>(new IconFolder(path));
}

IconFolder::~IconFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The picture comes first because make_indicator names the icon after it. The bus is fetched by
// watch_secondary_activation before watch_for_tray_host, which needs bus_.
Result<std::unique_ptr<GtkTray>> GtkTray::create(const TrayDefinition& definition, const IconFolder& folder) {
  std::unique_ptr<GtkTray> tray(new GtkTray(definition, folder));
  auto picture = TRY(tray->write_picture(definition.icon));
  tray->picture_ = picture;
  tray->make_indicator();
  tray->watch_secondary_activation();
  tray->watch_for_tray_host();
  return tray;
}

GtkTray::GtkTray(const TrayDefinition& definition, const IconFolder& folder)
    : id_(definition.id),
      folder_(folder.path()),
      on_menu_item_(definition.on_menu_item),
      activation_(std::make_shared<IconActivation>(
          IconActivation{indicator_object_path(definition.id), definition.on_icon_event})) {
  // One menu is built and shared by every indicator this tray makes. ref_sink makes the tray its
  // owner; the destructor destroys and unreferences it.
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& entry : definition.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);
}

void GtkTray::make_indicator() {
  // The indicator being replaced loses this tray's handlers and goes passive before it is
  // released, so a host that takes it late hides it.
  if (indicator_ != nullptr) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  // The icon name is the picture's stem: ".../notes-1.png" becomes "notes-1", which the indicator
  // looks up in the folder given as its theme path.
  indicator_ = new_indicator(indicator_id(id_, indicators_made_), std::filesystem::path(picture_).stem(), folder_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
  ++indicators_made_;
}

void GtkTray::watch_for_tray_host() {
  // Without a session bus there is no watch and so no re-offering.
  if (bus_ == nullptr) return;
  tray_host_watch_ = g_bus_watch_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    on_tray_host_appeared, on_tray_host_vanished, this, nullptr);
}

void GtkTray::expect_registration() {
  constexpr guint kRegistrationBoundMilliseconds = 5000;
  stop_expecting_registration();
  // Any earlier timer is cancelled first, so only one check is pending at a time.
  registration_check_ = g_timeout_add(kRegistrationBoundMilliseconds, on_registration_overdue, this);
}

void GtkTray::stop_expecting_registration() {
  if (registration_check_ != 0) g_source_remove(registration_check_);
  registration_check_ = 0;
}

void GtkTray::on_tray_host_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* self = static_cast<GtkTray*>(data);
  // A host appearing starts the wait only for an icon that is not yet taken and not withdrawn.
  if (!self->registered_ && !self->withdrawn_) self->expect_registration();
}

void GtkTray::on_tray_host_vanished(GDBusConnection*, const char*, gpointer data) {
  static_cast<GtkTray*>(data)->stop_expecting_registration();
}

gboolean GtkTray::on_registration_overdue(gpointer data) {
  constexpr int kMostIndicators = 3;
  auto* self = static_cast<GtkTray*>(data);
  // The source ends when this returns, so its id is cleared first and a later
  // stop_expecting_registration does not remove it again.
  self->registration_check_ = 0;
  // create makes indicator 1; the first overdue check makes 2 and the second makes 3; the third
  // finds 3 made and stops.
  if (self->registered_ || self->withdrawn_ || self->indicators_made_ >= kMostIndicators) return G_SOURCE_REMOVE;
  std::fprintf(stderr, "tray icon: the tray host has not taken the icon; offering it again\n");
  self->make_indicator();
  self->expect_registration();
  return G_SOURCE_REMOVE;
}

// Tray hosts send no double clicks; the one activation an indicator with a menu receives is the
// secondary activation (a middle click). libayatana-appindicator offers it only as a menu item
// to activate, which would report it as a menu choice, so the request is read off the bus.
void GtkTray::watch_secondary_activation() {
  GError* error = nullptr;
  // On failure bus_ stays null, so the tray runs without activation reports and without the host
  // watch.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    std::fprintf(stderr, "tray icon: no session bus: %s\n", error->message);
    g_error_free(error);
    return;
  }
  // The filter gets its own heap reference to the activation, deleted by GIO when the filter goes,
  // so the worker thread never reads a freed activation.
  bus_filter_ =
      g_dbus_connection_add_filter(bus_, watch_icon_messages, new std::shared_ptr<IconActivation>(activation_),
                                   [](gpointer data) { delete static_cast<std::shared_ptr<IconActivation>*>(data); });
}

GtkTray::~GtkTray() {
  withdraw();
  if (tray_host_watch_ != 0) g_bus_unwatch_name(tray_host_watch_);
  if (bus_ != nullptr) {
    g_dbus_connection_remove_filter(bus_, bus_filter_);
    g_object_unref(bus_);
  }
  if (indicator_ != nullptr) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void GtkTray::withdraw() {
  // Clearing the callbacks, including the activation's, keeps a menu signal or a posted activation
  // report from reaching the program after the tray is closed.
  withdrawn_ = true;
  stop_expecting_registration();
  if (indicator_ != nullptr) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  on_menu_item_ = nullptr;
  on_shown_changed_ = nullptr;
  activation_->on_icon_event = nullptr;
  std::error_code ignored;
  std::filesystem::remove(picture_, ignored);
}

Result<std::string> GtkTray::write_picture(const RgbaImage& icon) {
  // The size is computed in size_t: a 16 x 16 icon needs 1024 bytes. A zero dimension is refused
  // before any file is made.
  const size_t expected = static_cast<size_t>(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) {
    return std::unexpected("invalid tray icon: expected " + std::to_string(icon.width) + " x " +
                           std::to_string(icon.height) + " RGBA pixels (" + std::to_string(expected) +
                           " bytes), found " + std::to_string(icon.rgba.size()) + " bytes");
  }
  const std::string png = uncompressed_png(icon);
  // The counter is raised before use, so the first picture of tray "notes" is "notes-1.png" and
  // the next "notes-2.png".
  const std::string path = folder_ + "/" + id_ + "-" + std::to_string(++pictures_written_) + ".png";
  // A new file each time: the tray host reads it only once told its name, so it is never torn.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("cannot write the tray icon " + path + ": " + os_error_text(errno));
  auto written = write_all(fd, png);
  // A failed close is reported only when the write succeeded, so the first error is the one kept.
  if (close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
  if (!written) {
    std::error_code ignored;
    // A partly written file is removed, so a failed write leaves no file behind.
    std::filesystem::remove(path, ignored);
    return std::unexpected("cannot write the tray icon " + path + ": " + written.error());
  }
  return path;
}

Result<void> GtkTray::set_icon(const RgbaImage& icon) {
  auto picture = TRY(write_picture(icon));
  const std::string name = std::filesystem::path(picture).stem();
  // The new picture is published before the old file is deleted; if writing fails, the current
  // icon and its file stay as they were.
  app_indicator_set_icon_full(indicator_, name.c_str(), "");
  std::error_code ignored;
  std::filesystem::remove(picture_, ignored);
  picture_ = std::move(picture);
  return {};
}

// The XEmbed check asks the X server each time it is called.
bool GtkTray::shown() const { return registered_ || xembed_tray_present(); }

void GtkTray::on_shown_changed(std::function<void()> changed) { on_shown_changed_ = std::move(changed); }

void GtkTray::on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  auto* self = static_cast<GtkTray*>(data);
  // A report of the connection going clears registered_ but starts no new wait; only a host
  // reappearing does.
  self->registered_ = connected != FALSE;
  if (self->registered_) self->stop_expecting_registration();
  // A copy: the handler may withdraw the tray, which clears the original.
  auto changed = self->on_shown_changed_;
  if (changed) changed();
}

void GtkTray::on_item_activated(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<GtkTray*>(data);
  // The id is copied into a string before the handler runs, as the handler may free the tray and
  // its menu items.
  const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  // A copy: the handler may remove the tray, which clears the original.
  auto on_menu_item = self->on_menu_item_;
  if (on_menu_item) on_menu_item(id);
}

}  // namespace quillet::shell::gtk
