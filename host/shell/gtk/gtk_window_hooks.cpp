// The state and requests of a card window: the hooks behind Window's public members, which have
// already turned away a closed window and invalid arguments.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "shell/gtk/gtk_window.h"
#include "shell/gtk/monitors.h"

namespace quillet::shell::gtk {

namespace {

constexpr const char* kNotPlaceable = "a Wayland window cannot know or choose its place or stacking";

GdkWindowEdge to_gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::East:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::North:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::West:
      return GDK_WINDOW_EDGE_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The picture's pixels fill its size (checked by Window::set_icon).
GdkPixbuf* pixbuf_from(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// A Wayland compositor alone places and stacks its windows: GTK answers 0, 0 for the position and
// drops moves and stacking requests. Saying so keeps made-up coordinates out of the placement file
// and lets the page try its first placement again in a session that allows it.
std::optional<std::string> GtkCardWindow::unplaceable() const {
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) return std::string(kNotPlaceable);
  return std::nullopt;
}

GdkWindow* GtkCardWindow::gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window_)); }

void GtkCardWindow::report(WindowEvent::Kind kind) {
  if (callbacks_.on_event) callbacks_.on_event(*this, WindowEvent{kind});
}

PhysicalSize GtkCardWindow::current_inner_size() const {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  if (pending_size_) {
    return {static_cast<uint32_t>(to_physical(pending_size_->width, scale)),
            static_cast<uint32_t>(to_physical(pending_size_->height, scale))};
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  return {static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
}

std::optional<Monitor> GtkCardWindow::monitor() const {
  GdkDisplay* display = gdk_window_get_display(gdk_window());
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window());
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    if (gdk_display_get_monitor(display, index) == monitor) return describe_monitor(monitor, index);
  }
  return std::nullopt;
}

Result<WindowState> GtkCardWindow::read_state(StateParts parts) const {
  const GdkWindowState flags = gdk_window_get_state(gdk_window());
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  const char* title = gtk_window_get_title(window_);
  const PhysicalSize inner = current_inner_size();
  WindowState state{
      .visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE,
      .minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0,
      .maximized = gtk_window_is_maximized(window_) != FALSE,
      .fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0,
      .focused = gtk_window_is_active(window_) != FALSE,
      .decorated = gtk_window_get_decorated(window_) != FALSE,
      .resizable = gtk_window_get_resizable(window_) != FALSE,
      .always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0,
      .title = title != nullptr ? title : "",
      .scale_factor = static_cast<double>(scale),
      .inner_size = inner,
  };
  if (parts.frame) {
    // The frame adds the same border to whatever inner size the window is about to take.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window(), &frame);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    state.outer_size = {inner.width + static_cast<uint32_t>(std::max(0, frame.width - width) * scale),
                        inner.height + static_cast<uint32_t>(std::max(0, frame.height - height) * scale)};
    state.outer_position = PhysicalPosition{frame.x * scale, frame.y * scale};
  }
  if (auto refused = unplaceable()) {
    state.inner_position = std::unexpected(*refused);
    state.outer_position = std::unexpected(*refused);
  } else if (parts.origin) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window(), &x, &y);
    state.inner_position = PhysicalPosition{x * scale, y * scale};
  }
  if (parts.monitor) state.monitor = monitor();
  return state;
}

Result<void> GtkCardWindow::request(Request request) {
  switch (request) {
    case Request::Show:
      if (!gtk_widget_get_mapped(GTK_WIDGET(window_)) && GDK_IS_X11_WINDOW(gdk_window())) {
        outstanding_.map = true;
        arm_settle_bound();
      }
      gtk_widget_show(GTK_WIDGET(window_));
      break;
    case Request::Hide:
      hide_in_place();
      break;
    case Request::Minimize:
      // GNOME's window manager minimizes no window that is off the taskbar, since nothing would
      // lead back to it; the tray does here, and brings back a hidden card as well.
      if (!window_manager_allows("_NET_WM_ACTION_MINIMIZE")) {
        hide_in_place();
        break;
      }
      gtk_window_iconify(window_);
      expect_state(GDK_WINDOW_STATE_ICONIFIED, true, "_NET_WM_STATE_HIDDEN");
      break;
    case Request::Unminimize:
      gtk_window_deiconify(window_);
      expect_state(GDK_WINDOW_STATE_ICONIFIED, false, "_NET_WM_STATE_HIDDEN");
      gtk_window_present(window_);
      break;
    case Request::Maximize:
      gtk_window_maximize(window_);
      break;
    case Request::Unmaximize:
      gtk_window_unmaximize(window_);
      break;
    case Request::Focus:
      gtk_window_present(window_);
      break;
    case Request::Close:
      // As the system's close button: a delete event (CloseRequested), then the window is destroyed.
      gtk_window_close(window_);
      break;
  }
  return {};
}

