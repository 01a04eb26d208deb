#include "shell/testing/testing_shell.h"

#include <algorithm>
#include <cmath>

namespace quillet::shell::testing {

namespace {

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

uint32_t to_physical(double logical, double scale) {
  return static_cast<uint32_t>(std::lround(logical * scale));
}

}  // namespace

TestingWindow::TestingWindow(TestingShell& shell, WindowDefinition def)
    : decorated(def.decorations),
      resizable(def.resizable),
      always_on_bottom(def.always_on_bottom),
      skip_taskbar(def.skip_taskbar),
      effects(def.effects),
      window_title(def.title),
      definition(std::move(def)),
      shell_(shell) {
  inner = {to_physical(definition.inner_size.width, scale), to_physical(definition.inner_size.height, scale)};
  if (!definition.icon.rgba.empty()) icon = definition.icon;
}

Result<void> TestingWindow::record(std::string operation, const std::string& argument) const {
  operations.push_back(argument.empty() ? operation : operation + ":" + argument);
  if (auto it = failures.find(operation); it != failures.end()) return std::unexpected(it->second);
  return {};
}

#define QUESTION(name, expression)                 \
  if (auto checked = record(name); !checked)       \
    return std::unexpected(checked.error());       \
  return expression

Result<bool> TestingWindow::is_visible() const { QUESTION("is_visible", visible); }
Result<bool> TestingWindow::is_minimized() const { QUESTION("is_minimized", minimized); }
Result<bool> TestingWindow::is_maximized() const { QUESTION("is_maximized", maximized); }
Result<bool> TestingWindow::is_fullscreen() const { QUESTION("is_fullscreen", fullscreen); }
Result<bool> TestingWindow::is_focused() const { QUESTION("is_focused", focused); }
Result<bool> TestingWindow::is_decorated() const { QUESTION("is_decorated", decorated); }
Result<bool> TestingWindow::is_resizable() const { QUESTION("is_resizable", resizable); }
Result<bool> TestingWindow::is_always_on_top() const { QUESTION("is_always_on_top", false); }
Result<std::string> TestingWindow::title() const { QUESTION("title", window_title); }
Result<double> TestingWindow::scale_factor() const { QUESTION("scale_factor", scale); }
Result<PhysicalSize> TestingWindow::inner_size() const { QUESTION("inner_size", inner); }
Result<PhysicalSize> TestingWindow::outer_size() const {
  QUESTION("outer_size", (PhysicalSize{inner.width + frame_extra.width, inner.height + frame_extra.height}));
}
Result<PhysicalPosition> TestingWindow::inner_position() const { QUESTION("inner_position", position); }
Result<PhysicalPosition> TestingWindow::outer_position() const { QUESTION("outer_position", position); }
Result<std::optional<Monitor>> TestingWindow::current_monitor() const {
  if (auto checked = record("current_monitor"); !checked) return std::unexpected(checked.error());
  for (const auto& monitor : shell_.monitor_list) {
    bool inside = position.x >= monitor.position.x && position.y >= monitor.position.y &&
                  position.x < monitor.position.x + static_cast<int32_t>(monitor.size.width) &&
                  position.y < monitor.position.y + static_cast<int32_t>(monitor.size.height);
    if (inside) return std::optional<Monitor>(monitor);
  }
  return std::optional<Monitor>();
}

#undef QUESTION

#define CHANGE(name, argument, body)                          \
  if (auto checked = record(name, argument); !checked) return checked; \
  body;                                                        \
  return {}

Result<void> TestingWindow::show() { CHANGE("show", "", visible = true); }
Result<void> TestingWindow::hide() { CHANGE("hide", "", visible = false; focused = false); }
Result<void> TestingWindow::minimize() { CHANGE("minimize", "", minimized = true; focused = false); }
Result<void> TestingWindow::unminimize() { CHANGE("unminimize", "", minimized = false); }
Result<void> TestingWindow::maximize() { CHANGE("maximize", "", maximized = true); }
Result<void> TestingWindow::unmaximize() { CHANGE("unmaximize", "", maximized = false); }
Result<void> TestingWindow::set_fullscreen(bool on) { CHANGE("set_fullscreen", on ? "true" : "false", fullscreen = on); }
Result<void> TestingWindow::set_focus() { CHANGE("set_focus", "", focused = true); }
Result<void> TestingWindow::set_decorations(bool on) { CHANGE("set_decorations", on ? "true" : "false", decorated = on); }
Result<void> TestingWindow::set_always_on_bottom(bool on) {
  CHANGE("set_always_on_bottom", on ? "true" : "false", always_on_bottom = on);
}
Result<void> TestingWindow::set_skip_taskbar(bool skip) {
  CHANGE("set_skip_taskbar", skip ? "true" : "false", skip_taskbar = skip);
}
Result<void> TestingWindow::set_inner_size(PhysicalSize size) {
  CHANGE("set_inner_size", "Physical " + std::to_string(size.width) + "x" + std::to_string(size.height), inner = size);
}
Result<void> TestingWindow::set_inner_size(LogicalSize size) {
  auto text = "Logical " + std::to_string(std::lround(size.width)) + "x" + std::to_string(std::lround(size.height));
  CHANGE("set_inner_size", text, inner = (PhysicalSize{to_physical(size.width, scale), to_physical(size.height, scale)}));
}
Result<void> TestingWindow::set_outer_position(PhysicalPosition to) {
  CHANGE("set_outer_position", "Physical " + std::to_string(to.x) + "," + std::to_string(to.y), position = to);
}
Result<void> TestingWindow::set_outer_position(LogicalPosition to) {
  auto text = "Logical " + std::to_string(std::lround(to.x)) + "," + std::to_string(std::lround(to.y));
  CHANGE("set_outer_position", text,
         position = (PhysicalPosition{static_cast<int32_t>(std::lround(to.x * scale)),
                                      static_cast<int32_t>(std::lround(to.y * scale))}));
}
Result<void> TestingWindow::set_effects(const std::optional<WindowEffects>& value) {
  std::string names = value ? "" : "null";
  if (value) {
    for (const auto& name : value->effects) names += (names.empty() ? "" : "+") + name;
  }
  CHANGE("set_effects", names, effects = value);
}
Result<void> TestingWindow::set_icon(const RgbaImage& image) {
  CHANGE("set_icon", std::to_string(image.width) + "x" + std::to_string(image.height), icon = image);
}
Result<void> TestingWindow::start_dragging() { CHANGE("start_dragging", "", (void)0); }
Result<void> TestingWindow::start_resize_dragging(ResizeEdge edge) {
  CHANGE("start_resize_dragging", edge_name(edge), (void)0);
}
Result<void> TestingWindow::close() {
  if (auto checked = record("close"); !checked) return checked;
  shell_.send_window_event(*this, WindowEvent::Kind::CloseRequested);
  std::string closing = label();
  shell_.post([&shell = shell_, closing] { shell.destroy_window(closing); });
  return {};
}

#undef CHANGE

void TestingWindow::evaluate_script(const std::string& script) { scripts.push_back(script); }

void TestingWindow::user_moves_to(PhysicalPosition to) {
  position = to;
  shell_.send_window_event(*this, WindowEvent::Kind::Moved);
}

void TestingWindow::user_resizes_to(PhysicalSize to) {
  inner = to;
  shell_.send_window_event(*this, WindowEvent::Kind::Resized);
}

TestingShell::TestingShell() {
  monitor_list.push_back(Monitor{"screen-0", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0});
}

void TestingShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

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
    if (!posted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return done();
  }
  return true;
}

