/*
 * Keeps each window's placement in a cache keyed by label and in the placement file under the
 * user's configuration folder. initialize loads the file once; a missing or faulty file just
 * leaves the cache as it was. A new window is restored from its record, or its current state is
 * recorded, and move and resize events keep the record current. Saving captures every open window
 * in the cache and writes the whole cache atomically, on exit and on save_window_state. The
 * restoring_ flag, set only inside restore, keeps the moves and resizes that restore itself causes
 * out of the records.
 */
#include "services/window_state/window_state.h"
#include "core/try.h"
#include "system/os_error.h"
#include "system/user_folders.h"

#include <limits>

#include "config/config.h"
#include "core/arguments.h"

namespace quillet::window_state {

namespace {

using Aspect = PlacementAspect;
using Outcome = std::expected<void, std::string>;

std::expected<std::filesystem::path, std::string> configuration_folder(const std::string& identifier) {
  // An error here is kept in folder_; it does not fail initialize, but every later save answers
  // it.
  auto config = TRY(user_config_folder());
  return config / identifier;
}

// Updates record from the live window, for the aspects in flags. Size and position are taken
// only from a window in its normal state, so that a maximized or minimized window keeps the
// place it will return to.
Outcome capture(const shell::Window& window, PlacementRecord& record, PlacementFlags flags) {
  auto state = TRY(window.state());
  if (flags.has(Aspect::Maximized)) record.maximized = state.maximized;
  if (flags.has(Aspect::Fullscreen)) record.fullscreen = state.fullscreen;
  if (flags.has(Aspect::Decorations)) record.decorated = state.decorated;
  if (flags.has(Aspect::Visible)) record.visible = state.visible;
  if (state.maximized || state.minimized) return {};
  // A zero width or height is not recorded, so the record keeps its last real size.
  if (flags.has(Aspect::Size) && state.inner_size.width > 0 && state.inner_size.height > 0) {
    record.width = state.inner_size.width;
    record.height = state.inner_size.height;
  }
  if (flags.has(Aspect::Position)) {
    // A missing outer position is an error only when position was asked for.
    if (!state.outer_position) return std::unexpected(state.outer_position.error());
    record.x = state.outer_position->x;
    record.y = state.outer_position->y;
  }
  return {};
}

bool lies_on(const shell::Monitor& monitor, int64_t x, int64_t y) {
  int64_t left = monitor.position.x;
  int64_t top = monitor.position.y;
  // Half-open bounds: a monitor at x 0 that is 1920 wide holds x 0 to 1919, and x 1920 belongs to
  // the next one.
  return left <= x && x < left + monitor.size.width && top <= y && y < top + monitor.size.height;
}

// Whether a corner of the saved rectangle lies on a monitor. 64-bit sums: a far position plus a
// large size must not wrap around onto a monitor.
bool touches_a_monitor(const PlacementRecord& record, const std::vector<shell::Monitor>& monitors) {
  int64_t left = record.x;
  int64_t top = record.y;
  // right and bottom lie one pixel past the rectangle; e.g. x 100 with width 800 gives right 900.
  int64_t right = left + record.width;
  int64_t bottom = top + record.height;
  for (const auto& monitor : monitors) {
    if (lies_on(monitor, left, top) || lies_on(monitor, right, top) || lies_on(monitor, left, bottom) ||
        lies_on(monitor, right, bottom)) {
      return true;
    }
  }
  return false;
}

Outcome apply(shell::Window& window, const PlacementRecord& record, PlacementFlags flags,
              const std::vector<shell::Monitor>& monitors) {
  // The aspects go in order (decorations, size, position, maximize, fullscreen). The first failing
  // call ends the apply, and later aspects are left as they were.
  if (flags.has(Aspect::Decorations)) {
    if (auto done = window.set_decorations(record.decorated); !done) return done;
  }
  // A record made while the window was never in its normal state has no size; shrinking the
  // window to nothing would be wrong. The size goes first: a window manager keeps a window on the
  // screen at the size it has when a move arrives, so a card moved near a corner before it shrank
  // would stop short of the corner.
  if (flags.has(Aspect::Size) && record.width > 0 && record.height > 0) {
    if (auto done = window.set_inner_size(shell::PhysicalSize{record.width, record.height}); !done) return done;
  }
  // Off every monitor (one since removed, say) the system chooses the place.
  if (flags.has(Aspect::Position) && touches_a_monitor(record, monitors)) {
    // For a maximized record, the position before the most recent move is used instead of x/y.
    shell::PhysicalPosition place = record.maximized ? shell::PhysicalPosition{record.prev_x, record.prev_y}
                                                     : shell::PhysicalPosition{record.x, record.y};
    if (auto done = window.set_outer_position(place); !done) return done;
  }
  // Maximize is only ever turned on; a record with maximized false leaves the window's current
  // state alone.
  if (flags.has(Aspect::Maximized) && record.maximized) {
    if (auto done = window.maximize(); !done) return done;
  }
  if (flags.has(Aspect::Fullscreen)) {
    if (auto done = window.set_fullscreen(record.fullscreen); !done) return done;
  }
  return {};
}

std::expected<PlacementFlags, std::string> flags_argument(const Arguments& args) {
  // decode_u32 reads the number, then from_bits refuses any value above 63.
  auto bits = TRY(args.required("flags", decode_u32));
  return PlacementFlags::from_bits(bits);
}

CommandResult as_answer(const Outcome& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  // Success answers a JSON null.
  return Json(nullptr);
}

}  // namespace

std::expected<void, std::string> WindowStateService::initialize(ServiceHost& host) {
  // Always succeeds: a missing folder stays as an error in folder_, and a failed read keeps the
  // cache as it was.
  host_ = &host;
  folder_ = configuration_folder(host.config().identifier);
  if (folder_) {
    if (auto loaded = read_placement_file(*folder_ / kPlacementFileName)) cache_ = std::move(*loaded);
  }
  return {};
}

void WindowStateService::on_window_created(shell::Window& window) {
  (void)restore(window, PlacementFlags::all());
  // The label is added even when restore failed, so later events and saves cover this window.
  // try_emplace never overwrites an existing record.
  cache_.try_emplace(window.label());
}

void WindowStateService::on_window_event(shell::Window& window, const shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::Moved: return window_moved(window);
    case shell::WindowEvent::Kind::Resized: return window_resized(window);
    case shell::WindowEvent::Kind::CloseRequested: return close_requested(window);
    default: return;
  }
}

