// The in-memory shell held to the contract of the real shells (tests/shell_contract.h).
#include <gtest/gtest.h>

#include "shell/testing/testing_shell.h"
#include "tests/shell_contract.h"

namespace quillet::shell {
namespace {

// The checks of a closed window run from the Destroyed handler. closed_checked proves that handler
// really ran, since a close that never delivers Destroyed would otherwise pass without checking
// anything.
TEST(InMemoryShell, KeepsTheShellContract) {
  testing::TestingShell shell;
  bool closed_checked = false;
  ShellHandlers handlers;
  handlers.on_window_event = [&](Window& window, const WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::Destroyed) return;
    contract::check_closed(window);
    closed_checked = true;
  };
  shell.set_handlers(std::move(handlers));
  auto window = shell.create_window(contract::card_definition(), {});
  ASSERT_TRUE(window.has_value()) << window.error();
  // The in-memory shell applies each request before answering, so the waiting function evaluates
  // the condition just once.
  contract::run_steps(**window, [](const std::function<bool()>& condition) { return condition(); });

  ASSERT_TRUE((*window)->close());
  // pump runs the pending events, which delivers Destroyed. After that, the label main no longer
  // finds a window.
  shell.pump();
  EXPECT_TRUE(closed_checked);
  EXPECT_EQ(shell.find_window("main"), nullptr);
}

// A repeated window label or tray id is refused with an error naming it, and setting the icon of
// an unknown tray fails the same way.
TEST(InMemoryShell, RefusesALabelOrTrayIdInUse) {
  testing::TestingShell shell;
  ASSERT_TRUE(shell.create_window(contract::card_definition(), {}));
  EXPECT_EQ(shell.create_window(contract::card_definition(), {}).error(),
            "a window with the label `main` already exists");
  ASSERT_TRUE(shell.create_tray({.id = "main-tray"}));
  EXPECT_EQ(shell.create_tray({.id = "main-tray"}).error(), "a tray icon with the id `main-tray` already exists");
  EXPECT_EQ(shell.set_tray_icon("nowhere", RgbaImage{std::vector<uint8_t>(4, 255), 1, 1}).error(),
            "no tray icon with the id `nowhere`");
}

// Scheme and authority are kept, including user info and port. Path, query and fragment are
// dropped, and the result ends in one slash. A missing host or scheme gives an empty answer.
TEST(OriginPrefix, KeepsSchemeAndAuthorityOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"quillet://localhost/index.html", "quillet://localhost/"},
      {"quillet://localhost", "quillet://localhost/"},
      {"https://a.example:8443?q=1", "https://a.example:8443/"},
      {"https://a.example#top", "https://a.example/"},
      {"https://user@a.example/x", "https://user@a.example/"},
      {"quillet:///index.html", ""},  // no host
      {"://localhost/", ""},          // no scheme
      {"about:blank", ""},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(origin_prefix(url), expected) << url;
}

}  // namespace
}  // namespace quillet::shell
