#include "shell/gtk/gtk_window.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <libsoup/soup.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "shell/gtk/monitors.h"
#include "shell/gtk/web_view_settings.h"

namespace quillet::shell::gtk {

namespace {

constexpr const char* kMessageHandler = "quillet";
// The transport's handler lives only in a script world of its own, which only the top document
// of the page origin gets a script in; a frame inside the page, whatever its origin, cannot reach
// it. The page's world gets the usual window.webkit.messageHandlers.quillet.postMessage, which
// hands the text over through an event on the top document.
constexpr const char* kTransportWorld = "quillet-transport";
constexpr const char* kTransportEvent = "quillet-transport-message";
constexpr const char* kClosedWindow = "the window is closed";
constexpr const char* kNoPointerPress = "no mouse button was pressed in the window";
constexpr const char* kNotPlaceable = "a Wayland window cannot know or choose its place or stacking";
// A page process that crashes again within this time after a reload is not reloaded again.
constexpr gint64 kPageRestartCalm = 10 * G_USEC_PER_SEC;

using PageServe = std::function<PageResponse(const std::string& url)>;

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

// The mime type of a Content-Type value: "text/html; charset=utf-8" -> "text/html".
std::string mime_type_of(const std::string& content_type) {
  const auto end = content_type.find(';');
  std::string mime = content_type.substr(0, end);
  while (!mime.empty() && mime.back() == ' ') mime.pop_back();
  return mime;
}

Result<GdkPixbuf*> pixbuf_from(const RgbaImage& image) {
  const size_t expected = static_cast<size_t>(image.width) * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) {
    return std::unexpected("invalid icon: expected " + std::to_string(image.width) + " x " +
                           std::to_string(image.height) + " RGBA pixels (" + std::to_string(expected) +
                           " bytes), found " + std::to_string(image.rgba.size()) + " bytes");
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

void finish_page_request(WebKitURISchemeRequest* request, const PageResponse& page) {
  GBytes* body = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, mime_type_of(value).c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer serve) {
  // An exception must not cross WebKit's C frames; the page then sees a failed load.
  try {
    finish_page_request(request, (*static_cast<PageServe*>(serve))(webkit_uri_scheme_request_get_uri(request)));
  } catch (const std::exception& error) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, error.what());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
  }
}

std::string page_transport_script() {
  return std::string("(() => {\n"
                     "  const post = (text) => document.dispatchEvent(new CustomEvent('") + kTransportEvent +
         "', { detail: String(text) }));\n"
         "  const handler = Object.freeze({ postMessage: post });\n"
         "  Object.defineProperty(window, 'webkit', {\n"
         "    value: Object.freeze({ messageHandlers: Object.freeze({ " + kMessageHandler + ": handler }) }),\n"
         "  });\n"
         "})();\n";
}

std::string relay_script() {
  return std::string("document.addEventListener('") + kTransportEvent + "', (event) => {\n"
         "  if (typeof event.detail === 'string') window.webkit.messageHandlers." + kMessageHandler +
         ".postMessage(event.detail);\n"
         "});\n";
}

void add_script(WebKitUserContentManager* scripts, const std::string& source, const char* world,
                const char* const* allowed) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allowed, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

}  // namespace

bool may_show(const std::string& prefix, std::string_view url) { return !prefix.empty() && url.starts_with(prefix); }

std::string origin_prefix(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return {};
  const auto host_start = scheme_end + 3;
  const auto path_start = url.find_first_of("/?#", host_start);
  if (path_start == host_start) return {};
  return url.substr(0, path_start == std::string::npos ? url.size() : path_start) + "/";
}

int32_t to_physical(double logical, double scale) { return static_cast<int32_t>(std::lround(logical * scale)); }

int to_logical(double physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }

Result<std::unique_ptr<GtkCardWindow>> GtkCardWindow::create(const WindowDefinition& definition,
                                                             const WebContent& content, WindowCallbacks callbacks) {
  if (origin_prefix(definition.url).empty()) return std::unexpected("invalid page address: " + definition.url);
  std::unique_ptr<GtkCardWindow> window(new GtkCardWindow(definition, content, std::move(callbacks)));
  if (!definition.icon.rgba.empty()) {
    if (auto icon = window->set_icon(definition.icon); !icon) return std::unexpected(icon.error());
  }
  webkit_web_view_load_uri(window->web_view_, definition.url.c_str());
  if (definition.visible) {
    gtk_widget_show(GTK_WIDGET(window->window_));
    if (definition.focused) gtk_window_present(window->window_);
  }
  return window;
}