// GTK would centre the window again when it is shown next; it comes back where it was, or where
// a move still held back was taking it. A hidden window awaits nothing from the window manager.
void GtkCardWindow::hide_in_place() {
  int x = 0;
  int y = 0;
  if (outstanding_.move) {
    x = round_to_pixels(outstanding_.move->x);
    y = round_to_pixels(outstanding_.move->y);
  } else {
    gtk_window_get_position(window_, &x, &y);
  }
  gtk_widget_hide(GTK_WIDGET(window_));
  move_target_.reset();
  gtk_window_set_position(window_, GTK_WIN_POS_NONE);
  gtk_window_move(window_, x, y);
  outstanding_ = {};
  wake_waiters();
}

Result<void> GtkCardWindow::set_flag(Flag flag, bool on) {
  switch (flag) {
    case Flag::Fullscreen:
      if (on) {
        gtk_window_fullscreen(window_);
      } else {
        gtk_window_unfullscreen(window_);
      }
      break;
    case Flag::Decorations:
      gtk_window_set_decorated(window_, on);
      break;
    case Flag::AlwaysOnBottom:
      if (auto refused = unplaceable()) return std::unexpected(*refused);
      gtk_window_set_keep_below(window_, on);
      expect_state(GDK_WINDOW_STATE_BELOW, on, "_NET_WM_STATE_BELOW");
      break;
    case Flag::SkipTaskbar:
      skip_taskbar_ = on;
      apply_skip_taskbar();
      break;
  }
  return {};
}

// Without a tray showing the icon, a window off the taskbar could not be found again once
// minimized or covered: it keeps its entry until a tray appears.
void GtkCardWindow::apply_skip_taskbar() {
  if (window_ == nullptr) return;
  const bool skip = skip_taskbar_ && callbacks_.tray_shown && callbacks_.tray_shown();
  gtk_window_set_skip_taskbar_hint(window_, skip);
  gtk_window_set_skip_pager_hint(window_, skip);
}

Result<void> GtkCardWindow::resize(Size size) {
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  const LogicalSize asked = std::holds_alternative<LogicalSize>(size)
                                ? std::get<LogicalSize>(size)
                                : LogicalSize{std::get<PhysicalSize>(size).width / scale,
                                              std::get<PhysicalSize>(size).height / scale};
  pending_size_ = within_limits(asked, min_size_, max_size_);
  const int width = round_to_pixels(pending_size_->width);
  const int height = round_to_pixels(pending_size_->height);
  int current_width = 0;
  int current_height = 0;
  gtk_window_get_size(window_, &current_width, &current_height);
  // A mapped window changes size when the window manager says so; a hidden one takes the size
  // when it is shown.
  if (awaits_window_manager() && (width != current_width || height != current_height)) {
    outstanding_.size = true;
    size_before_ = {current_width, current_height};
    arm_settle_bound();
  }
  gtk_window_resize(window_, width, height);
  return {};
}

Result<void> GtkCardWindow::move(Position position) {
  if (auto refused = unplaceable()) return std::unexpected(*refused);
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  const LogicalPosition to = std::holds_alternative<LogicalPosition>(position)
                                 ? std::get<LogicalPosition>(position)
                                 : LogicalPosition{std::get<PhysicalPosition>(position).x / scale,
                                                   std::get<PhysicalPosition>(position).y / scale};
  // GTK sends a move at once but a resize only at its next layout, and a window manager keeps a
  // window on the screen at the size it has when the move arrives: a move right after a resize
  // would land short of a corner. It waits for the resize.
  if (outstanding_.size) {
    outstanding_.move = to;
    return {};
  }
  send_move(to);
  return {};
}

void GtkCardWindow::send_move(LogicalPosition to) {
  const int x = round_to_pixels(to.x);
  const int y = round_to_pixels(to.y);
  int current_x = 0;
  int current_y = 0;
  gtk_window_get_position(window_, &current_x, &current_y);
  if (awaits_window_manager() && (x != current_x || y != current_y)) {
    outstanding_.position = true;
    position_before_ = {current_x, current_y};
    position_asked_ = {x, y};
    arm_settle_bound();
  }
  move_target_ = std::pair(x, y);
  move_asked_at_ = g_get_monotonic_time();
  gtk_window_move(window_, x, y);
}

void GtkCardWindow::apply_held_move() {
  if (auto held = std::exchange(outstanding_.move, std::nullopt)) send_move(*held);
}

// What the window manager lists in the window's allowed actions; all it is asked when it lists none.
bool GtkCardWindow::window_manager_allows(const char* action) const {
  if (!awaits_window_manager()) return true;
  GdkAtom type = nullptr;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(gdk_window(), gdk_atom_intern_static_string("_NET_WM_ALLOWED_ACTIONS"),
                        gdk_atom_intern_static_string("ATOM"), 0, 1024, FALSE, &type, &format, &length, &data)) {
    return true;
  }
  const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
  const size_t count = static_cast<size_t>(length) / sizeof(GdkAtom);
  const GdkAtom wanted = gdk_atom_intern(action, FALSE);
  const bool allowed = count == 0 || std::find(atoms, atoms + count, wanted) != atoms + count;
  g_free(data);
  return allowed;
}

