/*
 * Tests the host's own page commands: set_tray_icon, repin_window, tray_shown and relaunch_app.
 * Each runs through HostCommands::handle against a TestingShell that holds one card window and a
 * tray called "main-tray". handle returns an empty result for any name it does not own, so the
 * Bridge can pass that call on. The tests check argument validation errors, refusals injected into
 * the shell, the window or tray being gone, and one call made through the Bridge. Through every
 * failure the tray's picture must stay as it was.
 */
#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "config/config.h"
#include "shell/testing/testing_shell.h"
#include "app/host_commands.h"
#include "app/tray.h"

namespace quillet {
namespace {

using shell::testing::TestingShell;
using shell::testing::TestingWindow;

// Thrown by FakeControl::relaunch so that a [[noreturn]] relaunch ends the call, and EXPECT_THROW
// can see it, without leaving the test process.
struct Relaunched {};

// Stands in for the process controls: exit codes are recorded instead of acted on, and relaunch
// throws Relaunched.
class FakeControl final : public AppControl {
 public:
  void request_exit(int code) override { exits.push_back(code); }
  [[noreturn]] void relaunch() override { throw Relaunched{}; }
  std::vector<int> exits;
};

// Builds a JSON array of `count` copies of `value`. Callers pass the number of channel bytes, not
// pixels, so a 64 x 64 picture takes pixels(16384).
Json pixels(size_t count, Json value = 200) { return Json(std::vector<Json>(count, value)); }

class HostCommandsTest : public ::testing::Test {
 protected:
  // The members are built in declaration order: shell, config, card, control, then commands. So
  // the shell exists before the window and tray are created here, and commands binds to a finished
  // shell and control.
  HostCommandsTest() : config(make_app_config()) {
    card = static_cast<TestingWindow*>(*shell.create_window(config.window, {}));
    shell::TrayDefinition tray;
    tray.id = "main-tray";
    // The tray starts with the config's default window icon; its width of 32 is what the refusal
    // test expects to survive.
    tray.icon = config.default_window_icon;
    EXPECT_TRUE(shell.create_tray(tray));
  }

  // Flags a name that HostCommands did not claim, then returns an error result so the calling test
  // carries on and reports its own checks.
  CommandResult run(std::string_view command, const Json& args) {
    auto result = commands.handle(command, Invocation{"main", args});
    EXPECT_TRUE(result) << command << " is one of the host's commands";
    return result ? *result : CommandResult(std::unexpected("not handled"));
  }

