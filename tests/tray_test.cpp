/*
 * Tests the tray from app/tray.h against the in-memory shell. setup_tray creates one tray whose
 * menu and icon callbacks act on the card window or send host events to the page through the
 * Bridge. The fixture opens the card from the config, sets up the tray, and has the page listen
 * for show-settings and open-url through bridge messages. It then clears what the card recorded,
 * so each test sees only its own effects. events() turns the scripts run in the card back into
 * event and payload pairs, and changes() drops state queries so that only changes are compared.
 */
#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "config/config.h"
#include "shell/testing/testing_shell.h"
#include "app/tray.h"

namespace quillet {
namespace {

using shell::TrayIconEvent;
using shell::testing::TestingShell;
using shell::testing::TestingWindow;

// A window definition with only a label.
shell::WindowDefinition labelled(const std::string& label) {
  shell::WindowDefinition definition;
  // Every other field keeps its default.
  definition.label = label;
  return definition;
}

class FakeControl final : public AppControl {
 public:
  void request_exit(int code) override { exits.push_back(code); }
  // relaunch aborts the process, so any tray path that calls it ends the whole run.
  [[noreturn]] void relaunch() override { std::abort(); }
  std::vector<int> exits;
};

class NoCommands final : public CommandHandler {
 public:
  // Declines every command passed to it.
  std::optional<CommandResult> handle(std::string_view, const Invocation&) override { return std::nullopt; }
};

// The window's changes, without its questions.
std::vector<std::string> changes(const TestingWindow& window) {
  std::vector<std::string> result;
  for (const std::string& operation : window.operations) {
    if (operation != "state") result.push_back(operation);
  }
  return result;
}

class Tray : public ::testing::Test {
 protected:
  Tray() : config(make_app_config()) {
    // create_window answers a pointer to the shell's Window, cast here to reach the recorded
    // operations, scripts and settable state of the testing window.
    card = static_cast<TestingWindow*>(*shell.create_window(config.window, {}));
    EXPECT_TRUE(setup_tray(shell, config, bridge, control));
    // The page listens for the two host events, as it does at start.
    for (const auto& [event, callback] : {std::pair{"show-settings", 1}, std::pair{"open-url", 2}}) {
      // Each listen message uses the same number as its request id and its handler.
      bridge.on_page_message(*card, true,
                             Json{{"id", callback},
                                  {"cmd", "plugin:event|listen"},
                                  {"args", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", callback}}}}
                                 .dump());
    }
    // Drops whatever the listen messages produced, so events() and changes() start empty.
    card->scripts.clear();
    card->operations.clear();
  }

  // The host events the page received, as {event, payload}.
  std::vector<std::pair<std::string, Json>> events() const {
    std::vector<std::pair<std::string, Json>> result;
    const std::string prefix = "window.__quilletReceive(";
    for (const std::string& script : card->scripts) {
      // Each script has the form window.__quilletReceive(<json>). The prefix is 24 characters, so
      // the substring starts at 24 and stops one short of the end, leaving out the closing
      // parenthesis.
      Json message = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
      result.emplace_back(message["payload"]["event"], message["payload"]["payload"]);
    }
    return result;
  }

  TestingShell shell;
  AppConfig config;
  TestingWindow* card = nullptr;
  ResourceTable resources;
  NoCommands no_commands;
  Bridge bridge{shell, config, *make_permission_set(), resources, {}, no_commands};
  FakeControl control;
};

TEST_F(Tray, IsCreatedWithTheDefaultIconAndTheSevenItems) {
  ASSERT_TRUE(shell.tray);
  EXPECT_EQ(shell.tray->id, "main-tray");
  EXPECT_EQ(shell.tray_icon->rgba, config.default_window_icon.rgba);
  // A left click does not open the menu.
  EXPECT_FALSE(shell.tray->menu_on_left_click);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"show", "Show / Hide"}, {"settings", "Settings"}, {"feedback", "Send Feedback"}, {"bug", "Report Bug"},
      {"forum", "Join Forum"}, {"shop", "Shop"},         {"quit", "Quit"}};
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : shell.tray->menu) items.emplace_back(item.id, item.label);
  EXPECT_EQ(items, expected);
}

TEST(TraySetup, FailsWithoutAnIconOrWhenTheSystemRefuses) {
  TestingShell shell;
  AppConfig config = make_app_config();
  ResourceTable resources;
  NoCommands commands;
  FakeControl control;
  Bridge bridge(shell, config, *make_permission_set(), resources, {}, commands);

  shell.failures["create_tray"] = "no status notifier";
  // A failure injected for create_tray is passed through with its text unchanged.
  EXPECT_EQ(setup_tray(shell, config, bridge, control).error(), "no status notifier");
  config.default_window_icon = {};
  // The first failure is still injected, yet the missing icon is what gets reported.
  EXPECT_EQ(setup_tray(shell, config, bridge, control).error(), "the application has no default window icon");
}

// Show hides the card only when it is visible, not minimized and focused, as far as the cases
// show. Otherwise it clears always-on-bottom, shows, unminimizes and focuses, in that order. Each
// step is tried even when earlier ones are refused, and a refused state query counts as not being
// looked at.
TEST_F(Tray, CardToggleHidesOnlyTheCardTheUserIsLookingAt) {
  struct Case {
    const char* name;
    bool visible, minimized, focused;
    std::vector<std::string> failing;
    std::vector<std::string> changes;
  };
  const std::vector<std::string> forward = {"set_always_on_bottom:false", "show", "unminimize", "set_focus"};
  const Case cases[] = {
      {"visible and focused", true, false, true, {}, {"hide"}},
      {"visible behind other windows", true, false, false, {}, forward},
      {"minimized", true, true, false, {}, forward},
      {"minimized but focused", true, true, true, {}, forward},
      {"hidden", false, false, false, {}, forward},
      {"state unknown", true, false, true, {"state"}, forward},
      {"every step refused", false, false, false, {"set_always_on_bottom", "show", "unminimize", "set_focus"}, forward},
  };
  for (const Case& c : cases) {
    card->visible = c.visible;
    card->minimized = c.minimized;
    card->focused = c.focused;
    // Set each time, so every forward path must be seen clearing it.
    card->always_on_bottom = true;
    card->failures.clear();
    for (const std::string& operation : c.failing) card->failures[operation] = "refused";
    card->operations.clear();
    shell.tray->on_menu_item("show");
    EXPECT_EQ(changes(*card), c.changes) << c.name;
  }
}

TEST_F(Tray, CardToggleAlternatesAndDoesNothingWithoutTheCard) {
  shell.tray->on_menu_item("show");
  EXPECT_FALSE(card->visible);
  shell.tray->on_menu_item("show");
  // The second toggle finds the card hidden and brings it forward, which also clears its pinning.
  EXPECT_TRUE(card->visible && card->focused && !card->always_on_bottom);
  shell.destroy_window("main");
  shell.tray->on_menu_item("show");  // must not touch the destroyed window
}

// Only a double click toggles, with any button. Every other kind of event leaves the card
// untouched.
TEST_F(Tray, ADoubleClickOfAnyButtonTogglesAndNothingElseDoes) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  const std::pair<TrayIconEvent, bool> cases[] = {
      {{Kind::DoubleClick, Button::Left, false}, true},  {{Kind::DoubleClick, Button::Right, false}, true},
      {{Kind::DoubleClick, Button::Middle, false}, true}, {{Kind::Click, Button::Left, true}, false},
      {{Kind::Click, Button::Left, false}, false},       {{Kind::Click, Button::Right, false}, false},
      {{Kind::Enter}, false},                            {{Kind::Move}, false},
      {{Kind::Leave}, false},
  };
  for (const auto& [event, toggles] : cases) {
    // The card starts visible, focused and not minimized, so a toggle shows up as a single hide.
    card->visible = card->focused = true;
    card->minimized = false;
    card->operations.clear();
    shell.tray->on_icon_event(event);
    EXPECT_EQ(changes(*card), toggles ? std::vector<std::string>{"hide"} : std::vector<std::string>{})
        << static_cast<int>(event.kind) << "/" << static_cast<int>(event.button);
  }
}

