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
#include <utility>
#include <variant>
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

// What a window is at one moment, answered in one piece.
struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = false;
  bool resizable = false;
  bool always_on_top = false;
  std::string title;
  double scale_factor = 1.0;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  // The place on the virtual screen, or why the platform cannot tell it.
  Result<PhysicalPosition> inner_position;
  Result<PhysicalPosition> outer_position;
  std::optional<Monitor> monitor;  // the monitor the window is on, if any
};

// What a state question asks for beyond the flags, the title, the scale and the inner size, which
// every answer carries. Each part costs the platform round trips to the display server, so a
// question asks only for the parts it reads; a part not asked for keeps its default value.
struct StateParts {
  bool frame = true;    // outer_size and outer_position
  bool origin = true;   // inner_position
  bool monitor = true;  // monitor
};
inline constexpr StateParts kNoStateParts{.frame = false, .origin = false, .monitor = false};

// A window showing the page. The public members check once (a closed window answers
// kWindowClosed, arguments are validated) and hand the rest to the backend's hooks.
class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // Whether the platform window is gone (after the Destroyed event).
  bool closed() const { return closed_; }

  Result<WindowState> state(StateParts parts = {}) const;

  Result<void> show();
  Result<void> hide();
  Result<void> minimize();
  Result<void> unminimize();
  Result<void> maximize();
  Result<void> unmaximize();
  Result<void> set_fullscreen(bool fullscreen);
  Result<void> set_focus();
  Result<void> set_decorations(bool decorated);
  Result<void> set_always_on_bottom(bool on_bottom);
  Result<void> set_skip_taskbar(bool skip);
  Result<void> set_inner_size(PhysicalSize size);
  Result<void> set_inner_size(LogicalSize size);
  Result<void> set_outer_position(PhysicalPosition position);
  Result<void> set_outer_position(LogicalPosition position);
  // std::nullopt removes the backdrop.
  Result<void> set_effects(const std::optional<WindowEffects>& effects);
  Result<void> set_icon(const RgbaImage& icon);
  // Moves or resizes with the mouse button that is held down.
  Result<void> start_dragging();
  Result<void> start_resize_dragging(ResizeEdge edge);
  // Asks the window to close (as the system's close button does): a CloseRequested event,
  // then the window is destroyed.
  Result<void> close();

  // Runs a script in the window's page (answers and events of the bridge); nothing once closed.
  void evaluate_script(const std::string& script);

  // Runs then once the window manager has carried out the requests made of this window so far
  // (the size, place, mapping and states asked for), so that a question asked in then sees what
  // the window manager applied and a request made in then follows the earlier ones. Waits are
  // bounded: a window manager that ignores a request holds then back kSettleBoundMilliseconds at
  // most, and then sees the window as the backend knows it. Runs then at once when nothing is
  // outstanding (and for a closed window), else from the main loop, never inside another call;
  // calls run in the order they were made. Dropped unrun when the window is destroyed first.
  void when_settled(std::function<void()> then);

  // What the hooks below are given.
  enum class Request { Show, Hide, Minimize, Unminimize, Maximize, Unmaximize, Focus, Close };
  enum class Flag { Fullscreen, Decorations, AlwaysOnBottom, SkipTaskbar };
  using Size = std::variant<PhysicalSize, LogicalSize>;
  using Position = std::variant<PhysicalPosition, LogicalPosition>;

 protected:
  explicit Window(std::string label) : label_(std::move(label)) {}
  // The backend's platform window is gone: from now on every request answers kWindowClosed.
  void mark_closed() { closed_ = true; }

  // The hooks of a backend. They are called only while the window is open, with valid
  // arguments; each answers what only the platform can refuse.
  virtual Result<WindowState> read_state(StateParts parts) const = 0;
  virtual Result<void> request(Request request) = 0;
  virtual Result<void> set_flag(Flag flag, bool on) = 0;
  virtual Result<void> resize(Size size) = 0;
  virtual Result<void> move(Position position) = 0;
  virtual Result<void> apply_effects(const std::optional<WindowEffects>& effects) = 0;
  virtual Result<void> apply_icon(const RgbaImage& icon) = 0;
  // std::nullopt moves the window; an edge resizes it.
  virtual Result<void> begin_drag(std::optional<ResizeEdge> edge) = 0;
  virtual void run_script(const std::string& script) = 0;
  // A backend whose requests take effect later keeps then until they have; by default at once.
  virtual void settle(std::function<void()> then) { then(); }

 private:
  std::string label_;
  bool closed_ = false;
};

// How long when_settled waits at most for a window manager to carry out earlier requests.
inline constexpr int kSettleBoundMilliseconds = 4000;

// What a closed window answers to every request.
inline constexpr std::string_view kWindowClosed = "the window is closed";
// What a window answers when asked to follow the mouse while no button is down in it.
inline constexpr std::string_view kNoPointerPress = "no mouse button was pressed in the window";

// Why a picture cannot be shown, if it cannot: its pixels must fill width x height.
std::optional<std::string> image_problem(const RgbaImage& image);

// The nearest whole pixel.
int round_to_pixels(double value);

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

