/*
 * Holds the platform-independent front of the shell: image, size and URL helpers, and the public
 * Window and Shell methods. These check state or arguments and then hand each call to a hook such
 * as request, set_flag, resize or open_window. Every Window action on a closed window returns the
 * kWindowClosed error without reaching its hook. In that case evaluate_script does nothing and
 * when_settled runs its callback at once. Shell refuses a second window with the same label and a
 * second tray with the same id. The report_ methods forward to a handler only when one is set.
 */
#include "shell/shell.h"

#include <algorithm>
#include <cmath>

namespace quillet::shell {

namespace {

std::unexpected<std::string> window_closed() { return std::unexpected(std::string(kWindowClosed)); }

}  // namespace

std::optional<std::string> image_problem(const RgbaImage& image) {
  // The product is taken in size_t so that it does not wrap in the width's own type.
  const size_t expected = static_cast<size_t>(image.width) * image.height * 4;
  // Valid only when both sides are nonzero and the buffer holds exactly width*height*4 bytes: 2 x
  // 3 needs 24 bytes. Anything else returns text naming both sizes.
  if (image.width != 0 && image.height != 0 && image.rgba.size() == expected) return std::nullopt;
  return "expected " + std::to_string(image.width) + " x " + std::to_string(image.height) + " RGBA pixels (" +
         std::to_string(expected) + " bytes), found " + std::to_string(image.rgba.size()) + " bytes";
}

// lround rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
int round_to_pixels(double value) { return static_cast<int>(std::lround(value)); }

// A max side of 0 or less means no upper bound, and a max below min yields min. With min 200:
// width 900 and max 800 gives 800, max 100 gives 200, max 0 gives 900.
LogicalSize within_limits(LogicalSize size, LogicalSize min, LogicalSize max) {
  const auto bound = [](double value, double low, double high) {
    return round_to_pixels(high > 0 ? std::clamp(value, low, std::max(low, high)) : std::max(value, low));
  };
  return {static_cast<double>(bound(size.width, min.width, max.width)),
          static_cast<double>(bound(size.height, min.height, max.height))};
}

std::optional<UrlParts> split_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const size_t authority_start = scheme_end + 3;
  const size_t rest_start = std::min(url.find_first_of("/?#", authority_start), url.size());
  return UrlParts{url.substr(0, scheme_end), url.substr(authority_start, rest_start - authority_start),
                  url.substr(rest_start)};
}

std::string origin_prefix(std::string_view url) {
  const std::optional<UrlParts> parts = split_url(url);
  if (!parts || parts->scheme.empty() || parts->authority.empty()) return {};
  return std::string(url.substr(0, parts->scheme.size() + 3 + parts->authority.size())) + "/";
}

Result<WindowState> Window::state(StateParts parts) const {
  if (closed_) return window_closed();
  return read_state(parts);
}

// Each action maps to a single Request value, passed to the request hook only while the window is
// open.
Result<void> Window::show() { return closed_ ? window_closed() : request(Request::Show); }
Result<void> Window::hide() { return closed_ ? window_closed() : request(Request::Hide); }
Result<void> Window::minimize() { return closed_ ? window_closed() : request(Request::Minimize); }
Result<void> Window::unminimize() { return closed_ ? window_closed() : request(Request::Unminimize); }
Result<void> Window::maximize() { return closed_ ? window_closed() : request(Request::Maximize); }
Result<void> Window::unmaximize() { return closed_ ? window_closed() : request(Request::Unmaximize); }
Result<void> Window::set_focus() { return closed_ ? window_closed() : request(Request::Focus); }
Result<void> Window::close() { return closed_ ? window_closed() : request(Request::Close); }

Result<void> Window::set_fullscreen(bool fullscreen) {
  return closed_ ? window_closed() : set_flag(Flag::Fullscreen, fullscreen);
}
Result<void> Window::set_decorations(bool decorated) {
  return closed_ ? window_closed() : set_flag(Flag::Decorations, decorated);
}
Result<void> Window::set_always_on_bottom(bool on_bottom) {
  return closed_ ? window_closed() : set_flag(Flag::AlwaysOnBottom, on_bottom);
}
Result<void> Window::set_skip_taskbar(bool skip) { return closed_ ? window_closed() : set_flag(Flag::SkipTaskbar, skip); }

Result<void> Window::set_inner_size(PhysicalSize size) { return closed_ ? window_closed() : resize(size); }
Result<void> Window::set_inner_size(LogicalSize size) { return closed_ ? window_closed() : resize(size); }
Result<void> Window::set_outer_position(PhysicalPosition position) {
  return closed_ ? window_closed() : move(position);
}
Result<void> Window::set_outer_position(LogicalPosition position) {
  return closed_ ? window_closed() : move(position);
}

Result<void> Window::set_effects(const std::optional<WindowEffects>& effects) {
  return closed_ ? window_closed() : apply_effects(effects);
}

Result<void> Window::set_icon(const RgbaImage& icon) {
  if (closed_) return window_closed();
  // The icon is validated here, so apply_icon only ever sees a buffer of the right size.
  if (auto problem = image_problem(icon)) return std::unexpected("invalid icon: " + *problem);
  return apply_icon(icon);
}

Result<void> Window::start_dragging() { return closed_ ? window_closed() : begin_drag(std::nullopt); }
Result<void> Window::start_resize_dragging(ResizeEdge edge) { return closed_ ? window_closed() : begin_drag(edge); }

void Window::evaluate_script(const std::string& script) {
  if (!closed_) run_script(script);
}

void Window::when_settled(std::function<void()> then) {
  // Running then at once keeps a caller waiting on it from stalling once the window is closed.
  if (closed_) return then();
  settle(std::move(then));
}

Result<Window*> Shell::create_window(const WindowDefinition& definition, const WebContent& content) {
  // The label is checked before the icon. An empty rgba buffer means no icon and skips the image
  // check.
  if (window_named(definition.label) != nullptr) {
    return std::unexpected("a window with the label `" + definition.label + "` already exists");
  }
  if (!definition.icon.rgba.empty()) {
    if (auto problem = image_problem(definition.icon)) return std::unexpected("invalid icon: " + *problem);
  }
  return open_window(definition, content);
}

Result<void> Shell::create_tray(const TrayDefinition& definition) {
  if (has_tray(definition.id)) return std::unexpected("a tray icon with the id `" + definition.id + "` already exists");
  return open_tray(definition);
}

Result<void> Shell::set_tray_icon(std::string_view id, const RgbaImage& icon) {
  if (!has_tray(id)) return std::unexpected("no tray icon with the id `" + std::string(id) + "`");
  return change_tray_icon(id, icon);
}

void Shell::remove_tray(std::string_view id) {
  // Removing an unknown id does nothing, unlike set_tray_icon, which reports it as an error.
  if (has_tray(id)) close_tray(id);
}

void Shell::report_page_message(Window& window, bool from_page_origin, const std::string& text,
                                PageReply reply) {
  // With no handler set, reply is destroyed here without being called.
  if (handlers_.on_page_message) handlers_.on_page_message(window, from_page_origin, text, std::move(reply));
}

void Shell::report_window_event(Window& window, WindowEvent::Kind kind) {
  if (handlers_.on_window_event) handlers_.on_window_event(window, WindowEvent{kind});
}

void Shell::report_page_loaded(Window& window) {
  if (handlers_.on_page_loaded) handlers_.on_page_loaded(window);
}

}  // namespace quillet::shell
