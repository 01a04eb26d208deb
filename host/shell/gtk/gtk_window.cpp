#include "shell/gtk/gtk_window.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdio>

#include "shell/gtk/monitors.h"
#include "shell/gtk/page_content.h"
#include "shell/gtk/web_view_settings.h"

namespace quillet::shell::gtk {

namespace {

// A page process that crashes again within this time after a reload is not reloaded again.
constexpr gint64 kPageRestartCalm = 10 * G_USEC_PER_SEC;

}  // namespace

bool may_show(const std::string& prefix, std::string_view url) { return !prefix.empty() && url.starts_with(prefix); }

int32_t to_physical(double logical, double scale) { return static_cast<int32_t>(std::lround(logical * scale)); }

Result<std::unique_ptr<GtkCardWindow>> GtkCardWindow::create(const WindowDefinition& definition,
                                                             const WebContent& content, WindowCallbacks callbacks) {
  if (origin_prefix(definition.url).empty()) return std::unexpected("invalid page address: " + definition.url);
  std::unique_ptr<GtkCardWindow> window(new GtkCardWindow(definition, content, std::move(callbacks)));
  if (!definition.icon.rgba.empty()) (void)window->apply_icon(definition.icon);
  webkit_web_view_load_uri(window->web_view_, definition.url.c_str());
  if (definition.visible) {
    gtk_widget_show(GTK_WIDGET(window->window_));
    if (definition.focused) gtk_window_present(window->window_);
  }
  return window;
}

GtkCardWindow::GtkCardWindow(const WindowDefinition& definition, const WebContent& content, WindowCallbacks callbacks)
    : Window(definition.label),
      page_origin_prefix_(origin_prefix(definition.url)),
      callbacks_(std::move(callbacks)),
      min_size_(definition.min_inner_size),
      max_size_(definition.max_inner_size),
      effects_(definition.effects) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, definition.title.c_str());
  gtk_window_set_default_size(window_, round_to_pixels(definition.inner_size.width),
                              round_to_pixels(definition.inner_size.height));
  GdkGeometry limits{};
  limits.min_width = round_to_pixels(min_size_.width);
  limits.min_height = round_to_pixels(min_size_.height);
  limits.max_width = round_to_pixels(max_size_.width);
  limits.max_height = round_to_pixels(max_size_.height);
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
  g_signal_connect(scripts, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, kMessageHandler, kTransportWorld);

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
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  // Realized at once, so that a hidden window answers questions and can be closed.
  gtk_widget_realize(GTK_WIDGET(window_));
  last_scale_ = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

GtkCardWindow::~GtkCardWindow() {
  drop_waiters();
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web_view_), this);
  g_signal_handlers_disconnect_by_data(web_view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

// Signals.

gboolean GtkCardWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  // Every message is replied to, with nothing at the latest when page_reply goes unsent.
  PageReply page_reply = reply_to(value, reply);
  // The transport carries text only; anything else has no call id to answer.
  if (!jsc_value_is_string(value) || !self->callbacks_.on_page_message) return TRUE;
  char* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(self->web_view_);
  const bool from_page_origin = uri != nullptr && may_show(self->page_origin_prefix_, uri);
  const std::string message(text);
  g_free(text);
  self->callbacks_.on_page_message(*self, from_page_origin, message, std::move(page_reply));
  return TRUE;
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
  if (self->pending_size_ && round_to_pixels(self->pending_size_->width) == event->width &&
      round_to_pixels(self->pending_size_->height) == event->height) {
    self->pending_size_.reset();
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(self->gdk_window(), &frame);
  const PhysicalPosition position{frame.x * scale, frame.y * scale};
  const bool moved = position != self->last_position_;
  const bool resized = size != self->last_size_;
  self->last_position_ = position;
  self->last_size_ = size;
  self->settle_with(std::pair(event->width, event->height), std::pair(frame.x, frame.y));
  if (moved) self->report(WindowEvent::Kind::Moved);
  if (resized) self->report(WindowEvent::Kind::Resized);
  return FALSE;
}

// The window manager has applied a size or place: the one asked, or another it chose instead.
void GtkCardWindow::settle_with(std::pair<int, int> size, std::pair<int, int> position) {
  // GTK sends a resize at its next layout but a move at once; when the layout came late (a busy
  // machine, a window manager slow to say a frame was drawn), the move reached the window manager
  // first and it kept the window on screen at the old size, short of the place asked. Once the
  // new size is applied, the place is asked again, for a request still recent.
  constexpr gint64 kRecentMicroseconds = 2 * gint64{kSettleBoundMilliseconds} * 1000;
  if (move_target_ && position == *move_target_) {
    move_target_.reset();
  } else if (move_target_ && size != configured_size_) {
    if (g_get_monotonic_time() - move_asked_at_ < kRecentMicroseconds) {
      gtk_window_move(window_, move_target_->first, move_target_->second);
    } else {
      move_target_.reset();
    }
  }
  configured_size_ = size;
  if (outstanding_.size && size != size_before_) {
    outstanding_.size = false;
    apply_held_move();
  }
  if (outstanding_.position && (position == position_asked_ || position != position_before_)) {
    outstanding_.position = false;
  }
  wake_waiters();
}

gboolean GtkCardWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  self->outstanding_.map = false;
  // A hint changed while the window manager was taking the window on went into a property that
  // it had already read (GDK asks a window manager only once it knows the window mapped): said
  // again, now as a request.
  if (GDK_IS_X11_WINDOW(self->gdk_window())) {
    const gboolean skip = gtk_window_get_skip_taskbar_hint(self->window_);
    gdk_window_set_skip_taskbar_hint(self->gdk_window(), skip);
    gdk_window_set_skip_pager_hint(self->gdk_window(), skip);
  }
  self->wake_waiters();
  return FALSE;
}

gboolean GtkCardWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  Outstanding& outstanding = self->outstanding_;
  const auto reached = static_cast<GdkWindowState>(~(event->new_window_state ^ outstanding.wanted));
  outstanding.states = static_cast<GdkWindowState>(outstanding.states & ~reached);
  self->wake_waiters();
  return FALSE;
}

gboolean GtkCardWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkCardWindow*>(data)->report(WindowEvent::Kind::CloseRequested);
  return FALSE;  // nothing prevents the close: GTK destroys the window
}

void GtkCardWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkCardWindow*>(data);
  // Closed already for whoever hears of it.
  self->mark_closed();
  self->drop_waiters();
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