bool GtkCardWindow::awaits_window_manager() const {
  return gtk_widget_get_mapped(GTK_WIDGET(window_)) && GDK_IS_X11_WINDOW(gdk_window());
}

void GtkCardWindow::expect_state(GdkWindowState flag, bool on, const char* hint) {
  if (!awaits_window_manager()) return;
  // A window the window manager does not manage yet has its state set at once.
  if (((gdk_window_get_state(gdk_window()) & flag) != 0) == on) return;
  if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk_window()), gdk_atom_intern(hint, FALSE))) return;
  outstanding_.states = static_cast<GdkWindowState>(outstanding_.states | flag);
  outstanding_.wanted = static_cast<GdkWindowState>(on ? (outstanding_.wanted | flag) : (outstanding_.wanted & ~flag));
  arm_settle_bound();
}

// Questions and requests that come after the outstanding ones wait in order; each outstanding
// request answered, or the bound passed, lets them run.
void GtkCardWindow::settle(std::function<void()> then) {
  if (waiters_.empty() && !outstanding_.any()) return then();
  waiters_.push_back(std::move(then));
  wake_waiters();
}

// The bound counts from the latest request.
void GtkCardWindow::arm_settle_bound() {
  if (settle_bound_ != 0) g_source_remove(settle_bound_);
  settle_bound_ = g_timeout_add(kSettleBoundMilliseconds, on_settle_bound, this);
}

// From the main loop, not from the event that settled the window: a waiter may close the
// window or ask for more, which must not happen inside GTK's handling of that event.
void GtkCardWindow::wake_waiters() {
  if (!outstanding_.any() && settle_bound_ != 0) {
    g_source_remove(settle_bound_);
    settle_bound_ = 0;
  }
  if (outstanding_.any() || waiters_.empty() || run_waiters_ != 0) return;
  run_waiters_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_run_waiters, this, nullptr);
}

void GtkCardWindow::drop_waiters() {
  if (settle_bound_ != 0) g_source_remove(settle_bound_);
  if (run_waiters_ != 0) g_source_remove(run_waiters_);
  settle_bound_ = 0;
  run_waiters_ = 0;
  waiters_.clear();
  outstanding_ = {};
}

// The window manager did not answer in time: a held move goes now, and the waiters see the
// window as GTK knows it (the size asked for until a configure confirms another).
gboolean GtkCardWindow::on_settle_bound(gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  self->settle_bound_ = 0;
  const std::optional<LogicalPosition> held = self->outstanding_.move;
  self->outstanding_ = {};
  if (held) self->send_move(*held);
  self->wake_waiters();
  return G_SOURCE_REMOVE;
}

gboolean GtkCardWindow::on_run_waiters(gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  self->run_waiters_ = 0;
  const std::weak_ptr<int> alive = self->alive_;
  while (!self->waiters_.empty() && !self->outstanding_.any()) {
    std::function<void()> then = std::move(self->waiters_.front());
    self->waiters_.pop_front();
    then();
    if (alive.expired() || self->window_ == nullptr) break;
  }
  return G_SOURCE_REMOVE;
}

Result<void> GtkCardWindow::apply_effects(const std::optional<WindowEffects>& effects) {
  effects_ = effects;
  apply_blur_behind();
  return {};
}

// Acrylic and Mica have no equivalent on most Linux desktops. A compositor that offers blur
// behind windows (KWin) reads this property; the others ignore it.
void GtkCardWindow::apply_blur_behind() {
  GdkWindow* window = gdk_window();
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  GdkAtom blur_region = gdk_atom_intern_static_string("_KDE_NET_WM_BLUR_BEHIND_REGION");
  if (effects_ && !effects_->effects.empty()) {
    // An empty region blurs behind the whole window.
    gdk_property_change(window, blur_region, gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        nullptr, 0);
  } else {
    gdk_property_delete(window, blur_region);
  }
}

Result<void> GtkCardWindow::apply_icon(const RgbaImage& icon) {
  GdkPixbuf* pixbuf = pixbuf_from(icon);
  gtk_window_set_icon(window_, pixbuf);
  g_object_unref(pixbuf);
  return {};
}

Result<void> GtkCardWindow::begin_drag(std::optional<ResizeEdge> edge) {
  if (!last_press_) return std::unexpected(std::string(kNoPointerPress));
  move_target_.reset();  // the user places the window now
  const auto button = static_cast<gint>(last_press_->button);
  if (edge) {
    gtk_window_begin_resize_drag(window_, to_gdk_edge(*edge), button, last_press_->x_root, last_press_->y_root,
                                 last_press_->time);
  } else {
    gtk_window_begin_move_drag(window_, button, last_press_->x_root, last_press_->y_root, last_press_->time);
  }
  return {};
}

void GtkCardWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(web_view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace quillet::shell::gtk