GtkCardWindow::GtkCardWindow(const WindowDefinition& definition, const WebContent& content, WindowCallbacks callbacks)
    : label_(definition.label),
      page_origin_prefix_(origin_prefix(definition.url)),
      callbacks_(std::move(callbacks)),
      min_size_(definition.min_inner_size),
      max_size_(definition.max_inner_size),
      effects_(definition.effects) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, definition.title.c_str());
  gtk_window_set_default_size(window_, to_logical(definition.inner_size.width, 1),
                              to_logical(definition.inner_size.height, 1));
  GdkGeometry limits{};
  limits.min_width = to_logical(min_size_.width, 1);
  limits.min_height = to_logical(min_size_.height, 1);
  limits.max_width = to_logical(max_size_.width, 1);
  limits.max_height = to_logical(max_size_.height, 1);
  gtk_window_set_geometry_hints(window_, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(window_, definition.resizable);
  gtk_window_set_decorated(window_, definition.decorations);
  gtk_window_set_keep_below(window_, definition.always_on_bottom);
  skip_taskbar_ = definition.skip_taskbar;
  apply_skip_taskbar();
  gtk_window_set_focus_on_map(window_, definition.focused);
  if (definition.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (definition.transparent) {
    // Without a compositor there is no RGBA visual; the window is then opaque.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_)))) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
  }

  WebKitWebContext* context = new_card_web_context(content.data_directory);
  // The serving function lives as long as the context, which may outlive this window.
  webkit_web_context_register_uri_scheme(context, content.scheme.c_str(), serve_page_request,
                                         new PageServe(content.serve),
                                         [](gpointer serve) { delete static_cast<PageServe*>(serve); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so that module scripts and storage work; CORS-enabled, so that fetches work.
  webkit_security_manager_register_uri_scheme_as_secure(security, content.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, content.scheme.c_str());

  // Scripts go only into documents of the page origin (the navigation policy admits no other).
  const std::string page_pattern = page_origin_prefix_ + "*";
  const char* const page_only[] = {page_pattern.c_str(), nullptr};
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  add_script(scripts, relay_script(), kTransportWorld, page_only);
  add_script(scripts, page_transport_script(), nullptr, page_only);
  for (const auto& source : content.init_scripts) add_script(scripts, source, nullptr, page_only);
  g_signal_connect(scripts, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(scripts, kMessageHandler, kTransportWorld);

  web_view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
  g_object_unref(context);
  g_object_unref(scripts);
  apply_card_page_settings(webkit_web_view_get_settings(web_view_));
  if (definition.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view_, &clear);
  }
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_ended), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show(GTK_WIDGET(web_view_));

  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  // Realized at once, so that a hidden window answers questions and can be closed.
  gtk_widget_realize(GTK_WIDGET(window_));
  last_scale_ = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

GtkCardWindow::~GtkCardWindow() {
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web_view_), this);
  g_signal_handlers_disconnect_by_data(web_view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

std::unexpected<std::string> GtkCardWindow::closed() { return std::unexpected(std::string(kClosedWindow)); }

// A Wayland compositor alone places and stacks its windows: GTK answers 0, 0 for the position and
// drops moves and stacking requests. Saying so keeps made-up coordinates out of the placement file
// and lets the page try its first placement again in a session that allows it.
std::optional<std::unexpected<std::string>> GtkCardWindow::unplaceable() const {
  if (window_ == nullptr) return closed();
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
    return std::unexpected(std::string(kNotPlaceable));
  }
  return std::nullopt;
}

GdkWindow* GtkCardWindow::gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window_)); }

void GtkCardWindow::report(WindowEvent::Kind kind) {
  if (callbacks_.on_event) callbacks_.on_event(*this, WindowEvent{kind});
}

// Questions.

