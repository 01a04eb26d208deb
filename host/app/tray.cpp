/*
 * Builds the tray icon and routes its menu choices and double clicks to the card window, the page
 * and the exit request. make_tray_definition stores lambdas that hold shell, config.links, bridge
 * and control by reference; the shell's event loop later calls them, and they forward to
 * on_menu_item or toggle_card. The settings and link items never open anything here: they emit
 * bridge events for the page. setup_tray refuses to create the tray when the default icon has no
 * pixels.
 */
#include "app/tray.h"

namespace quillet {
namespace {

// Shows, unminimizes and focuses the card; every step is asked even when one fails.
void bring_forward(shell::Window& card) {
  (void)card.show();
  (void)card.unminimize();
  (void)card.set_focus();
}

// Compares id exactly against the seven ids listed in make_tray_definition, so renaming one there
// must be mirrored here; an unknown id does nothing.
void on_menu_item(shell::Shell& shell, const MakerLinks& links, Bridge& bridge, AppControl& control,
                  const std::string& id) {
  if (id == "show") {
    toggle_card(shell);
  } else if (id == "settings") {
    // Without a card window only the event is sent.
    if (shell::Window* card = shell.find_window(kCardWindowLabel)) bring_forward(*card);
    bridge.emit("show-settings", "");
  } else if (id == "feedback") {
    bridge.emit("open-url", links.feedback);
  } else if (id == "bug") {
    bridge.emit("open-url", links.bug_report);
  } else if (id == "forum") {
    bridge.emit("open-url", links.forum);
  } else if (id == "shop") {
    bridge.emit("open-url", links.shop);
  } else if (id == "quit") {
    control.request_exit(0);
  }
}

}  // namespace

void toggle_card(shell::Shell& shell) {
  shell::Window* card = shell.find_window(kCardWindowLabel);
  if (card == nullptr) return;
  // If the state query fails there is no value, so the card is brought forward rather than hidden.
  const auto state = card->state(shell::kNoStateParts);
  // All three must hold to hide: a visible, unminimized card sitting behind another window is not
  // focused, so it is brought forward instead.
  if (state && state->focused && state->visible && !state->minimized) {
    (void)card->hide();
    return;
  }
  (void)card->set_always_on_bottom(false);
  bring_forward(*card);
}

shell::TrayDefinition make_tray_definition(shell::Shell& shell, const AppConfig& config, Bridge& bridge,
                                           AppControl& control) {
  return {
      .id = std::string(kTrayId),
      .icon = config.default_window_icon,
      .menu = {{"show", "Show / Hide"},
               {"settings", "Settings"},
               {"feedback", "Send Feedback"},
               {"bug", "Report Bug"},
               {"forum", "Join Forum"},
               {"shop", "Shop"},
               {"quit", "Quit"}},
      .menu_on_left_click = false,
      .on_menu_item = [&shell, &links = config.links, &bridge, &control](
                          const std::string& id) { on_menu_item(shell, links, bridge, control, id); },
      .on_icon_event =
          [&shell](const shell::TrayIconEvent& event) {
            if (event.kind == shell::TrayIconEvent::Kind::DoubleClick) toggle_card(shell);
          },
  };
}

std::expected<void, std::string> setup_tray(shell::Shell& shell, const AppConfig& config, Bridge& bridge,
                                            AppControl& control) {
  // Checked here because the definition takes this icon; an empty pixel buffer ends with this
  // message and no tray is created.
  if (config.default_window_icon.rgba.empty()) return std::unexpected("the application has no default window icon");
  return shell.create_tray(make_tray_definition(shell, config, bridge, control));
}

}  // namespace quillet
