#pragma once
// The shell on GTK 3 with WebKitGTK 4.1 web views and a libayatana-appindicator tray icon.
//
// Threads: as shell.h. make_gtk_shell() is called once, on the thread that will run the loop.
//
// What this backend does beyond the interface:
// - While run() runs, SIGTERM and SIGINT end the loop like request_exit(0), so the application's
//   ordinary exit path (exit notification, clean-up) runs when the session or a user stops it.
// - The process's standard output is pointed at standard error: the web views write the page's
//   console to standard output, and this program's console output belongs on standard error.
// - A tray icon's picture is written as a PNG file into a private folder under
//   $XDG_RUNTIME_DIR (a private temporary folder when that is missing), because the indicator
//   publishes pictures by file; the folder is removed with the tray icons and with the shell.
// - On a Wayland display (no X server was reachable) one line on standard error says that the card
//   cannot be placed or kept behind other windows; the windows then refuse those requests.
// - A window asked to skip the taskbar keeps its entry while no tray shows the program's icon
//   (see GtkTray::shown), as nothing else would lead back to it; it leaves the taskbar when a
//   tray host takes the icon, and the indicator's later connection reports are followed too.
// - On Wayland the tray has no fallback icon: GtkStatusIcon needs an X display.
// - A StatusNotifierItem host reports no double clicks. Its secondary activation (a middle click
//   on the icon, the one activation request that reaches an indicator with a menu) is reported
//   as TrayIconEvent{DoubleClick, Middle}; the host opens the menu itself on the other buttons.

#include <memory>
#include <vector>

#include "shell/shell.h"
#include "system/environment.h"

namespace quillet::shell {

// The environment switches this backend and its web engine need, for main to set before anything
// starts GTK (environment.h).
std::vector<EnvironmentSwitch> gtk_shell_switches();

// Fails with the display's message when no display can be opened.
Result<std::unique_ptr<Shell>> make_gtk_shell();

}  // namespace quillet::shell
