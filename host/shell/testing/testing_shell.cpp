/*
 * Implements the in-memory backend that the unit tests drive. Each window hook first logs itself
 * through record, which then returns any scripted failure for that operation, so a failed call
 * shows in the log but leaves the window's state as it was. TestingShell keeps a mutex-guarded
 * task queue: post fills it from any thread, and run_loop, pump and pump_until drain it on the
 * test's thread. A close request sends CloseRequested at once and posts destroy_window, which
 * marks the window closed, drops its settle waiters, sends Destroyed and moves the window to the
 * retired list.
 */
#include "shell/testing/testing_shell.h"

#include "core/try.h"

#include <algorithm>
#include <cmath>

namespace quillet::shell::testing {

namespace {

// These names are the arguments logged for start_resize_dragging, as in
// "start_resize_dragging:NorthEast"; "?" covers a value outside the enum.
const char* edge_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::East: return "East";
    case ResizeEdge::North: return "North";
    case ResizeEdge::NorthEast: return "NorthEast";
    case ResizeEdge::NorthWest: return "NorthWest";
    case ResizeEdge::South: return "South";
    case ResizeEdge::SouthEast: return "SouthEast";
    case ResizeEdge::SouthWest: return "SouthWest";
    case ResizeEdge::West: return "West";
  }
  return "?";
}

// These strings are both the logged operation names and the keys a test puts in failures, so a
// failing focus request is scripted under "set_focus".
const char* request_name(Window::Request request) {
  switch (request) {
    case Window::Request::Show: return "show";
    case Window::Request::Hide: return "hide";
    case Window::Request::Minimize: return "minimize";
    case Window::Request::Unminimize: return "unminimize";
    case Window::Request::Maximize: return "maximize";
    case Window::Request::Unmaximize: return "unmaximize";
    case Window::Request::Focus: return "set_focus";
    case Window::Request::Close: return "close";
  }
  return "?";
}

// Rounds to the nearest pixel: 100.4 logical at scale 1.5 is 150.6, which becomes 151.
uint32_t to_physical(double logical, double scale) {
  return static_cast<uint32_t>(std::lround(logical * scale));
}

std::string flag_text(bool on) { return on ? "true" : "false"; }

std::string size_text(const PhysicalSize& size) {
  return "Physical " + std::to_string(size.width) + "x" + std::to_string(size.height);
}
// Logical sizes are logged rounded, so a request for 799.6x600 is logged as "Logical 800x600".
std::string size_text(const LogicalSize& size) {
  return "Logical " + std::to_string(std::lround(size.width)) + "x" + std::to_string(std::lround(size.height));
}
std::string position_text(const PhysicalPosition& at) {
  return "Physical " + std::to_string(at.x) + "," + std::to_string(at.y);
}
std::string position_text(const LogicalPosition& at) {
  return "Logical " + std::to_string(std::lround(at.x)) + "," + std::to_string(std::lround(at.y));
}

}  // namespace

// The state fields are declared before definition, so they are initialised from def before def is
// moved into definition.
TestingWindow::TestingWindow(TestingShell& shell, WindowDefinition def)
    : Window(def.label),
      visible(def.visible),
      focused(def.focused),
      decorated(def.decorations),
      resizable(def.resizable),
      always_on_bottom(def.always_on_bottom),
      skip_taskbar(def.skip_taskbar),
      effects(def.effects),
      window_title(def.title),
      definition(std::move(def)),
      shell_(shell) {
  // scale still holds its default 1.0 here, so a 360x480 logical definition starts as 360x480
  // physical.
  inner = {to_physical(definition.inner_size.width, scale), to_physical(definition.inner_size.height, scale)};
  // An empty icon in the definition leaves icon unset.
  if (!definition.icon.rgba.empty()) icon = definition.icon;
}

