#pragma once
// The in-memory shell of the unit tests: windows and a tray that keep their state in plain
// members, record every operation in order, and answer questions from that state. A test can
// make any operation fail with a scripted error.
//
// Threads: post() may be called from any thread; everything else belongs to the test's thread,
// which plays the main thread (run() or pump_until()).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "shell/shell.h"

namespace quillet::shell::testing {

class TestingShell;

class TestingWindow final : public Window {
 public:
  TestingWindow(TestingShell& shell, WindowDefinition definition);

  // State, free for tests to set.
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = false;
  bool resizable = true;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  double scale = 1.0;
  PhysicalSize inner{};
  PhysicalSize frame_extra{};  // outer size minus inner size
  PhysicalPosition position{};
  std::optional<WindowEffects> effects;
  std::optional<RgbaImage> icon;
  std::string window_title;
  const WindowDefinition definition;

  // Every operation and question in order, as "name" or "name:argument"; questions are const
  // and are recorded too.
  mutable std::vector<std::string> operations;
  std::vector<std::string> scripts;  // evaluated in the page
  // Operations that fail with the given error (keys as in operations, without the argument).
  std::map<std::string, std::string> failures;

  const std::string& label() const override { return definition.label; }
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
  Result<void> set_fullscreen(bool on) override;
  Result<void> set_focus() override;
  Result<void> set_decorations(bool on) override;
  Result<void> set_always_on_bottom(bool on) override;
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

  // Simulates the user or the system moving and resizing the window (sends the events).
  void user_moves_to(PhysicalPosition to);
  void user_resizes_to(PhysicalSize to);

 private:
  Result<void> record(std::string operation, const std::string& argument = {}) const;
  TestingShell& shell_;
};

class TestingShell final : public Shell {
 public:
  TestingShell();

  std::vector<Monitor> monitor_list;
  // Operations of the shell itself ("create_window:main", "create_tray:main-tray", ...).
  std::vector<std::string> operations;
  std::map<std::string, std::string> failures;  // as TestingWindow::failures
  std::optional<TrayDefinition> tray;
  std::optional<RgbaImage> tray_icon;
  bool tray_host = true;  // whether a tray on the desktop shows the tray icon
  std::vector<WebContent> contents;  // what each created window was given
  ShellHandlers handlers;

  void post(std::function<void()> task) override;
  // Calls on_ready, then runs posted tasks until an exit is requested or the last window is
  // destroyed. Returns -1 when nothing is left to do and neither happened (a real loop would
  // wait for ever).
  int run(const std::function<void()>& on_ready) override;
  void request_exit(int code) override;
  void set_handlers(ShellHandlers h) override { handlers = std::move(h); }
  Result<Window*> create_window(const WindowDefinition& definition, const WebContent& content) override;
  TestingWindow* find_window(std::string_view label) override;
  std::vector<Monitor> monitors() const override { return monitor_list; }
  Result<void> create_tray(const TrayDefinition& definition) override;
  bool has_tray(std::string_view id) const override;
  bool tray_shown(std::string_view id) const override { return tray_host && has_tray(id); }
  Result<void> set_tray_icon(std::string_view id, const RgbaImage& icon) override;
  void remove_tray(std::string_view id) override;

  // Runs posted tasks, waiting for tasks that other threads post, until done() holds or the
  // timeout passes. Returns done().
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Runs the tasks posted so far.
  void pump();
  // Simulates the page posting a transport message from the window.
  void page_posts(TestingWindow& window, const std::string& text, bool from_page_origin = true);
  void send_window_event(TestingWindow& window, WindowEvent::Kind kind);
  void destroy_window(const std::string& label);

 private:
  bool run_one_task();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::unique_ptr<TestingWindow>> windows_;
  std::optional<int> exit_code_;
  bool had_window_ = false;
};

}  // namespace quillet::shell::testing