// A size held within a window's minimum and maximum, in whole pixels; a zero maximum sets no
// limit.
LogicalSize within_limits(LogicalSize size, LogicalSize min, LogicalSize max);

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

// The way back for the answer to one message the page posted: the answer travels as the value
// that the page's postMessage resolves to, without a second script. It sends once at most; one
// destroyed unsent answers nothing, and the page then waits for the answer through
// window.__quilletReceive. Main thread only, like the window the message came from.
class PageReply {
 public:
  // Gives the engine the answer's JSON text, or nothing (nullptr).
  using Send = std::function<void(const std::string* answer)>;

  PageReply() = default;  // a message that cannot be replied to
  explicit PageReply(Send send) : send_(std::move(send)) {}
  PageReply(PageReply&& other) noexcept : send_(std::exchange(other.send_, nullptr)) {}
  PageReply& operator=(PageReply&& other) noexcept {
    if (this != &other) {
      finish(nullptr);
      send_ = std::exchange(other.send_, nullptr);
    }
    return *this;
  }
  ~PageReply() { finish(nullptr); }

  // Whether an answer can still go this way.
  explicit operator bool() const { return static_cast<bool>(send_); }
  // Sends answer, the JSON text of one answer message; false when nothing can go this way.
  bool send(const std::string& answer) {
    if (!send_) return false;
    finish(&answer);
    return true;
  }

 private:
  void finish(const std::string* answer) {
    if (Send send = std::exchange(send_, nullptr)) send(answer);
  }
  Send send_;
};

struct ShellHandlers {
  // A message the page posted through the transport; from_page_origin tells whether the web view
  // showed a document of the page origin when it was posted; reply is the way back for its answer.
  std::function<void(Window&, bool from_page_origin, const std::string& text, PageReply reply)> on_page_message;
  std::function<void(Window&, const WindowEvent&)> on_window_event;
  // A new document of the page took the window's place (first load, reload, reload after a
  // crash): nothing that belonged to the earlier document may reach it.
  std::function<void(Window&)> on_page_loaded;
};

// The platform's loop, windows and tray icons. The public members check once (a label or id
// in use, an unknown id, an invalid address or picture) and hand the rest to the backend's hooks.
class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread: runs task on the main thread, in order, soon.
  void post(std::function<void()> task) { post_task(std::move(task)); }

  // Runs the event loop; calls on_ready once it runs. Returns the exit code when the loop ends:
  // the code given to request_exit, or 0 when the last window has been destroyed.
  int run(const std::function<void()>& on_ready) { return run_loop(on_ready); }
  void request_exit(int code) { end_loop(code); }

  void set_handlers(ShellHandlers handlers) { handlers_ = std::move(handlers); }
  Result<Window*> create_window(const WindowDefinition& definition, const WebContent& content);
  Window* find_window(std::string_view label) { return window_named(label); }
  std::vector<Monitor> monitors() const { return read_monitors(); }

  Result<void> create_tray(const TrayDefinition& definition);
  bool has_tray(std::string_view id) const { return tray_status(id).has_value(); }
  // Whether a tray on the desktop shows the icon with this id, so that the user can reach the
  // program through it; false when there is no such icon.
  bool tray_shown(std::string_view id) const { return tray_status(id).value_or(false); }
  Result<void> set_tray_icon(std::string_view id, const RgbaImage& icon);
  void remove_tray(std::string_view id);

 protected:
  Shell() = default;

  // What a backend reports, passed on to the handlers that are set.
  void report_page_message(Window& window, bool from_page_origin, const std::string& text, PageReply reply);
  void report_window_event(Window& window, WindowEvent::Kind kind);
  void report_page_loaded(Window& window);

  // The hooks of a backend, called with arguments already checked.
  virtual void post_task(std::function<void()> task) = 0;
  virtual int run_loop(const std::function<void()>& on_ready) = 0;
  virtual void end_loop(int code) = 0;
  virtual Result<Window*> open_window(const WindowDefinition& definition, const WebContent& content) = 0;
  virtual Window* window_named(std::string_view label) = 0;
  virtual std::vector<Monitor> read_monitors() const = 0;
  virtual Result<void> open_tray(const TrayDefinition& definition) = 0;
  // Whether the tray icon with this id is shown, or std::nullopt when there is none.
  virtual std::optional<bool> tray_status(std::string_view id) const = 0;
  virtual Result<void> change_tray_icon(std::string_view id, const RgbaImage& icon) = 0;
  virtual void close_tray(std::string_view id) = 0;

 private:
  ShellHandlers handlers_;
};

// An address "scheme://authority/rest" cut where its path, query or fragment begins: for
// "quillet://localhost/a?b" the scheme "quillet", the authority "localhost" and the rest "/a?b".
// std::nullopt when the address holds no "://"; scheme or authority may be empty.
struct UrlParts {
  std::string_view scheme;
  std::string_view authority;
  std::string_view rest;
};
std::optional<UrlParts> split_url(std::string_view url);

// The prefix of every address under the page's origin: "quillet://localhost/" for
// "quillet://localhost/index.html"; empty when the address has no "scheme://host".
std::string origin_prefix(std::string_view url);

}  // namespace quillet::shell