// The operation is logged before failures is looked up, so even a failed attempt appears in
// operations. The lookup uses the name alone, without the argument. The method is const because
// operations is mutable, which lets read_state log too.
Result<void> TestingWindow::record(const std::string& operation, const std::string& argument) const {
  operations.push_back(argument.empty() ? operation : operation + ":" + argument);
  if (auto it = failures.find(operation); it != failures.end()) return std::unexpected(it->second);
  return {};
}

Result<WindowState> TestingWindow::read_state(StateParts parts) const {
  TRY(record("state"));
  WindowState state{
      .visible = visible,
      .minimized = minimized,
      .maximized = maximized,
      .fullscreen = fullscreen,
      .focused = focused,
      .decorated = decorated,
      .resizable = resizable,
      .always_on_top = false,
      .title = window_title,
      .scale_factor = scale,
      .inner_size = inner,
  };
  // Like the platform's, an answer leaves out the parts not asked for.
  if (parts.frame) {
    // The outer size is the inner size plus frame_extra, but outer_position and inner_position are
    // both position, so the frame adds no offset.
    state.outer_size = {inner.width + frame_extra.width, inner.height + frame_extra.height};
    state.outer_position = position;
  }
  if (parts.origin) state.inner_position = position;
  if (!parts.monitor) return state;
  // The answer takes the first monitor whose half-open rectangle holds the top-left corner. On the
  // default monitor, x = 1920 lies outside it, so monitor stays empty.
  for (const auto& monitor : shell_.monitor_list) {
    const bool inside = position.x >= monitor.position.x && position.y >= monitor.position.y &&
                        position.x < monitor.position.x + static_cast<int32_t>(monitor.size.width) &&
                        position.y < monitor.position.y + static_cast<int32_t>(monitor.size.height);
    if (inside) {
      state.monitor = monitor;
      break;
    }
  }
  return state;
}

Result<void> TestingWindow::request(Request request) {
  if (auto checked = record(request_name(request)); !checked) return checked;
  switch (request) {
    case Request::Show: visible = true; break;
    // Hiding and minimizing also take the focus away; showing and unminimizing do not give it
    // back.
    case Request::Hide: visible = false; focused = false; break;
    case Request::Minimize: minimized = true; focused = false; break;
    case Request::Unminimize: minimized = false; break;
    case Request::Maximize: maximized = true; break;
    case Request::Unmaximize: maximized = false; break;
    case Request::Focus: focused = true; break;
    case Request::Close: {
      // CloseRequested reaches the handlers during this call, but destruction waits for the posted
      // task. The task captures the label rather than the window, so if the window is already gone
      // when it runs, destroy_window finds nothing and returns.
      shell_.send_window_event(*this, WindowEvent::Kind::CloseRequested);
      shell_.post([&shell = shell_, closing = label()] { shell.destroy_window(closing); });
      break;
    }
  }
  return {};
}

Result<void> TestingWindow::set_flag(Flag flag, bool on) {
  // This picks the logged name and the field the flag writes, so one path serves all four flags.
  const auto [name, field] = [&]() -> std::pair<const char*, bool*> {
    switch (flag) {
      case Flag::Fullscreen: return {"set_fullscreen", &fullscreen};
      case Flag::Decorations: return {"set_decorations", &decorated};
      case Flag::AlwaysOnBottom: return {"set_always_on_bottom", &always_on_bottom};
      case Flag::SkipTaskbar: return {"set_skip_taskbar", &skip_taskbar};
    }
    return {"?", nullptr};
  }();
  // The field changes only after record has found no scripted failure.
  if (auto checked = record(name, flag_text(on)); !checked) return checked;
  *field = on;
  return {};
}