// Settings runs the forward steps without touching always_on_bottom and goes on past a refused
// show. It then sends show-settings to the page with an empty-string payload.
TEST_F(Tray, SettingsBringsTheCardForwardKeepingItsPinningThenAsksThePage) {
  card->visible = false;
  card->minimized = true;
  card->always_on_bottom = true;
  card->failures["show"] = "refused";
  shell.tray->on_menu_item("settings");
  EXPECT_EQ(changes(*card), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(card->always_on_bottom);
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, Json>>{{"show-settings", ""}}));
}

TEST_F(Tray, SendsTheMakerLinksToThePage) {
  // Each link item sends open-url with its fixed address and never touches the card.
  for (const char* id : {"feedback", "bug", "forum", "shop"}) shell.tray->on_menu_item(id);
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, Json>>{
                          {"open-url", "https://quillet.example/journal-app-feedback"},
                          {"open-url", "https://quillet.example/journal-app-bug"},
                          {"open-url", "https://forum.quillet.example/"},
                          {"open-url", "https://quillet.example/journal-app-shop"},
                      }));
  EXPECT_TRUE(changes(*card).empty());
}

TEST_F(Tray, QuitsWithCodeZeroAndIgnoresUnknownItems) {
  // Item ids are matched exactly, so changes in case or a trailing space fall through as unknown
  // items.
  for (const char* id : {"Quit", "QUIT", "", "show "}) shell.tray->on_menu_item(id);
  EXPECT_TRUE(control.exits.empty());
  EXPECT_TRUE(card->operations.empty());
  shell.tray->on_menu_item("quit");
  EXPECT_EQ(control.exits, std::vector<int>{0});
}

TEST(TraySettings, StillAsksThePageWhenTheCardIsGone) {
  TestingShell shell;
  const AppConfig config = make_app_config();
  ResourceTable resources;
  NoCommands commands;
  FakeControl control;
  // Another window may listen here, so that the event can be seen without the card.
  const PermissionSet permissions({{"plugin:event|listen", *WindowPattern::compile("*")}});
  Bridge bridge(shell, config, permissions, resources, {}, commands);
  // No card is ever created in this test, so settings has no window to bring forward.
  auto& observer = *static_cast<TestingWindow*>(*shell.create_window(labelled("observer"), {}));
  bridge.on_page_message(observer, true,
                         R"({"id": 1, "cmd": "plugin:event|listen",
                             "args": {"event": "show-settings", "target": {"kind": "Any"}, "handler": 5}})");
  ASSERT_TRUE(setup_tray(shell, config, bridge, control));
  observer.scripts.clear();

  shell.tray->on_menu_item("settings");
  ASSERT_EQ(observer.scripts.size(), 1u);
  EXPECT_NE(observer.scripts[0].find(R"("event":"show-settings")"), std::string::npos) << observer.scripts[0];
  // The observer only receives the event and is never brought forward.
  EXPECT_TRUE(observer.operations.empty());
}

}  // namespace
}  // namespace quillet
