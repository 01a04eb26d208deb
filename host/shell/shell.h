#pragma once
// The application shell: the small platform interface under the host. One backend per platform
// (gtk/ for GTK 3 + WebKitGTK 4.1, testing/ for the in-memory backend of the unit tests).
//
// Threads: every member of Shell and Window is called on the main thread (the thread that runs
// Shell::run), except Shell::post, which any thread may call.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::shell {

template <class T>
using Result = std::expected<T, std::string>;

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // top-left corner in the virtual screen
  PhysicalSize size;
  PhysicalPosition work_area_position;  // the area not covered by panels and docks
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// Straight-alpha RGBA, rows from the top.
struct RgbaImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

enum class ResizeEdge { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

// A backdrop effect as the page names it ("acrylic", "mica", ...); the shell applies what the
// platform offers and records the rest.
struct WindowEffects {
  std::vector<std::string> effects;
};

struct WindowEvent {
  enum class Kind { Moved, Resized, CloseRequested, Destroyed, Focused, Unfocused, ScaleFactorChanged };
  Kind kind;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_resizable() const = 0;
  virtual Result<bool> is_always_on_top() const = 0;
  virtual Result<std::string> title() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  // The monitor the window is on, if any.
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_decorations(bool decorated) = 0;
  virtual Result<void> set_always_on_bottom(bool on_bottom) = 0;
  virtual Result<void> set_skip_taskbar(bool skip) = 0;
  virtual Result<void> set_inner_size(PhysicalSize size) = 0;
  virtual Result<void> set_inner_size(LogicalSize size) = 0;
  virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
  virtual Result<void> set_outer_position(LogicalPosition position) = 0;
  // std::nullopt removes the backdrop.
  virtual Result<void> set_effects(const std::optional<WindowEffects>& effects) = 0;
  virtual Result<void> set_icon(const RgbaImage& icon) = 0;
  // Moves or resizes with the mouse button that is held down.
  virtual Result<void> start_dragging() = 0;
  virtual Result<void> start_resize_dragging(ResizeEdge edge) = 0;
  // Asks the window to close (as the system's close button does): a CloseRequested event,
  // then the window is destroyed.
  virtual Result<void> close() = 0;

  // Runs a script in the window's page (answers and events of the bridge).
  virtual void evaluate_script(const std::string& script) = 0;
};

// The card window as the configuration defines it.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;  // the page address, under the page origin
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  LogicalSize max_inner_size;
  bool resizable = true;
  bool decorations = false;
  bool transparent = true;
  bool always_on_bottom = true;
  bool skip_taskbar = false;
  bool focused = true;
  bool visible = true;
  bool centered = true;
  std::optional<WindowEffects> effects;
  RgbaImage icon;
};

// The embedded page as the web view sees it.
struct PageResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
// The window shows only documents of the page origin: every other navigation is refused, and the
// transport and the init scripts exist only in the page's top document.
struct WebContent {
  std::string scheme;  // the page origin's scheme, served from memory
  std::function<PageResponse(const std::string& url)> serve;
  std::vector<std::string> init_scripts;  // run at document start, before the page's own script
  std::string data_directory;             // persistent storage of the page
};

struct TrayMenuItem {
  std::string id;
  std::string label;
};
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool button_down = false;
};
struct TrayDefinition {
  std::string id;
  RgbaImage icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu_item;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

struct ShellHandlers {
  // A message the page posted through the transport; from_page_origin tells whether the web view
  // showed a document of the page origin when it was posted.
  std::function<void(Window&, bool from_page_origin, const std::string& text)> on_page_message;
  std::function<void(Window&, const WindowEvent&)> on_window_event;
  // A new document of the page took the window's place (first load, reload, reload after a
  // crash): nothing that belonged to the earlier document may reach it.
  std::function<void(Window&)> on_page_loaded;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread: runs task on the main thread, in order, soon.
  virtual void post(std::function<void()> task) = 0;

  // Runs the event loop; calls on_ready once it runs. Returns the exit code when the loop ends:
  // the code given to request_exit, or 0 when the last window has been destroyed.
  virtual int run(const std::function<void()>& on_ready) = 0;
  virtual void request_exit(int code) = 0;

  virtual void set_handlers(ShellHandlers handlers) = 0;
  virtual Result<Window*> create_window(const WindowDefinition& definition, const WebContent& content) = 0;
  virtual Window* find_window(std::string_view label) = 0;
  virtual std::vector<Monitor> monitors() const = 0;

  virtual Result<void> create_tray(const TrayDefinition& definition) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  // Whether a tray on the desktop shows the icon with this id, so that the user can reach the
  // program through it; false when there is no such icon.
  virtual bool tray_shown(std::string_view id) const = 0;
  virtual Result<void> set_tray_icon(std::string_view id, const RgbaImage& icon) = 0;
  virtual void remove_tray(std::string_view id) = 0;
};

}  // namespace quillet::shell