// As a real window: held within the definition's bounds, in whole logical pixels.
Result<void> TestingWindow::resize(Size size) {
  const std::string text = std::visit([](const auto& s) { return size_text(s); }, size);
  if (auto checked = record("set_inner_size", text); !checked) return checked;
  // A physical request is turned into logical pixels first, so the bounds apply at any scale:
  // 1000x800 at scale 2 becomes 500x400 logical, is bounded, and is stored back as 1000x800.
  const LogicalSize asked = std::holds_alternative<LogicalSize>(size)
                                ? std::get<LogicalSize>(size)
                                : LogicalSize{std::get<PhysicalSize>(size).width / scale,
                                              std::get<PhysicalSize>(size).height / scale};
  const LogicalSize bounded = within_limits(asked, definition.min_inner_size, definition.max_inner_size);
  inner = {to_physical(bounded.width, scale), to_physical(bounded.height, scale)};
  return {};
}

Result<void> TestingWindow::move(Position to) {
  const std::string text = std::visit([](const auto& at) { return position_text(at); }, to);
  if (auto checked = record("set_outer_position", text); !checked) return checked;
  // Logical coordinates are rounded to whole logical pixels before scaling: x = 10.4 at scale 1.5
  // becomes 10 and then 15.
  if (const auto* logical = std::get_if<LogicalPosition>(&to)) {
    position = {static_cast<int32_t>(std::lround(round_to_pixels(logical->x) * scale)),
                static_cast<int32_t>(std::lround(round_to_pixels(logical->y) * scale))};
  } else {
    position = std::get<PhysicalPosition>(to);
  }
  return {};
}

Result<void> TestingWindow::apply_effects(const std::optional<WindowEffects>& value) {
  // Effect names are joined with "+", as in "acrylic+mica"; std::nullopt is logged as "null". An
  // empty list gives an empty argument, so the call is logged as plain "set_effects".
  std::string names = value ? "" : "null";
  if (value) {
    for (const auto& name : value->effects) names += (names.empty() ? "" : "+") + name;
  }
  if (auto checked = record("set_effects", names); !checked) return checked;
  effects = value;
  return {};
}

Result<void> TestingWindow::apply_icon(const RgbaImage& image) {
  if (auto checked = record("set_icon", std::to_string(image.width) + "x" + std::to_string(image.height)); !checked) {
    return checked;
  }
  icon = image;
  return {};
}

Result<void> TestingWindow::begin_drag(std::optional<ResizeEdge> edge) {
  // A scripted failure wins over the pointer check. Without button_pressed the call answers
  // kNoPointerPress after it has been logged.
  auto checked = edge ? record("start_resize_dragging", edge_name(*edge)) : record("start_dragging");
  if (!checked) return checked;
  if (!button_pressed) return std::unexpected(std::string(kNoPointerPress));
  return {};
}

void TestingWindow::run_script(const std::string& script) { scripts.push_back(script); }

void TestingWindow::settle(std::function<void()> then) {
  // The callback runs at once only when nothing is outstanding and no earlier callback waits, so
  // calls keep their order even when unsettled was already cleared.
  if (!unsettled && waiting_.empty()) return then();
  waiting_.push_back(std::move(then));
}

void TestingWindow::settle_now() {
  unsettled = false;
  // The loop stops if a callback marks the window unsettled again, or if it closes the window.
  // Callbacks left in the queue wait for the next settle_now.
  while (!waiting_.empty() && !unsettled && !closed()) {
    std::function<void()> then = std::move(waiting_.front());
    waiting_.pop_front();
    then();
  }
}

void TestingWindow::user_moves_to(PhysicalPosition to) {
  position = to;
  // The Moved event reaches the handlers synchronously, after the position has changed.
  shell_.send_window_event(*this, WindowEvent::Kind::Moved);
}

void TestingWindow::user_resizes_to(PhysicalSize to) {
  inner = to;
  shell_.send_window_event(*this, WindowEvent::Kind::Resized);
}

TestingShell::TestingShell() {
  // One 1920x1080 monitor at scale 1, whose 40-pixel strip at the bottom is left out of the work
  // area.
  monitor_list.push_back(Monitor{"screen-0", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0});
}

