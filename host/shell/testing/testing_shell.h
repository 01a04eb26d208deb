#pragma once
// The in-memory shell of the unit tests: windows and a tray that keep their state in plain
// members, record every operation in order, and answer questions from that state. A test can
// make any operation fail with a scripted error. It keeps the contract of the real shells
// (tests/shell_contract.h), so what the unit tests see is what the program gets.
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
  bool button_pressed = false;  // a mouse button went down in the window, so it can be dragged
  double scale = 1.0;
  PhysicalSize inner{};
  PhysicalSize frame_extra{};  // outer size minus inner size
  PhysicalPosition position{};
  std::optional<WindowEffects> effects;
  std::optional<RgbaImage> icon;
  std::string window_title;
  const WindowDefinition definition;

  // Every operation and question in order, as "name" or "name:argument"; a question about the
  // window's state is "state".
  mutable std::vector<std::string> operations;  // questions are logged too
  std::vector<std::string> scripts;  // evaluated in the page
  // Operations that fail with the given error (keys as in operations, without the argument).
  std::map<std::string, std::string> failures;

  // Simulates the user or the system moving and resizing the window (sends the events).
  void user_moves_to(PhysicalPosition to);
  void user_resizes_to(PhysicalSize to);

  // While unsettled, the window manager has yet to carry out a request: calls of when_settled
  // wait, in order, until settle_now().
  bool unsettled = false;
  void settle_now();

 private:
  friend class TestingShell;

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

  // Logs the operation; its scripted failure, if any.
  Result<void> record(const std::string& operation, const std::string& argument = {}) const;
  void destroyed() {
    mark_closed();
    waiting_.clear();
  }
  TestingShell& shell_;
  std::deque<std::function<void()>> waiting_;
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

  // The open window with this label, as the tests see it.
  TestingWindow* find_window(std::string_view label);

  // Runs posted tasks, waiting for tasks that other threads post, until done() holds or the
  // timeout passes. Returns done().
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Runs the tasks posted so far.
  void pump();
  void send_window_event(TestingWindow& window, WindowEvent::Kind kind);
  void destroy_window(const std::string& label);

 private:
  void post_task(std::function<void()> task) override;
  // Calls on_ready, then runs posted tasks until an exit is requested or the last window is
  // destroyed. Returns -1 when nothing is left to do and neither happened (a real loop would
  // wait for ever). Tasks still queued then, and those posted later, are dropped.
  int run_loop(const std::function<void()>& on_ready) override;
  int run_tasks_until_exit();
  void end_loop(int code) override;
  Result<Window*> open_window(const WindowDefinition& definition, const WebContent& content) override;
  Window* window_named(std::string_view label) override { return find_window(label); }
  std::vector<Monitor> read_monitors() const override { return monitor_list; }
  Result<void> open_tray(const TrayDefinition& definition) override;
  std::optional<bool> tray_status(std::string_view id) const override;
  Result<void> change_tray_icon(std::string_view id, const RgbaImage& icon) override;
  void close_tray(std::string_view id) override;

  bool run_one_task();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::unique_ptr<TestingWindow>> windows_;
  // Destroyed windows stay, closed, for the callers that still hold them.
  std::vector<std::unique_ptr<TestingWindow>> retired_windows_;
  std::optional<int> exit_code_;
  bool had_window_ = false;
  bool loop_ended_ = false;  // run() has returned: posts are dropped
};

}  // namespace quillet::shell::testing