int TestingShell::run(const std::function<void()>& on_ready) {
  operations.push_back("run");
  on_ready();
  while (!exit_code_) {
    if (had_window_ && windows_.empty()) return 0;
    if (!run_one_task()) return -1;
  }
  return *exit_code_;
}

void TestingShell::request_exit(int code) {
  operations.push_back("request_exit:" + std::to_string(code));
  exit_code_ = code;
}

Result<Window*> TestingShell::create_window(const WindowDefinition& definition, const WebContent& content) {
  operations.push_back("create_window:" + definition.label);
  if (auto it = failures.find("create_window"); it != failures.end()) return std::unexpected(it->second);
  auto window = std::make_unique<TestingWindow>(*this, definition);
  window->visible = definition.visible;
  window->focused = definition.focused;
  contents.push_back(content);
  windows_.push_back(std::move(window));
  had_window_ = true;
  return windows_.back().get();
}

TestingWindow* TestingShell::find_window(std::string_view label) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

Result<void> TestingShell::create_tray(const TrayDefinition& definition) {
  operations.push_back("create_tray:" + definition.id);
  if (auto it = failures.find("create_tray"); it != failures.end()) return std::unexpected(it->second);
  tray = definition;
  tray_icon = definition.icon;
  return {};
}

bool TestingShell::has_tray(std::string_view id) const { return tray && tray->id == id; }

Result<void> TestingShell::set_tray_icon(std::string_view id, const RgbaImage& icon) {
  operations.push_back("set_tray_icon:" + std::string(id));
  if (auto it = failures.find("set_tray_icon"); it != failures.end()) return std::unexpected(it->second);
  if (!has_tray(id)) return std::unexpected("no tray icon " + std::string(id));
  tray_icon = icon;
  return {};
}

void TestingShell::remove_tray(std::string_view id) {
  operations.push_back("remove_tray:" + std::string(id));
  if (has_tray(id)) {
    tray.reset();
    tray_icon.reset();
  }
}

void TestingShell::page_posts(TestingWindow& window, const std::string& text, bool from_page_origin) {
  if (handlers.on_page_message) handlers.on_page_message(window, from_page_origin, text);
}

void TestingShell::send_window_event(TestingWindow& window, WindowEvent::Kind kind) {
  if (handlers.on_window_event) handlers.on_window_event(window, WindowEvent{kind});
}

void TestingShell::destroy_window(const std::string& label) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
  if (it == windows_.end()) return;
  send_window_event(**it, WindowEvent::Kind::Destroyed);
  operations.push_back("destroy_window:" + label);
  windows_.erase(it);
}

}  // namespace quillet::shell::testing
