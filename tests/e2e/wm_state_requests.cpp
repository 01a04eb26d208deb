// Prints every _NET_WM_STATE change a client asks of the window manager, one line each:
// "0x<window> add|remove|toggle <first state> [<second state>]", after a first line "ready".
// Window managers may refuse or rewrite a state; this shows what the client asked for.
// Usage: wm_state_requests (on $DISPLAY, until it is terminated)
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

std::string atom_name(Display* display, long atom) {
  if (atom == 0) return {};
  char* name = XGetAtomName(display, static_cast<Atom>(atom));
  std::string text = name != nullptr ? name : "?";
  if (name != nullptr) XFree(name);
  return text;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  const Atom wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  // Requests to the window manager are sent to the root window for its substructure.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  std::puts("ready");
  std::fflush(stdout);
  static const char* const actions[] = {"remove", "add", "toggle"};
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != wm_state) continue;
    const long* data = event.xclient.data.l;
    std::printf("0x%lx %s %s %s\n", event.xclient.window, data[0] >= 0 && data[0] <= 2 ? actions[data[0]] : "?",
                atom_name(display, data[1]).c_str(), atom_name(display, data[2]).c_str());
    std::fflush(stdout);
  }
}
