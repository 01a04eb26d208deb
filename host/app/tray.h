#pragma once
// The tray icon "main-tray" and its menu: the way back to the card window when it is hidden,
// minimized or off the taskbar. The maker links are not opened here; they go to the page as
// "open-url" events and the page opens them.
//
// Threads: everything here runs on the main thread; the handlers are called by the shell's
// event loop.

#include <expected>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "config/config.h"
#include "shell/shell.h"
#include "app/app_control.h"

namespace quillet {

// Shows and focuses the card unless the user is looking at it (visible, not minimized and
// focused), in which case it hides it. Bringing it forward releases its always-on-bottom
// pinning. Every failed window question or operation is passed over; no card, nothing done.
void toggle_card(shell::Shell& shell);

// The tray: identifier, the default window icon, the seven menu items, the menu on the right
// button only, and handlers that act on the card, emit events through bridge and quit through
// control. All four references must outlive the tray.
shell::TrayDefinition make_tray_definition(shell::Shell& shell, const AppConfig& config, Bridge& bridge,
                                           AppControl& control);

// Creates the tray; an error (for example no default window icon) must stop start-up.
std::expected<void, std::string> setup_tray(shell::Shell& shell, const AppConfig& config, Bridge& bridge,
                                            AppControl& control);

}  // namespace quillet
