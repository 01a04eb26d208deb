#pragma once
// The contract every shell backend keeps, as one table of steps on one card window: what is asked,
// what it answers, what the window's state then shows, and what a closed window answers. It runs
// against the in-memory shell (shell_contract_test) and the GTK shell under X (gtk_shell_test), so
// the shell the unit tests use cannot drift from the real one. Main thread only.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace quillet::shell::contract {

// The card both backends open for the table.
inline WindowDefinition card_definition(std::string page = "index.html") {
  return {
      .label = "main",
      .title = "Quillet",
      .url = "quillet://localhost/" + page,
      .inner_size = {350, 275},
      .min_inner_size = {250, 250},
      .max_inner_size = {640, 560},
      .effects = WindowEffects{{"acrylic"}},
      .icon = {},
  };
}

struct Step {
  std::string name;
  std::function<Result<void>(Window&)> act;
  std::string error;                               // what act answers; empty when it succeeds
  std::function<bool(const WindowState&)> holds;  // afterwards (on a real display, soon after)
  bool at_once = false;                            // holds as soon as act has answered
};

inline bool sized(const WindowState& state, PhysicalSize size) { return state.inner_size == size; }
inline bool placed(const WindowState& state, PhysicalPosition at) {
  return state.outer_position && *state.outer_position == at;
}

inline const std::vector<Step>& steps() {
  static const std::vector<Step> table = {
      {"opens as defined", [](Window&) { return Result<void>(); }, "",
       [](const WindowState& s) {
         return s.title == "Quillet" && !s.decorated && s.visible && s.resizable && s.scale_factor == 1.0 &&
                sized(s, {350, 275}) && s.monitor && s.monitor->size == PhysicalSize{1920, 1080};
       }},
      {"a size beyond the bounds is held within them, and answered at once",
       [](Window& w) { return w.set_inner_size(LogicalSize{1000, 100}); }, "",
       [](const WindowState& s) { return sized(s, {640, 250}) && s.outer_size == PhysicalSize{640, 250}; },
       true},
      {"a logical size is taken in whole pixels", [](Window& w) { return w.set_inner_size(LogicalSize{300.4, 260.6}); },
       "", [](const WindowState& s) { return sized(s, {300, 261}); }},
      {"a physical size", [](Window& w) { return w.set_inner_size(PhysicalSize{320, 288}); }, "",
       [](const WindowState& s) { return sized(s, {320, 288}); }},
      {"a physical position", [](Window& w) { return w.set_outer_position(PhysicalPosition{100, 120}); }, "",
       [](const WindowState& s) { return placed(s, {100, 120}); }},
      {"a logical position is taken in whole pixels",
       [](Window& w) { return w.set_outer_position(LogicalPosition{200.4, 150.6}); }, "",
       [](const WindowState& s) { return placed(s, {200, 151}); }},
      {"decorations on", [](Window& w) { return w.set_decorations(true); }, "",
       [](const WindowState& s) { return s.decorated; }},
      {"decorations off", [](Window& w) { return w.set_decorations(false); }, "",
       [](const WindowState& s) { return !s.decorated; }},
      {"hidden", [](Window& w) { return w.hide(); }, "", [](const WindowState& s) { return !s.visible; }},
      {"shown again where it was", [](Window& w) { return w.show(); }, "",
       [](const WindowState& s) { return s.visible && placed(s, {200, 151}); }},
      {"an icon whose pixels do not fill it", [](Window& w) { return w.set_icon(RgbaImage{{1, 2, 3}, 2, 2}); },
       "invalid icon: expected 2 x 2 RGBA pixels (16 bytes), found 3 bytes", nullptr},
      {"an icon of 0 x 0 pixels", [](Window& w) { return w.set_icon(RgbaImage{{}, 0, 0}); },
       "invalid icon: expected 0 x 0 RGBA pixels (0 bytes), found 0 bytes", nullptr},
      {"an icon", [](Window& w) { return w.set_icon(RgbaImage{std::vector<uint8_t>(16, 200), 2, 2}); }, "", nullptr},
      {"a move with no mouse button down", [](Window& w) { return w.start_dragging(); },
       std::string(kNoPointerPress), nullptr},
      {"a resize with no mouse button down",
       [](Window& w) { return w.start_resize_dragging(ResizeEdge::SouthEast); }, std::string(kNoPointerPress),
       nullptr},
      {"a backdrop", [](Window& w) { return w.set_effects(WindowEffects{{"mica"}}); }, "", nullptr},
      {"no backdrop", [](Window& w) { return w.set_effects(std::nullopt); }, "", nullptr},
      {"off the taskbar", [](Window& w) { return w.set_skip_taskbar(true); }, "", nullptr},
  };
  return table;
}