// Errors from the final save are dropped here.
void WindowStateService::on_exit() { (void)save_all_windows(PlacementFlags::all()); }

std::optional<CommandResult> WindowStateService::invoke(std::string_view command, const Invocation& call) {
  if (command == "filename") return Json(std::string(kPlacementFileName));
  if (command == "save_window_state") return save_window_state_command(call);
  if (command == "restore_state") return restore_state_command(call);
  return std::nullopt;
}

std::expected<void, std::string> WindowStateService::save_all_windows(PlacementFlags flags) {
  if (!folder_) return std::unexpected(folder_.error());
  // Windows no longer open keep the record last captured for them. A capture error stops the save
  // before anything is written.
  for (auto& [label, record] : cache_) {
    if (const shell::Window* window = host_->shell().find_window(label)) {
      if (auto captured = capture(*window, record, flags); !captured) return captured;
    }
  }
  std::error_code error;
  // create_directories reports no error when the folder already exists.
  std::filesystem::create_directories(*folder_, error);
  if (error) return std::unexpected(os_error_text(error));
  return write_file_atomically(*folder_ / kPlacementFileName, serialize_placement_file(cache_));
}

std::expected<void, std::string> WindowStateService::restore(shell::Window& window, PlacementFlags flags) {
  auto monitors = host_->shell().monitors();
  restoring_ = true;
  // The guard clears restoring_ on every return, the early error returns included.
  struct EndOfRestore {
    bool& restoring;
    ~EndOfRestore() { restoring = false; }
  } end_of_restore{restoring_};

  bool show = true;
  auto found = cache_.find(window.label());
  // A record equal to the defaults counts as none, such as one try_emplace added after a failed
  // restore. The window's current state is captured instead.
  if (found != cache_.end() && found->second != PlacementRecord{}) {
    if (auto applied = apply(window, found->second, flags, monitors); !applied) return applied;
    show = found->second.visible;
  } else {
    PlacementRecord current;
    if (auto captured = capture(window, current, flags); !captured) return captured;
    cache_.insert_or_assign(window.label(), current);
  }
  // The store only ever shows: a record saying "not visible" leaves the window as it was made.
  if (flags.has(Aspect::Visible) && show) {
    if (auto shown = window.show(); !shown) return shown;
    if (auto focused = window.set_focus(); !focused) return focused;
  }
  return {};
}

// Moves made by restore are not recorded.
void WindowStateService::window_moved(shell::Window& window) {
  if (restoring_) return;
  const auto state = window.state();
  // Moves while minimized, or without a known position, are ignored.
  if (!state || state->minimized || !state->outer_position) return;
  const shell::PhysicalPosition position = *state->outer_position;
  auto found = cache_.find(window.label());
  if (found == cache_.end()) return;
  PlacementRecord& record = found->second;
  // The old x/y shift into prev_x/prev_y before the new position is stored, so each move keeps one
  // step of history.
  record.prev_x = record.x;
  record.prev_y = record.y;
  record.x = position.x;
  record.y = position.y;
}

void WindowStateService::window_resized(shell::Window& window) {
  if (restoring_) return;
  const auto state = window.state();
  // Sizes while maximized or minimized are skipped, so the normal-state size stays recorded.
  if (!state || state->maximized || state->minimized) return;
  const shell::PhysicalSize size = state->inner_size;
  auto found = cache_.find(window.label());
  if (found == cache_.end()) return;
  found->second.width = size.width;
  found->second.height = size.height;
}

void WindowStateService::close_requested(shell::Window& window) {
  auto found = cache_.find(window.label());
  // A capture error is ignored; the record keeps what was captured up to the failure.
  if (found != cache_.end()) (void)capture(window, found->second, PlacementFlags::all());
}

CommandResult WindowStateService::save_window_state_command(const Invocation& call) {
  const Arguments args("save_window_state", call.args);
  auto flags = TRY(flags_argument(args));
  return as_answer(save_all_windows(flags));
}

CommandResult WindowStateService::restore_state_command(const Invocation& call) {
  const Arguments args("restore_state", call.args);
  auto label = TRY(args.required("label", decode_string));
  auto flags = TRY(flags_argument(args));
  shell::Window* window = host_->shell().find_window(label);
  // The error names the label that no open window has.
  if (!window) return std::unexpected("Couldn't find window with label: " + label);
  return as_answer(restore(*window, flags));
}

}  // namespace quillet::window_state