  TestingShell shell;
  AppConfig config;
  TestingWindow* card = nullptr;
  FakeControl control;
  HostCommands commands{shell, control};
};

TEST_F(HostCommandsTest, SetTrayIconReplacesThePictureOnlyWithAFittingOne) {
  struct Case {
    Json args;
    std::string error;  // empty: accepted, the tray shows the new picture
  };
  // Each case traces one check. 16383 is not a multiple of 4. 16380 / 4 = 4095 pixels is short of
  // 64 * 64 = 4096. 256 and -1 fall outside u8. 4294967296 (2^32) is one past u32's range. A
  // missing height or a wrong type is reported with the field's name. Only the last case is
  // accepted.
  const Case cases[] = {
      {{{"rgba", pixels(16383)}, {"width", 64}, {"height", 64}},
       "The length of the `rgba` argument (16383) is not divisible by 4"},
      {{{"rgba", pixels(16380)}, {"width", 64}, {"height", 64}},
       "The image of 64 x 64 pixels needs 4096 pixels, but 4095 were supplied"},
      {{{"rgba", pixels(16384, 256)}, {"width", 64}, {"height", 64}},
       "invalid args `rgba` for command `set_tray_icon`: invalid value: integer `256`, expected u8"},
      {{{"rgba", pixels(16384, -1)}, {"width", 64}, {"height", 64}},
       "invalid args `rgba` for command `set_tray_icon`: invalid value: integer `-1`, expected u8"},
      {{{"rgba", pixels(16384, "a")}, {"width", 64}, {"height", 64}},
       "invalid args `rgba` for command `set_tray_icon`: invalid type: string \"a\", expected u8"},
      {{{"rgba", pixels(16384)}, {"width", "64"}, {"height", 64}},
       "invalid args `width` for command `set_tray_icon`: invalid type: string \"64\", expected u32"},
      {{{"rgba", "oops"}, {"width", "64"}, {"height", 64}},
       "invalid args `rgba` for command `set_tray_icon`: invalid type: string \"oops\", expected a sequence of u8"},
      {{{"rgba", pixels(16384)}, {"width", 64}, {"height", 4294967296}},
       "invalid args `height` for command `set_tray_icon`: invalid value: integer `4294967296`, expected u32"},
      {{{"rgba", pixels(16384)}, {"width", 64}},
       "invalid args `height` for command `set_tray_icon`: missing field `height`"},
      {{{"rgba", pixels(16384)}, {"width", 64}, {"height", 64}}, ""},
  };
  for (const Case& c : cases) {
    // Taken afresh each round so that a refused case is compared with the picture left by the
    // rounds before it.
    const shell::RgbaImage before = *shell.tray_icon;
    CommandResult result = run("set_tray_icon", c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->is_null());
      EXPECT_EQ(shell.tray_icon->width, 64u);
      EXPECT_EQ(shell.tray_icon->rgba, std::vector<uint8_t>(16384, 200));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(shell.tray_icon->rgba, before.rgba) << "the old picture stays";
    }
  }
}

TEST_F(HostCommandsTest, SetTrayIconPassesOnTheSystemsRefusal) {
  // Makes the shell refuse the set_tray_icon operation with this message; the command must pass
  // the message on unchanged.
  shell.failures["set_tray_icon"] = "the icon could not be created";
  CommandResult result = run("set_tray_icon", {{"rgba", pixels(16)}, {"width", 2}, {"height", 2}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the icon could not be created");
  EXPECT_EQ(shell.tray_icon->width, 32u);
}

TEST_F(HostCommandsTest, SetTrayIconWithoutATrayChangesNothing) {
  shell.remove_tray("main-tray");
  // The buffer of 3 values would fail the length check, yet the answer is null with no tray. This
  // shows the tray's absence is checked before the arguments.
  CommandResult result = run("set_tray_icon", {{"rgba", pixels(3)}, {"width", 64}, {"height", 64}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_FALSE(shell.tray_icon);
}

TEST_F(HostCommandsTest, RepinWindowPinsTheCardAgainAndNeverFails) {
  card->focused = false;
  // With the card unfocused, toggle_card brings it forward, which clears always_on_bottom; this
  // gives repin something to restore.
  toggle_card(shell);  // brought forward: unpinned
  ASSERT_FALSE(card->always_on_bottom);
  EXPECT_TRUE(run("repin_window", Json::object())->is_null());
  EXPECT_TRUE(card->always_on_bottom);

  // repin_window still answers null when the system refuses to pin the window, and again after the
  // "main" window is destroyed.
  card->failures["set_always_on_bottom"] = "refused";
  EXPECT_TRUE(run("repin_window", Json::object())->is_null());
  shell.destroy_window("main");
  EXPECT_TRUE(run("repin_window", Json::object())->is_null());
}

TEST_F(HostCommandsTest, TrayShownSaysWhetherATrayShowsTheIcon) {
  // The answer is true only while the shell has a tray host and the tray exists; taking either
  // away gives false.
  EXPECT_EQ(*run("tray_shown", Json::object()), Json(true));
  shell.tray_host = false;
  EXPECT_EQ(*run("tray_shown", Json::object()), Json(false));
  shell.tray_host = true;
  shell.remove_tray("main-tray");
  EXPECT_EQ(*run("tray_shown", Json::object()), Json(false));
}

TEST_F(HostCommandsTest, RelaunchAppRelaunches) { EXPECT_THROW(commands.handle("relaunch_app", {}), Relaunched); }

TEST_F(HostCommandsTest, LeavesOtherNamesToTheBridge) {
  // Names are matched exactly, case included, so a capitalised name, an empty name and a
  // plugin-style name are all left unclaimed.
  for (const char* name : {"Set_tray_icon", "quit", "", "plugin:app|version"}) {
    EXPECT_FALSE(commands.handle(name, {"main", Json::object()})) << name;
  }
}

TEST_F(HostCommandsTest, AreReachedThroughTheBridgeWithoutTheTable) {
  ResourceTable resources;
  // HostCommands is handed to the Bridge as its last argument; the call below reaches it through a
  // page message rather than through handle.
  Bridge bridge(shell, config, *make_permission_set(), resources, {}, commands);
  Json call = {{"id", 1}, {"cmd", "set_tray_icon"}, {"args", {{"rgba", pixels(16384)}, {"width", 64}, {"height", 64}}}};
  bridge.on_page_message(*card, true, call.dump());
  ASSERT_EQ(card->scripts.size(), 1u);
  // The reply reaches the page as exactly one script, carrying the call's id, ok and the command's
  // null value.
  EXPECT_EQ(card->scripts[0], R"(window.__quilletReceive({"id":1,"ok":true,"value":null}))");
  EXPECT_EQ(shell.tray_icon->width, 64u);
}

}  // namespace
}  // namespace quillet