// Everything a closed window is asked answers kWindowClosed.
inline const std::vector<std::pair<std::string, std::function<Result<void>(Window&)>>>& closed_window_requests() {
  using Request = std::function<Result<void>(Window&)>;
  static const std::vector<std::pair<std::string, Request>> table = {
      {"state",
       [](Window& w) -> Result<void> {
         if (auto state = w.state(); !state) return std::unexpected(state.error());
         return {};
       }},
      {"show", [](Window& w) { return w.show(); }},
      {"hide", [](Window& w) { return w.hide(); }},
      {"minimize", [](Window& w) { return w.minimize(); }},
      {"unminimize", [](Window& w) { return w.unminimize(); }},
      {"maximize", [](Window& w) { return w.maximize(); }},
      {"unmaximize", [](Window& w) { return w.unmaximize(); }},
      {"set_fullscreen", [](Window& w) { return w.set_fullscreen(true); }},
      {"set_focus", [](Window& w) { return w.set_focus(); }},
      {"set_decorations", [](Window& w) { return w.set_decorations(true); }},
      {"set_always_on_bottom", [](Window& w) { return w.set_always_on_bottom(true); }},
      {"set_skip_taskbar", [](Window& w) { return w.set_skip_taskbar(true); }},
      {"set_inner_size", [](Window& w) { return w.set_inner_size(LogicalSize{300, 300}); }},
      {"set_outer_position", [](Window& w) { return w.set_outer_position(PhysicalPosition{1, 1}); }},
      {"set_effects", [](Window& w) { return w.set_effects(std::nullopt); }},
      {"set_icon", [](Window& w) { return w.set_icon(RgbaImage{{1, 2, 3}, 1, 1}); }},
      {"start_dragging", [](Window& w) { return w.start_dragging(); }},
      {"close", [](Window& w) { return w.close(); }},
  };
  return table;
}

inline std::string describe(const Result<WindowState>& state) {
  if (!state) return "error: " + state.error();
  std::ostringstream text;
  text << "visible=" << state->visible << " decorated=" << state->decorated << " title=" << state->title
       << " scale=" << state->scale_factor << " inner=" << state->inner_size.width << "x" << state->inner_size.height
       << " outer=" << state->outer_size.width << "x" << state->outer_size.height;
  if (state->outer_position) text << " at " << state->outer_position->x << "," << state->outer_position->y;
  return text.str();
}

// Waits until the condition holds; on a real display a request takes effect soon rather than at
// once. Returns whether it held.
using Eventually = std::function<bool(const std::function<bool()>& condition)>;

inline void run_steps(Window& window, const Eventually& eventually) {
  for (const Step& step : steps()) {
    const Result<void> answer = step.act(window);
    EXPECT_EQ(answer ? std::string() : answer.error(), step.error) << step.name;
    if (!step.holds) continue;
    const auto holds = [&] {
      const auto state = window.state();
      return state && step.holds(*state);
    };
    const bool held = step.at_once ? holds() : eventually(holds);
    EXPECT_TRUE(held) << step.name << ": " << describe(window.state());
  }
}

// Call while the window is closed (on its Destroyed event, before the shell lets it go).
inline void check_closed(Window& window) {
  EXPECT_TRUE(window.closed());
  for (const auto& [name, request] : closed_window_requests()) {
    const Result<void> answer = request(window);
    EXPECT_EQ(answer ? std::string("succeeded") : answer.error(), kWindowClosed) << name;
  }
  window.evaluate_script("1");  // nothing to run it in: ignored
}

}  // namespace quillet::shell::contract
