#pragma once
// One window of the GTK shell: a GtkWindow holding a WebKitWebView that shows the page.
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace quillet::shell::gtk {

// What a window reports to its shell.
struct WindowCallbacks {
  std::function<void(Window&, bool from_page_origin, const std::string& text)> on_page_message;
  std::function<void(Window&, const WindowEvent&)> on_event;
  std::function<void(Window&)> on_page_loaded;
  // After the Destroyed event: the shell drops the window.
  std::function<void(Window&)> on_destroyed;
  // Whether a tray shows the program's icon, the way back to a window kept off the taskbar.
  std::function<bool()> tray_shown;
};

// The prefix of every address under the page's origin: "quillet://localhost/" for
// "quillet://localhost/index.html"; empty when the address has no "scheme://host".
std::string origin_prefix(const std::string& url);

// Whether the window may show the document at url: only the page's own ones, under prefix.
bool may_show(const std::string& prefix, std::string_view url);

// Logical to physical pixels and back; positions and sizes round to the nearest pixel.
int32_t to_physical(double logical, double scale);
int to_logical(double physical, double scale);

class GtkCardWindow final : public Window {
 public:
  static Result<std::unique_ptr<GtkCardWindow>> create(const WindowDefinition& definition, const WebContent& content,
                                                       WindowCallbacks callbacks);
  ~GtkCardWindow() override;
  GtkCardWindow(const GtkCardWindow&) = delete;
  GtkCardWindow& operator=(const GtkCardWindow&) = delete;

  const std::string& label() const override { return label_; }

  Result<bool> is_visible() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_resizable() const override;
  Result<bool> is_always_on_top() const override;
  Result<std::string> title() const override;
  Result<double> scale_factor() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<std::optional<Monitor>> current_monitor() const override;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_focus() override;
  Result<void> set_decorations(bool decorated) override;
  Result<void> set_always_on_bottom(bool on_bottom) override;
  Result<void> set_skip_taskbar(bool skip) override;
  Result<void> set_inner_size(PhysicalSize size) override;
  Result<void> set_inner_size(LogicalSize size) override;
  Result<void> set_outer_position(PhysicalPosition position) override;
  Result<void> set_outer_position(LogicalPosition position) override;
  Result<void> set_effects(const std::optional<WindowEffects>& effects) override;
  Result<void> set_icon(const RgbaImage& icon) override;
  Result<void> start_dragging() override;
  Result<void> start_resize_dragging(ResizeEdge edge) override;
  Result<void> close() override;

  void evaluate_script(const std::string& script) override;

  // Takes the window off the taskbar as last asked, if a tray now shows the way back to it.
  void apply_skip_taskbar();

 private:
  struct PointerPress {
    guint button = 0;
    int x_root = 0;
    int y_root = 0;
    guint32 time = 0;
  };

  GtkCardWindow(const WindowDefinition& definition, const WebContent& content, WindowCallbacks callbacks);
  static std::unexpected<std::string> closed();
  // The error for a question or request about the window's place or stacking, if it has one.
  std::optional<std::unexpected<std::string>> unplaceable() const;
  GdkWindow* gdk_window() const;
  // The inner size, or the size asked for last until the window has taken it: GTK answers the
  // old size until the window manager confirms the new one.
  PhysicalSize current_inner_size() const;
  void apply_blur_behind();
  void report(WindowEvent::Kind kind);

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);

  std::string label_;
  std::string page_origin_prefix_;
  WindowCallbacks callbacks_;
  LogicalSize min_size_;
  LogicalSize max_size_;
  GtkWindow* window_ = nullptr;  // null once destroyed
  WebKitWebView* web_view_ = nullptr;
  std::optional<WindowEffects> effects_;  // applied again whenever the window is realized
  std::optional<PointerPress> last_press_;
  std::optional<LogicalSize> pending_size_;
  bool skip_taskbar_ = false;  // as last asked; applied only while a tray shows the icon
  PhysicalPosition last_position_;
  PhysicalSize last_size_;
  int last_scale_ = 1;
  std::optional<gint64> last_page_restart_;  // monotonic microseconds
};

}  // namespace quillet::shell::gtk