void TestingShell::post_task(std::function<void()> task) {
  {
    std::unique_lock lock(mutex_);
    // Once run() has returned, a task is dropped unqueued and no waiter is woken.
    if (loop_ended_) {
      lock.unlock();
      return;  // dropped, as on a main loop that has ended
    }
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

// The task is taken under the lock but run outside it, so a task may itself post without
// deadlocking.
bool TestingShell::run_one_task() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
  return true;
}

void TestingShell::pump() {
  while (run_one_task()) {
  }
}

bool TestingShell::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (run_one_task()) continue;
    std::unique_lock lock(mutex_);
    // The wait wakes on a new task or at the deadline; at the deadline, done() is asked one last
    // time and its answer is returned.
    if (!posted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return done();
  }
  return true;
}

int TestingShell::run_loop(const std::function<void()>& on_ready) {
  operations.push_back("run");
  on_ready();
  const int code = run_tasks_until_exit();
  // dropped is declared before the lock, so the lock is released first and the discarded tasks are
  // destroyed after the mutex is free.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  loop_ended_ = true;
  dropped.swap(tasks_);
  return code;
}

int TestingShell::run_tasks_until_exit() {
  while (!exit_code_) {
    // A run that never created a window does not end here; with an empty queue it returns -1
    // instead.
    if (had_window_ && windows_.empty()) return 0;
    if (!run_one_task()) return -1;
  }
  return *exit_code_;
}

void TestingShell::end_loop(int code) {
  operations.push_back("request_exit:" + std::to_string(code));
  // The code is only recorded; the loop ends at its next check in run_tasks_until_exit.
  exit_code_ = code;
}

Result<Window*> TestingShell::open_window(const WindowDefinition& definition, const WebContent& content) {
  operations.push_back("create_window:" + definition.label);
  // On a scripted failure no window is made and had_window_ stays as it was, but the attempt is
  // already logged.
  if (auto it = failures.find("create_window"); it != failures.end()) return std::unexpected(it->second);
  windows_.push_back(std::make_unique<TestingWindow>(*this, definition));
  // contents grows alongside window creation, so its entries follow the order in which windows
  // were created.
  contents.push_back(content);
  had_window_ = true;
  return windows_.back().get();
}

TestingWindow* TestingShell::find_window(std::string_view label) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

Result<void> TestingShell::open_tray(const TrayDefinition& definition) {
  operations.push_back("create_tray:" + definition.id);
  if (auto it = failures.find("create_tray"); it != failures.end()) return std::unexpected(it->second);
  // A second tray replaces the first, since only one definition is kept.
  tray = definition;
  tray_icon = definition.icon;
  return {};
}

std::optional<bool> TestingShell::tray_status(std::string_view id) const {
  // A tray with another id counts as no tray. For the right id, tray_host decides whether it is
  // shown.
  if (!tray || tray->id != id) return std::nullopt;
  return tray_host;
}

Result<void> TestingShell::change_tray_icon(std::string_view id, const RgbaImage& icon) {
  operations.push_back("set_tray_icon:" + std::string(id));
  if (auto it = failures.find("set_tray_icon"); it != failures.end()) return std::unexpected(it->second);
  tray_icon = icon;
  return {};
}

void TestingShell::close_tray(std::string_view id) {
  operations.push_back("remove_tray:" + std::string(id));
  tray.reset();
  tray_icon.reset();
}

void TestingShell::send_window_event(TestingWindow& window, WindowEvent::Kind kind) {
  report_window_event(window, kind);
}

void TestingShell::destroy_window(const std::string& label) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
  if (it == windows_.end()) return;
  (*it)->destroyed();
  send_window_event(**it, WindowEvent::Kind::Destroyed);
  operations.push_back("destroy_window:" + label);
  // The window moves to the retired list instead of being freed, so pointers that callers hold
  // stay usable.
  retired_windows_.push_back(std::move(*it));
  windows_.erase(it);
}

}  // namespace quillet::shell::testing
