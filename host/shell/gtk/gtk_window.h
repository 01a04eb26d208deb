#pragma once
// One window of the GTK shell: a GtkWindow holding a WebKitWebView that shows the page.
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/shell.h"

namespace quillet::shell::gtk {

// What a window reports to its shell.
struct WindowCallbacks {
  std::function<void(Window&, bool from_page_origin, const std::string& text, PageReply reply)> on_page_message;
  std::function<void(Window&, const WindowEvent&)> on_event;
  std::function<void(Window&)> on_page_loaded;
  // After the Destroyed event: the shell drops the window.
  std::function<void(Window&)> on_destroyed;
  // Whether a tray shows the program's icon, the way back to a window kept off the taskbar.
  std::function<bool()> tray_shown;
};

// Whether the window may show the document at url: only the page's own ones, under prefix.
bool may_show(const std::string& prefix, std::string_view url);

// Logical to physical pixels, rounded to the nearest pixel.
int32_t to_physical(double logical, double scale);

class GtkCardWindow final : public Window {
 public:
  static Result<std::unique_ptr<GtkCardWindow>> create(const WindowDefinition& definition, const WebContent& content,
                                                       WindowCallbacks callbacks);
  ~GtkCardWindow() override;
  GtkCardWindow(const GtkCardWindow&) = delete;
  GtkCardWindow& operator=(const GtkCardWindow&) = delete;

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

  Result<WindowState> read_state(StateParts parts) const override;
  Result<void> request(Request request) override;
  Result<void> set_flag(Flag flag, bool on) override;
  Result<void> resize(Size size) override;
  Result<void> move(Position position) override;
  Result<void> apply_effects(const std::optional<WindowEffects>& effects) override;
  Result<void> apply_icon(const RgbaImage& icon) override;
  Result<void> begin_drag(std::optional<ResizeEdge> edge) override;
  void run_script(const std::string& script) override;
  void settle(std::function<void()> then) override;

  // What the window manager has been asked and has not yet carried out (X11 only: elsewhere the
  // toolkit answers from its own state at once).
  struct Outstanding {
    bool map = false;
    bool size = false;
    std::optional<LogicalPosition> move;  // held back until an outstanding resize is applied
    bool position = false;
    GdkWindowState states = static_cast<GdkWindowState>(0);  // the flags awaited
    GdkWindowState wanted = static_cast<GdkWindowState>(0);  // their awaited values
    bool any() const { return map || size || move || position || states != 0; }
  };
  // Whether the window manager carries out this window's requests later (a mapped X11 window).
  bool awaits_window_manager() const;
  bool window_manager_allows(const char* action) const;
  // Awaits flag becoming on, if the window manager was asked to change it and offers hint.
  void expect_state(GdkWindowState flag, bool on, const char* hint);
  void send_move(LogicalPosition to);
  void apply_held_move();
  void arm_settle_bound();
  void settle_with(std::pair<int, int> size, std::pair<int, int> position);
  // Runs the waiting calls from the main loop once nothing is outstanding.
  void wake_waiters();
  void drop_waiters();
  static gboolean on_settle_bound(gpointer self);
  static gboolean on_run_waiters(gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  // Why the window cannot know or choose its place or stacking, if it cannot.
  std::optional<std::string> unplaceable() const;
  std::optional<Monitor> monitor() const;
  void hide_in_place();
  GdkWindow* gdk_window() const;
  // The inner size, or the size asked for last until the window has taken it: GTK answers the
  // old size until the window manager confirms the new one.
  PhysicalSize current_inner_size() const;
  void apply_blur_behind();
  void report(WindowEvent::Kind kind);

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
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
  Outstanding outstanding_;
  // In GTK's units: the size and place before the outstanding resize and move, and the place asked.
  std::pair<int, int> size_before_;
  std::pair<int, int> position_before_;
  std::pair<int, int> position_asked_;
  // The place the page asked for last and when, until the window is seen there: a window manager
  // that placed the window for a size it no longer has is asked again once the size changes.
  std::optional<std::pair<int, int>> move_target_;
  gint64 move_asked_at_ = 0;  // monotonic microseconds
  std::pair<int, int> configured_size_;
  std::deque<std::function<void()>> waiters_;  // calls of when_settled, in order
  guint settle_bound_ = 0;                     // the timeout source that ends a wait, if armed
  guint run_waiters_ = 0;                      // the idle source that runs the waiters, if added
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // a waiter may end the window
};

}  // namespace quillet::shell::gtk