Result<bool> GtkCardWindow::is_visible() const {
  if (window_ == nullptr) return closed();
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

Result<bool> GtkCardWindow::is_minimized() const {
  if (window_ == nullptr) return closed();
  return (gdk_window_get_state(gdk_window()) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkCardWindow::is_maximized() const {
  if (window_ == nullptr) return closed();
  return gtk_window_is_maximized(window_) != FALSE;
}

Result<bool> GtkCardWindow::is_fullscreen() const {
  if (window_ == nullptr) return closed();
  return (gdk_window_get_state(gdk_window()) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkCardWindow::is_focused() const {
  if (window_ == nullptr) return closed();
  return gtk_window_is_active(window_) != FALSE;
}

Result<bool> GtkCardWindow::is_decorated() const {
  if (window_ == nullptr) return closed();
  return gtk_window_get_decorated(window_) != FALSE;
}

Result<bool> GtkCardWindow::is_resizable() const {
  if (window_ == nullptr) return closed();
  return gtk_window_get_resizable(window_) != FALSE;
}

Result<bool> GtkCardWindow::is_always_on_top() const {
  if (window_ == nullptr) return closed();
  return (gdk_window_get_state(gdk_window()) & GDK_WINDOW_STATE_ABOVE) != 0;
}

Result<std::string> GtkCardWindow::title() const {
  if (window_ == nullptr) return closed();
  const char* title = gtk_window_get_title(window_);
  return std::string(title != nullptr ? title : "");
}

Result<double> GtkCardWindow::scale_factor() const {
  if (window_ == nullptr) return closed();
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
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

Result<PhysicalSize> GtkCardWindow::inner_size() const {
  if (window_ == nullptr) return closed();
  return current_inner_size();
}

Result<PhysicalSize> GtkCardWindow::outer_size() const {
  if (window_ == nullptr) return closed();
  // The frame adds the same border to whatever inner size the window is about to take.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window(), &frame);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  const PhysicalSize inner = current_inner_size();
  return PhysicalSize{inner.width + static_cast<uint32_t>(std::max(0, frame.width - width) * scale),
                      inner.height + static_cast<uint32_t>(std::max(0, frame.height - height) * scale)};
}

Result<PhysicalPosition> GtkCardWindow::inner_position() const {
  if (auto refused = unplaceable()) return *refused;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk_window(), &x, &y);
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalPosition> GtkCardWindow::outer_position() const {
  if (auto refused = unplaceable()) return *refused;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window(), &frame);
  return PhysicalPosition{frame.x * scale, frame.y * scale};
}

Result<std::optional<Monitor>> GtkCardWindow::current_monitor() const {
  if (window_ == nullptr) return closed();
  GdkDisplay* display = gdk_window_get_display(gdk_window());
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window());
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    if (gdk_display_get_monitor(display, index) == monitor) return describe_monitor(monitor, index);
  }
  return std::nullopt;
}

// Operations.

Result<void> GtkCardWindow::show() {
  if (window_ == nullptr) return closed();
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Result<void> GtkCardWindow::hide() {
  if (window_ == nullptr) return closed();
  // GTK would centre the window again when it is shown next; it comes back where it was.
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_widget_hide(GTK_WIDGET(window_));
  gtk_window_set_position(window_, GTK_WIN_POS_NONE);
  gtk_window_move(window_, x, y);
  return {};
}

Result<void> GtkCardWindow::minimize() {
  if (window_ == nullptr) return closed();
  gtk_window_iconify(window_);
  return {};
}

Result<void> GtkCardWindow::unminimize() {
  if (window_ == nullptr) return closed();
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  return {};
}

Result<void> GtkCardWindow::maximize() {
  if (window_ == nullptr) return closed();
  gtk_window_maximize(window_);
  return {};
}

Result<void> GtkCardWindow::unmaximize() {
  if (window_ == nullptr) return closed();
  gtk_window_unmaximize(window_);
  return {};
}

Result<void> GtkCardWindow::set_fullscreen(bool fullscreen) {
  if (window_ == nullptr) return closed();
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
  return {};
}

Result<void> GtkCardWindow::set_focus() {
  if (window_ == nullptr) return closed();
  gtk_window_present(window_);
  return {};
}

Result<void> GtkCardWindow::set_decorations(bool decorated) {
  if (window_ == nullptr) return closed();
  gtk_window_set_decorated(window_, decorated);
  return {};
}

Result<void> GtkCardWindow::set_always_on_bottom(bool on_bottom) {
  if (auto refused = unplaceable()) return *refused;
  gtk_window_set_keep_below(window_, on_bottom);
  return {};
}

Result<void> GtkCardWindow::set_skip_taskbar(bool skip) {
  if (window_ == nullptr) return closed();
  skip_taskbar_ = skip;
  apply_skip_taskbar();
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

Result<void> GtkCardWindow::set_inner_size(LogicalSize size) {
  if (window_ == nullptr) return closed();
  const LogicalSize bounded{std::clamp(size.width, min_size_.width, max_size_.width),
                            std::clamp(size.height, min_size_.height, max_size_.height)};
  const int width = to_logical(bounded.width, 1);
  const int height = to_logical(bounded.height, 1);
  pending_size_ = LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  gtk_window_resize(window_, width, height);
  return {};
}

Result<void> GtkCardWindow::set_inner_size(PhysicalSize size) {
  if (window_ == nullptr) return closed();
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return set_inner_size(LogicalSize{size.width / scale, size.height / scale});
}

Result<void> GtkCardWindow::set_outer_position(LogicalPosition position) {
  if (auto refused = unplaceable()) return *refused;
  gtk_window_move(window_, to_logical(position.x, 1), to_logical(position.y, 1));
  return {};
}

Result<void> GtkCardWindow::set_outer_position(PhysicalPosition position) {
  if (auto refused = unplaceable()) return *refused;
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return set_outer_position(LogicalPosition{position.x / scale, position.y / scale});
}

Result<void> GtkCardWindow::set_effects(const std::optional<WindowEffects>& effects) {
  if (window_ == nullptr) return closed();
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

Result<void> GtkCardWindow::set_icon(const RgbaImage& icon) {
  if (window_ == nullptr) return closed();
  auto pixbuf = pixbuf_from(icon);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  gtk_window_set_icon(window_, *pixbuf);
  g_object_unref(*pixbuf);
  return {};
}

Result<void> GtkCardWindow::start_dragging() {
  if (window_ == nullptr) return closed();
  if (!last_press_) return std::unexpected(kNoPointerPress);
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->x_root, last_press_->y_root,
                             last_press_->time);
  return {};
}

Result<void> GtkCardWindow::start_resize_dragging(ResizeEdge edge) {
  if (window_ == nullptr) return closed();
  if (!last_press_) return std::unexpected(kNoPointerPress);
  gtk_window_begin_resize_drag(window_, to_gdk_edge(edge), static_cast<gint>(last_press_->button), last_press_->x_root,
                               last_press_->y_root, last_press_->time);
  return {};
}

Result<void> GtkCardWindow::close() {
  // As the system's close button: a delete event (CloseRequested), then the window is destroyed.
  if (window_ == nullptr) return closed();
  gtk_window_close(window_);
  return {};
}

void GtkCardWindow::evaluate_script(const std::string& script) {
  if (web_view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(web_view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Signals.

void GtkCardWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The transport carries text only; anything else has no call id to answer.
  if (!jsc_value_is_string(value) || !self->callbacks_.on_page_message) return;
  char* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(self->web_view_);
  const bool from_page_origin = uri != nullptr && may_show(self->page_origin_prefix_, uri);
  const std::string message(text);
  g_free(text);
  self->callbacks_.on_page_message(*self, from_page_origin, message);
}

gboolean GtkCardWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  self->last_press_ =
      PointerPress{event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
  return FALSE;
}

// A page whose process crashed leaves an empty window; it is loaded again, unless it crashed
// again soon after the last reload, which would only repeat.
void GtkCardWindow::on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* cause = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit";
  const gint64 now = g_get_monotonic_time();
  if (self->last_page_restart_ && now - *self->last_page_restart_ < kPageRestartCalm) {
    std::fprintf(stderr, "the page's web process %s again right after a reload; not reloading\n", cause);
    return;
  }
  std::fprintf(stderr, "the page's web process %s; loading the page again\n", cause);
  self->last_page_restart_ = now;
  webkit_web_view_reload(view);
}

// The card shows its own page and nothing else: a dropped file or link, a link the page follows
// or a frame inside it must not put a foreign document where the bridge answers. Links the page
// wants opened go to the URL opener instead.
gboolean GtkCardWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && may_show(self->page_origin_prefix_, uri)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkCardWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && self->callbacks_.on_page_loaded) self->callbacks_.on_page_loaded(*self);
}

gboolean GtkCardWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->window_));
  // Any new size answers the pending request: the asked size, or what the window manager allowed.
  const PhysicalSize size{static_cast<uint32_t>(event->width * scale), static_cast<uint32_t>(event->height * scale)};
  if (self->pending_size_ && size != self->last_size_) self->pending_size_.reset();
  if (self->pending_size_ && to_logical(self->pending_size_->width, 1) == event->width &&
      to_logical(self->pending_size_->height, 1) == event->height) {
    self->pending_size_.reset();
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(self->gdk_window(), &frame);
  const PhysicalPosition position{frame.x * scale, frame.y * scale};
  const bool moved = position != self->last_position_;
  const bool resized = size != self->last_size_;
  self->last_position_ = position;
  self->last_size_ = size;
  if (moved) self->report(WindowEvent::Kind::Moved);
  if (resized) self->report(WindowEvent::Kind::Resized);
  return FALSE;
}

gboolean GtkCardWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkCardWindow*>(data)->report(WindowEvent::Kind::CloseRequested);
  return FALSE;  // nothing prevents the close: GTK destroys the window
}

void GtkCardWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  self->report(WindowEvent::Kind::Destroyed);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(self->web_view_), self);
  g_signal_handlers_disconnect_by_data(self->web_view_, self);
  g_signal_handlers_disconnect_by_data(self->window_, self);
  self->window_ = nullptr;
  self->web_view_ = nullptr;
  if (self->callbacks_.on_destroyed) self->callbacks_.on_destroyed(*self);
}

void GtkCardWindow::on_active_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  self->report(gtk_window_is_active(self->window_) ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
}

void GtkCardWindow::on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->window_));
  if (scale == self->last_scale_) return;
  self->last_scale_ = scale;
  self->report(WindowEvent::Kind::ScaleFactorChanged);
}

void GtkCardWindow::on_realize(GtkWidget*, gpointer data) { static_cast<GtkCardWindow*>(data)->apply_blur_behind(); }

}  // namespace quillet::shell::gtk
