// The bridge end to end over the in-memory shell: what the page posts, what the page receives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge/bridge.h"
#include "config/config.h"
#include "shell/testing/testing_shell.h"

namespace quillet {
namespace {

using shell::testing::TestingShell;
using shell::testing::TestingWindow;

// A window definition with only a label.
shell::WindowDefinition labelled(const std::string& label) {
  shell::WindowDefinition definition;
  definition.label = label;
  return definition;
}

// A service that answers from a worker thread and records which thread that was.
class FakeOpener final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  // Gives the opener two worker threads of its own, so its calls run off the main thread.
  RunsOn runs_on() const override { return RunsOn::own_workers(2); }
  std::optional<CommandResult> invoke(std::string_view command, const Invocation& call) override {
    // Both counters are atomic because invoke runs on a worker while the test thread reads them.
    thread = std::this_thread::get_id();
    calls.fetch_add(1);
    // Returning nothing means the command is not offered; the dispatch tests show it answered as
    // "not found".
    if (command == "reveal_item_in_dir") return std::nullopt;
    const std::string url = call.args.at("url");
    // The exception's text comes back to the page as the error of the call.
    if (url == "break") throw std::runtime_error("the opener broke");
    // The answer names the calling window so a test can tell which window's call reached the
    // service.
    return Json(url + " opened by " + call.window_label);
  }
  std::atomic<std::thread::id> thread;
  std::atomic<int> calls = 0;
};

class FakeAppCommands final : public CommandHandler {
 public:
  std::optional<CommandResult> handle(std::string_view command, const Invocation& call) override {
    // Only set_tray_icon is claimed; any other name falls through, so "set_tray_icons" is answered
    // as not found.
    if (command != "set_tray_icon") return std::nullopt;
    handled.push_back(call.window_label);
    return Json(nullptr);
  }
  std::vector<std::string> handled;
};

// The answer a script carries, as the page's receive function gets it.
Json received(const std::string& script) {
  const std::string prefix = "window.__quilletReceive(";
  // Parsing the argument as JSON also checks that the answer is valid script text whatever it
  // carries.
  EXPECT_TRUE(script.starts_with(prefix) && script.ends_with(")")) << script;
  return Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
}

class BridgeDispatch : public ::testing::Test {
 protected:
  BridgeDispatch() : config(make_app_config()) {
    // The card is made from the configured window, whose label the tests expect to be "main".
    card = static_cast<TestingWindow*>(*shell.create_window(config.window, {}));
    card->button_pressed = true;  // so that the card can follow the mouse
    // The bridge is built after the card exists and is handed the opener as its only service
    // besides the application command handler.
    bridge = std::make_unique<Bridge>(shell, config, *make_permission_set(), resources,
                                      std::vector<Service*>{&opener}, app_commands);
  }

  // Posts a call from window and waits for its answer.
  Json call(const std::string& command, const Json& args = Json::object(), bool from_page_origin = true,
            TestingWindow* window = nullptr) {
    // Ids start at 1 and grow for each call of the fixture, so an earlier answer can never match a
    // later call.
    window = window ? window : card;
    const int64_t id = ++last_id;
    bridge->on_page_message(*window, from_page_origin, Json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    Json answer;
    // Scans every script on each pump; event scripts carry no "id", read as 0, which no call id
    // equals.
    const bool answered = shell.pump_until([&] {
      for (const std::string& script : window->scripts) {
        if (Json message = received(script); message.value("id", int64_t{0}) == id) answer = message;
      }
      return !answer.is_null();
    });
    EXPECT_TRUE(answered) << command << " was not answered";
    return answer;
  }

  Json value_of(const std::string& command, const Json& args = Json::object()) {
    Json answer = call(command, args);
    // A call that is not answered or not ok fails the test here, and the value is null when the
    // answer has none.
    EXPECT_TRUE(answer.value("ok", false)) << command << ": " << answer.dump();
    return answer.value("value", Json());
  }

  std::string error_of(const std::string& command, const Json& args = Json::object(), bool from_page_origin = true,
                       TestingWindow* window = nullptr) {
    Json answer = call(command, args, from_page_origin, window);
    EXPECT_FALSE(answer.value("ok", true)) << command << ": " << answer.dump();
    // Yields an empty string when the refusal carries no error text.
    return answer.value("error", "");
  }

  // Fields are destroyed in reverse order, so the bridge goes first, before the opener, handler,
  // resources and shell its workers may still reach.
  TestingShell shell;
  AppConfig config;
  TestingWindow* card = nullptr;
  ResourceTable resources;
  FakeOpener opener;
  FakeAppCommands app_commands;
  std::unique_ptr<Bridge> bridge;
  int64_t last_id = 0;
};

TEST_F(BridgeDispatch, RefusesWhatThePermissionSetDoesNotGrant) {
  // A second window whose label the permission set does not grant.
  TestingWindow& other = *static_cast<TestingWindow*>(*shell.create_window(labelled("other"), {}));
  struct Case {
    std::string command;
    TestingWindow* window;
    bool from_page_origin;
  };
  // Each case is refused for one reason: a command the table does not grant, a window other than
  // main, or a message not from the page's origin. Even plugin:app|version, granted to main, is
  // refused from the other window or from another origin.
  const Case cases[] = {
      {"plugin:window|show", card, true},
      {"plugin:window|set_title", card, true},
      {"plugin:window|set_decorations", card, true},
      {"plugin:window|set_always_on_top", card, true},
      {"plugin:opener|open_path", card, true},
      {"plugin:app|version", &other, true},
      {"plugin:app|version", card, false},
      {"plugin:opener|open_url", card, false},
      {"set_tray_icon", card, false},
  };
  for (const Case& c : cases) {
    // Arguments that would be valid are given, so the refusal comes from the permissions and not
    // from the arguments.
    EXPECT_EQ(error_of(c.command, {{"label", "main"}, {"value", "x"}}, c.from_page_origin, c.window),
              "Command " + c.command + " not allowed by ACL")
        << c.command;
  }
  // Refused window commands must leave no trace among the card's operations, and refused service
  // or application commands must reach neither handler.
  for (const std::string& operation : card->operations) {
    EXPECT_FALSE(operation.starts_with("show") || operation.starts_with("set_decorations")) << operation;
  }
  EXPECT_EQ(opener.calls, 0);
  EXPECT_TRUE(app_commands.handled.empty());
}

TEST_F(BridgeDispatch, SendsApplicationCommandsToTheHandlerWithoutTheTable) {
  EXPECT_TRUE(value_of("set_tray_icon").is_null());
  // The handler receives the label of the window that called.
  EXPECT_EQ(app_commands.handled, std::vector<std::string>{"main"});
  EXPECT_EQ(error_of("set_tray_icons"), "Command set_tray_icons not found");
}

TEST_F(BridgeDispatch, AnswersAllowedCommandsThatNothingOffersAsNotFound) {
  // plugin:menu|new is granted but no service answers to menu; the opener declines
  // reveal_item_in_dir by returning nothing.
  EXPECT_EQ(error_of("plugin:menu|new"), "Command plugin:menu|new not found");
  EXPECT_EQ(error_of("plugin:opener|reveal_item_in_dir"), "Command plugin:opener|reveal_item_in_dir not found");
}

TEST_F(BridgeDispatch, RunsServiceCommandsOnAWorkerAndAnswersThroughThePostedTask) {
  // Posted straight to the bridge, without the fixture's call helper, so the moment of the answer
  // can be checked.
  bridge->on_page_message(*card, true,
                          R"({"id": 100, "cmd": "plugin:opener|open_url", "args": {"url": "https://a.example"}})");
  // The answer is posted to the main thread: none can have arrived before the posted tasks run.
  EXPECT_TRUE(card->scripts.empty());
  ASSERT_TRUE(shell.pump_until([&] { return !card->scripts.empty(); }));
  EXPECT_EQ(received(card->scripts[0]),
            (Json{{"id", 100}, {"ok", true}, {"value", "https://a.example opened by main"}}));
  // The service ran on a thread other than the test's main thread.
  EXPECT_NE(opener.thread.load(), std::this_thread::get_id());

  EXPECT_EQ(error_of("plugin:opener|open_url", {{"url", "break"}}), "the opener broke")
      << "a service that throws must not take the worker down";
  // A call after the throwing one is still served and answered.
  EXPECT_EQ(value_of("plugin:opener|open_url", {{"url", "mailto:x@y"}}), "mailto:x@y opened by main");
}

// A service whose commands work on windows, as the placement store's do.
class MainThreadPlacements final : public Service {
 public:
  std::string_view name() const override { return "window-state"; }
  // Asks for the main thread, so the answer is written while on_page_message is still running.
  RunsOn runs_on() const override { return RunsOn::main_thread(); }
  std::optional<CommandResult> invoke(std::string_view, const Invocation&) override {
    thread = std::this_thread::get_id();
    return Json("saved");
  }
  // Plain rather than atomic: only the main thread writes it.
  std::thread::id thread;
};

TEST_F(BridgeDispatch, RunsAMainThreadServiceThereAndAnswersAtOnce) {
  MainThreadPlacements placements;
  // Assigning a new bridge destroys the fixture's first one.
  bridge = std::make_unique<Bridge>(shell, config, *make_permission_set(), resources,
                                    std::vector<Service*>{&opener, &placements}, app_commands);
  bridge->on_page_message(*card, true, R"({"id": 1, "cmd": "plugin:window-state|save_window_state", "args": {"flags": 63}})");
  // Nothing pumped: no worker and no posted task came in between.
  ASSERT_EQ(card->scripts.size(), 1u);
  EXPECT_EQ(received(card->scripts[0]), (Json{{"id", 1}, {"ok", true}, {"value", "saved"}}));
  EXPECT_EQ(placements.thread, std::this_thread::get_id());
}

TEST_F(BridgeDispatch, RunsWindowCommands) {
  // With scale 1.5, a logical 320 x 288 and a physical 480 x 432 are the same inner size, and
  // frame_extra {2, 30} makes the outer size 482 x 462.
  card->scale = 1.5;
  card->frame_extra = {2, 30};
  struct Case {
    std::string command;
    Json args;
    Json answer;
    std::string operation;  // the last thing the window was asked
  };
  // Queries leave "state" as the last operation. Toggling maximize twice maximizes and then
  // restores, and is_minimized answers true after the minimize before it. The icon's eight bytes
  // are two pixels, matching 2 x 1.
  const Case cases[] = {
      {"set_effects", {{"value", nullptr}}, nullptr, "set_effects:null"},
      {"set_effects", {{"value", {{"effects", {"mica"}}}}}, nullptr, "set_effects:mica"},
      {"set_effects", {{"value", {{"effects", {"acrylic"}}, {"state", "active"}, {"radius", 8}}}}, nullptr,
       "set_effects:acrylic"},
      {"set_always_on_bottom", {{"value", false}}, nullptr, "set_always_on_bottom:false"},
      {"set_skip_taskbar", {{"value", true}}, nullptr, "set_skip_taskbar:true"},
      {"set_size", {{"value", {{"Logical", {{"width", 320}, {"height", 288}}}}}}, nullptr,
       "set_inner_size:Logical 320x288"},
      {"set_size", {{"value", {{"Physical", {{"width", 480}, {"height", 432}}}}}}, nullptr,
       "set_inner_size:Physical 480x432"},
      {"set_position", {{"value", {{"Logical", {{"x", 10.4}, {"y", -20}}}}}}, nullptr,
       "set_outer_position:Logical 10,-20"},
      {"set_position", {{"value", {{"Physical", {{"x", -5}, {"y", 7}}}}}}, nullptr,
       "set_outer_position:Physical -5,7"},
      {"scale_factor", Json::object(), 1.5, "state"},
      {"outer_size", Json::object(), {{"width", 482}, {"height", 462}}, "state"},
      {"start_resize_dragging", {{"value", "NorthEast"}}, nullptr, "start_resize_dragging:NorthEast"},
      {"start_dragging", Json::object(), nullptr, "start_dragging"},
      {"internal_toggle_maximize", Json::object(), nullptr, "maximize"},
      {"internal_toggle_maximize", Json::object(), nullptr, "unmaximize"},
      {"minimize", Json::object(), nullptr, "minimize"},
      {"is_minimized", Json::object(), true, "state"},
      {"set_icon", {{"value", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}}}}, nullptr,
       "set_icon:2x1"},
      {"title", Json::object(), "Quillet", "state"},
  };
  for (const Case& c : cases) {
    Json args = c.args;
    // Each case names main explicitly; the last check shows that a call without a label acts on
    // the calling window.
    args["label"] = "main";
    EXPECT_EQ(value_of("plugin:window|" + c.command, args), c.answer) << c.command;
    EXPECT_EQ(card->operations.back(), c.operation) << c.command;
  }
  EXPECT_EQ(value_of("plugin:window|outer_size"), (Json{{"width", 482}, {"height", 462}}))
      << "without a label the command acts on the calling window";
}

TEST_F(BridgeDispatch, RefusesBadWindowArguments) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // Argument errors carry the prefix naming the argument and command, while an unknown handle and
  // an unknown label are reported without it. An icon of 2 x 2 needs 4 pixels, and 4 bytes make
  // only 1.
  const Case cases[] = {
      {"set_effects", {{"value", {{"effects", {{{"effect", "mica"}}}}}}},
       "invalid args `value` for command `set_effects`: `effects`: invalid type: map, expected an effect name"},
      {"set_effects", {{"value", {{"effects", {"glass"}}}}},
       "invalid args `value` for command `set_effects`: `effects`: unknown variant `glass`, expected one of "
       "`appearanceBased`, `light`, `dark`, `mediumLight`, `ultraDark`, `titlebar`, `selection`, `menu`, `popover`, "
       "`sidebar`, `headerView`, `sheet`, `windowBackground`, `hudWindow`, `fullScreenUI`, `tooltip`, "
       "`contentBackground`, `underWindowBackground`, `underPageBackground`, `mica`, `micaDark`, `micaLight`, "
       "`tabbed`, `tabbedDark`, `tabbedLight`, `blur`, `acrylic`"},
      {"set_always_on_bottom", Json::object(),
       "invalid args `value` for command `set_always_on_bottom`: missing field `value`"},
      {"set_size", {{"value", {{"Logical", {{"width", 320}}}}}},
       "invalid args `value` for command `set_size`: missing field `height`"},
      {"set_size", {{"value", {{"Physical", {{"width", -1}, {"height", 2}}}}}},
       "invalid args `value` for command `set_size`: `width`: invalid value: integer `-1`, expected u32"},
      {"set_position", {{"value", {{"Screen", {{"x", 1}, {"y", 2}}}}}},
       "invalid args `value` for command `set_position`: unknown variant `Screen`, expected one of `Logical`, "
       "`Physical`"},
      {"start_resize_dragging", {{"value", "Up"}},
       "invalid args `value` for command `start_resize_dragging`: unknown variant `Up`, expected one of `East`, "
       "`North`, `NorthEast`, `NorthWest`, `South`, `SouthEast`, `SouthWest`, `West`"},
      {"set_icon", {{"value", "/usr/share/icons/x.png"}},
       "invalid args `value` for command `set_icon`: expected RGBA image data, found a file path"},
      {"set_icon", {{"value", {1, 2, 3, 4}}},
       "invalid args `value` for command `set_icon`: expected RGBA image data, found raw bytes"},
      {"set_icon", {{"value", 99}}, "no image with handle 99"},
      {"set_icon", {{"value", {{"rgba", {1, 2, 3, 4}}, {"width", 2}, {"height", 2}}}},
       "invalid args `value` for command `set_icon`: The image of 2 x 2 pixels needs 4 pixels, but 1 were supplied"},
      {"minimize", {{"label", "ghost"}}, "Couldn't find window with label: ghost"},
      {"minimize", {{"label", 7}},
       "invalid args `label` for command `minimize`: invalid type: integer `7`, expected a string"},
      {"theme", Json::object(), "theme is not supported on this platform"},
  };
  for (const Case& c : cases) {
    // Each refusal must leave the count of window operations unchanged: nothing reached the
    // window.
    const size_t operations_before = card->operations.size();
    EXPECT_EQ(error_of("plugin:window|" + c.command, c.args), c.error) << c.command;
    EXPECT_EQ(card->operations.size(), operations_before) << c.command << " must not reach the window";
  }
}

TEST_F(BridgeDispatch, ReportsTheWindowsOwnFailure) {
  // The testing window fails the named operation with this text, which the page receives
  // unchanged.
  card->failures["set_skip_taskbar"] = "the window manager refused";
  EXPECT_EQ(error_of("plugin:window|set_skip_taskbar", {{"value", true}}), "the window manager refused");
}

TEST_F(BridgeDispatch, ClosingTheWindowAnswersBeforeItGoes) {
  // The close is answered first; the window is gone only after one more pump, so the answer could
  // still reach it.
  EXPECT_TRUE(value_of("plugin:window|close", {{"label", "main"}}).is_null());
  shell.pump();
  EXPECT_EQ(shell.find_window("main"), nullptr);
}

TEST_F(BridgeDispatch, KeepsImagesUnderHandlesUntilClosed) {
  // Creates an image and returns an unsigned handle that later calls can name as rid or as an icon
  // value.
  const Json handle =
      value_of("plugin:image|new", {{"rgba", Json::array({9, 9, 9, 255})}, {"width", 1}, {"height", 1}});
  ASSERT_TRUE(handle.is_number_unsigned());
  EXPECT_EQ(value_of("plugin:image|size", {{"rid", handle}}), (Json{{"width", 1}, {"height", 1}}));
  EXPECT_EQ(value_of("plugin:image|rgba", {{"rid", handle}}), Json::array({9, 9, 9, 255}));
  EXPECT_TRUE(value_of("plugin:window|set_icon", {{"label", "main"}, {"value", handle}}).is_null());
  EXPECT_EQ(card->operations.back(), "set_icon:1x1");

  // After the handle is closed it works neither as an icon nor as a resource to close again.
  EXPECT_TRUE(value_of("plugin:resources|close", {{"rid", handle}}).is_null());
  EXPECT_EQ(error_of("plugin:window|set_icon", {{"value", handle}}), "no image with handle " + handle.dump());
  EXPECT_EQ(error_of("plugin:resources|close", {{"rid", handle}}), "no resource with handle " + handle.dump());
}

TEST_F(BridgeDispatch, RefusesBadImages) {
  // The rejections are a map in place of a byte list, 256 beyond a byte, three bytes that do not
  // divide into RGBA pixels, and a missing height; the messages name the command as `new`.
  const std::pair<Json, std::string> cases[] = {
      {{{"rgba", {{"0", 1}, {"1", 2}}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid type: map, expected a sequence of u8"},
      {{{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"},
      {{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       "The length of the `rgba` argument (3) is not divisible by 4"},
      {{{"rgba", {1, 2, 3, 4}}, {"width", 1}}, "invalid args `height` for command `new`: missing field `height`"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(error_of("plugin:image|new", args), error);
}

TEST_F(BridgeDispatch, AnswersTheApplicationsIdentity) {
  // The version, name and identifier come from the configuration make_app_config builds.
  EXPECT_EQ(value_of("plugin:app|version"), "6.0.0");
  EXPECT_EQ(value_of("plugin:app|shell_version"), "6.0.0");
  EXPECT_EQ(value_of("plugin:app|name"), "Quillet");
  EXPECT_EQ(value_of("plugin:app|identifier"), "com.corvane.quillet");
  EXPECT_EQ(error_of("plugin:app|bundle_type"), "bundle_type is not supported on this platform");
}

TEST_F(BridgeDispatch, AnswersMalformedMessagesWhenItCan) {
  // Text that is not JSON, a message without id and a negative id are dropped without an answer.
  bridge->on_page_message(*card, true, "not json");
  bridge->on_page_message(*card, true, R"({"cmd": "plugin:app|version"})");
  bridge->on_page_message(*card, true, R"({"id": -3, "cmd": "plugin:app|version"})");
  EXPECT_TRUE(card->scripts.empty()) << "without an id there is no one to answer";

  // With a usable id, a bad cmd or args is answered as an error under that id.
  bridge->on_page_message(*card, true, R"({"id": 5, "cmd": 12})");
  bridge->on_page_message(*card, true, R"({"id": 6, "cmd": "plugin:app|version", "args": [1]})");
  ASSERT_EQ(card->scripts.size(), 2u);
  EXPECT_EQ(received(card->scripts[0]),
            (Json{{"id", 5}, {"ok", false}, {"error", "invalid bridge message: `cmd` must be a command name"}}));
  EXPECT_EQ(received(card->scripts[1]),
            (Json{{"id", 6}, {"ok", false}, {"error", "invalid bridge message: `args` must be an object"}}));
}

TEST_F(BridgeDispatch, KeepsAnswersValidScriptWhateverTheText) {
  // Text that would end the call early if it were pasted in unquoted, and bytes that are not UTF-8.
  bridge->on_page_message(*card, true, R"({"id": 1, "cmd": "nope\")</script>\u2028"})");
  // The 0xff byte makes the text invalid UTF-8, so it is not JSON and gets no answer.
  bridge->on_page_message(*card, true, "{\"id\": 2, \"cmd\": \"bad\xff\"}");
  ASSERT_EQ(card->scripts.size(), 1u) << "text that is not UTF-8 is not JSON and is dropped";
  EXPECT_EQ(received(card->scripts[0])["error"], "Command nope\")</script>\u2028 not found");
}

// Builds listen arguments; the target defaults to kind Any.
Json listen_args(const std::string& event, int64_t handler, Json target = {{"kind", "Any"}}) {
  return {{"event", event}, {"target", std::move(target)}, {"handler", handler}};
}

// A service whose calls wait until the test lets them go, as update checks against a stalled
// server do.
class StalledUpdater final : public Service {
 public:
  std::string_view name() const override { return "updater"; }
  // Four workers, so four calls can stall at once while a fifth waits in the queue.
  RunsOn runs_on() const override { return RunsOn::own_workers(4); }
  std::optional<CommandResult> invoke(std::string_view, const Invocation&) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // Each call counts itself as waiting and then blocks until release; released_ is never reset,
    // so later calls pass straight through.
    changed_.wait(lock, [this] { return released_; });
    ++returned_;
    return Json(nullptr);
  }
  int returned() {
    std::lock_guard lock(mutex_);
    return returned_;
  }
  bool wait_for_calls(int count) {
    std::unique_lock lock(mutex_);
    // Waits up to five seconds for count calls to be blocked, returning false on timeout.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int returned_ = 0;
  bool released_ = false;
};

// Lets the stalled calls go and ends the bridge before the updater they call goes away.
struct ReleaseAtEnd {
  StalledUpdater& updater;
  std::unique_ptr<Bridge>& bridge;
  // The release must come first: the blocked workers have to return before resetting the bridge
  // can stop them. Declared after the updater, this object is destroyed first, so the bridge is
  // gone before the updater it calls.
  ~ReleaseAtEnd() {
    updater.release();
    bridge.reset();
  }
};

TEST_F(BridgeDispatch, CallsThatStallInOneServiceHoldBackNoOtherService) {
  StalledUpdater updater;
  bridge = std::make_unique<Bridge>(shell, config, *make_permission_set(), resources,
                                    std::vector<Service*>{&opener, &updater}, app_commands);
  // The fifth check is still queued when the test ends: the bridge's workers must run it
  // and stop before the updater they call goes away.
  ReleaseAtEnd release{updater, bridge};
  // Five checks against four workers: four stall and the fifth waits.
  for (int id = 101; id <= 105; ++id) {
    bridge->on_page_message(*card, true, Json{{"id", id}, {"cmd", "plugin:updater|check"}}.dump());
  }
  ASSERT_TRUE(updater.wait_for_calls(4));

  const auto asked = std::chrono::steady_clock::now();
  // The opener has its own workers, so it is answered while every updater worker is stalled.
  EXPECT_EQ(value_of("plugin:opener|open_url", {{"url", "https://a.example"}}), "https://a.example opened by main");
  const auto waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked);
  // Records how long the answer took, for the test report only.
  RecordProperty("answered_while_stalled_ms", std::to_string(waited.count()));
}

TEST_F(BridgeDispatch, ANewDocumentGetsNothingOwedToTheOneBefore) {
  StalledUpdater updater;
  bridge = std::make_unique<Bridge>(shell, config, *make_permission_set(), resources,
                                    std::vector<Service*>{&opener, &updater}, app_commands);
  value_of("plugin:event|listen", listen_args("open-url", 1));
  // A call of the first document, stalled while a new one loads.
  bridge->on_page_message(*card, true, R"({"id": 40, "cmd": "plugin:updater|check"})");
  ASSERT_TRUE(updater.wait_for_calls(1));

  bridge->on_page_loaded(*card);
  card->scripts.clear();
  updater.release();
  // Waits until the stalled call has returned, so its answer has been produced before the checks
  // below.
  ASSERT_TRUE(shell.pump_until([&] { return updater.returned() == 1; }));
  // The listener of the earlier document must not hear this.
  bridge->emit("open-url", "https://forum.quillet.example/");
  // The new document's own call 40 is answered; the earlier document's never is.
  bridge->on_page_message(*card, true, R"({"id": 40, "cmd": "plugin:app|version"})");
  // Pumps for 300 ms with a condition that never holds, giving any late answer or event time to
  // arrive.
  shell.pump_until([] { return false; }, std::chrono::milliseconds(300));
  // Only the new document's own call 40 is answered; it is not taken for the earlier call still
  // owed under the same id.
  ASSERT_EQ(card->scripts.size(), 1u) << card->scripts.back();
  EXPECT_EQ(received(card->scripts[0]), (Json{{"id", 40}, {"ok", true}, {"value", "6.0.0"}}));
}

TEST_F(BridgeDispatch, WindowCommandsWaitInOrderUntilTheWindowManagerHasCarriedOutTheEarlierOnes) {
  // While unsettled, window commands wait; other commands are answered at once.
  card->unsettled = true;
  bridge->on_page_message(*card, true, R"({"id": 1, "cmd": "plugin:window|outer_size", "args": {}})");
  bridge->on_page_message(*card, true, R"({"id": 2, "cmd": "plugin:window|scale_factor", "args": {}})");
  bridge->on_page_message(*card, true, R"({"id": 3, "cmd": "plugin:app|version"})");
  ASSERT_EQ(card->scripts.size(), 1u) << "only the call that is not a window command is answered";
  card->inner = {250, 250};  // what the window manager applied
  // Settling runs the waiting window commands in the order they came, and outer_size reports the
  // size the window manager applied.
  card->settle_now();
  ASSERT_EQ(card->scripts.size(), 3u);
  EXPECT_EQ(received(card->scripts[1]), (Json{{"id", 1}, {"ok", true}, {"value", {{"width", 250}, {"height", 250}}}}));
  EXPECT_EQ(received(card->scripts[2]).value("id", 0), 2);

  // A call that waited while a new document replaced the one that asked is not answered.
  card->unsettled = true;
  // Waits while a new document replaces the one that asked, and is dropped when the window
  // settles.
  bridge->on_page_message(*card, true, R"({"id": 4, "cmd": "plugin:window|outer_size", "args": {}})");
  bridge->on_page_loaded(*card);
  card->settle_now();
  EXPECT_EQ(card->scripts.size(), 3u);
}

// A download that reports progress to the page's channel, as the updater's does, through
// whatever thread the test gives it.
class ProgressReporter final : public Service {
 public:
  std::string_view name() const override { return "updater"; }
  RunsOn runs_on() const override { return RunsOn::own_workers(1); }
  std::optional<CommandResult> invoke(std::string_view, const Invocation& call) override {
    // Kept under a lock because invoke runs on a worker; the test reads made only after the call
    // is answered.
    std::lock_guard lock(mutex);
    made = call;
    return Json(nullptr);
  }
  std::mutex mutex;
  std::optional<Invocation> made;
};

TEST_F(BridgeDispatch, ProgressOfACallFromAnEarlierDocumentIsDropped) {
  ProgressReporter download;
  bridge = std::make_unique<Bridge>(shell, config, *make_permission_set(), resources,
                                    std::vector<Service*>{&opener, &download}, app_commands);
  // Asks for progress on callback 40 of the current document.
  call("plugin:updater|download", {{"rid", 1}, {"onEvent", 40}});
  const Invocation first = *download.made;
  const auto progress = [&](const Invocation& of) {
    card->scripts.clear();
    // Sent from another thread and joined, so the script arrives only through the main thread's
    // pump.
    std::thread([&] { bridge->send_to_callback(of.window_label, of.page_load, 40, {{"event", "Progress"}}); }).join();
    shell.pump();
    return card->scripts.size();
  };
  EXPECT_EQ(progress(first), 1u) << "the document that asked gets its progress";

  // A reload: the new document numbers its callbacks from 1 again, and 40 may be anything there.
  bridge->on_page_loaded(*card);
  EXPECT_EQ(progress(first), 0u) << "progress of the earlier document reached the new one";
  call("plugin:updater|download", {{"rid", 1}, {"onEvent", 40}});
  EXPECT_EQ(progress(*download.made), 1u);
}

// What went back through the replies of posted messages, "nothing" for a reply without answer.
struct ReplyLog {
  shell::PageReply reply() {
    // The callback captures this, so the log must outlive the reply; a null answer is recorded as
    // "nothing".
    return shell::PageReply([this](const std::string* answer) { sent.push_back(answer ? *answer : "nothing"); });
  }
  std::vector<std::string> sent;
};

TEST_F(BridgeDispatch, AnswersEachCallOnceThroughItsReplyInsteadOfAScript) {
  struct Case {
    std::string message;
    Json answer;
  };
  // Covers main-thread, worker, handler, throwing and refused calls; each must be answered through
  // its reply.
  const Case cases[] = {
      {R"({"id": 1, "cmd": "plugin:app|version"})", {{"id", 1}, {"ok", true}, {"value", "6.0.0"}}},
      {R"({"id": 2, "cmd": "plugin:window|scale_factor", "args": {"label": "main"}})",
       {{"id", 2}, {"ok", true}, {"value", 1.0}}},
      {R"({"id": 3, "cmd": "set_tray_icon"})", {{"id", 3}, {"ok", true}, {"value", nullptr}}},
      {R"({"id": 4, "cmd": "plugin:opener|open_url", "args": {"url": "https://a.example"}})",
       {{"id", 4}, {"ok", true}, {"value", "https://a.example opened by main"}}},
      {R"({"id": 5, "cmd": "plugin:opener|open_url", "args": {"url": "break"}})",
       {{"id", 5}, {"ok", false}, {"error", "the opener broke"}}},
      {R"({"id": 6, "cmd": "plugin:window|show", "args": {"label": "main"}})",
       {{"id", 6}, {"ok", false}, {"error", "Command plugin:window|show not allowed by ACL"}}},
      {R"({"id": 7, "cmd": 12})",
       {{"id", 7}, {"ok", false}, {"error", "invalid bridge message: `cmd` must be a command name"}}},
  };
  for (const Case& c : cases) {
    ReplyLog replies;
    bridge->on_page_message(*card, true, c.message, replies.reply());
    ASSERT_TRUE(shell.pump_until([&] { return !replies.sent.empty(); })) << c.message;
    // Pumps 20 ms more so that a second reply would show in the count.
    shell.pump_until([] { return false; }, std::chrono::milliseconds(20));
    ASSERT_EQ(replies.sent.size(), 1u) << c.message;
    EXPECT_EQ(Json::parse(replies.sent[0]), c.answer);
  }
  // No call was answered through a script.
  EXPECT_TRUE(card->scripts.empty()) << card->scripts.front();
}

TEST_F(BridgeDispatch, RefusesASecondCallUnderAnIdStillPendingAndAnswersTheFirst) {
  StalledUpdater updater;
  bridge = std::make_unique<Bridge>(shell, config, *make_permission_set(), resources,
                                    std::vector<Service*>{&opener, &updater}, app_commands);
  ReleaseAtEnd release{updater, bridge};
  ReplyLog first, second, script_first;
  bridge->on_page_message(*card, true, R"({"id": 7, "cmd": "plugin:updater|check"})", first.reply());
  ASSERT_TRUE(updater.wait_for_calls(1));
  // Refused at once, before any pump, through the second reply, while the first call stays owed.
  bridge->on_page_message(*card, true, R"({"id": 7, "cmd": "plugin:app|version"})", second.reply());
  const Json refused = {{"id", 7}, {"ok", false}, {"error", "A call with id 7 is still waiting for its answer"}};
  ASSERT_EQ(second.sent.size(), 1u);
  EXPECT_EQ(Json::parse(second.sent[0]), refused);

  // The same through scripts, for a page that posts without replies.
  bridge->on_page_message(*card, true, R"({"id": 8, "cmd": "plugin:updater|check"})");
  ASSERT_TRUE(updater.wait_for_calls(2));
  bridge->on_page_message(*card, true, R"({"id": 8, "cmd": "plugin:app|version"})");
  ASSERT_EQ(card->scripts.size(), 1u);
  EXPECT_EQ(received(card->scripts[0])["error"], "A call with id 8 is still waiting for its answer");

  updater.release();
  ASSERT_TRUE(shell.pump_until([&] { return !first.sent.empty() && card->scripts.size() == 2; }));
  ASSERT_EQ(first.sent.size(), 1u);
  EXPECT_EQ(Json::parse(first.sent[0]), (Json{{"id", 7}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(received(card->scripts[1]), (Json{{"id", 8}, {"ok", true}, {"value", nullptr}}));
  // Waits 50 ms more so that a second answer to the refused call would show.
  shell.pump_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(second.sent.size(), 1u) << "the refused call was answered twice";
}

TEST_F(BridgeDispatch, RepliesWithNothingWhereNoAnswerIsOwedAndKeepsEventsInScripts) {
  ReplyLog replies;
  // Without an id there is no call to answer.
  bridge->on_page_message(*card, true, "not json", replies.reply());
  // A message with nothing to answer still gets its reply, carrying nothing, at once.
  EXPECT_EQ(replies.sent, std::vector<std::string>{"nothing"});

  // A call still running when a new document replaces the page: its reply carries nothing, and
  // its answer goes nowhere.
  bridge->on_page_message(*card, true, R"({"id": 1, "cmd": "plugin:opener|open_url", "args": {"url": "x"}})",
                          replies.reply());
  // The new document makes the running call's answer go nowhere; its reply is closed with nothing.
  bridge->on_page_loaded(*card);
  // Pumps until the opener ran and then 100 ms more, so a late answer would show.
  shell.pump_until([&] { return opener.calls == 1; });
  shell.pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(replies.sent, (std::vector<std::string>{"nothing", "nothing"}));
  EXPECT_TRUE(card->scripts.empty());

  // Events have no message to reply to: they still come as scripts.
  const Json listen = {{"id", 2}, {"cmd", "plugin:event|listen"}, {"args", listen_args("ping", 9)}};
  bridge->on_page_message(*card, true, listen.dump(), replies.reply());
  // The listen call itself is answered through its reply.
  ASSERT_EQ(replies.sent.size(), 3u);
  bridge->emit("ping", 1);
  ASSERT_TRUE(shell.pump_until([&] { return card->scripts.size() == 1; }));
  // The event still comes as a script carrying the listen's callback number.
  EXPECT_EQ(received(card->scripts[0])["callback"], 9);
}

TEST_F(BridgeDispatch, RefusesMessagesTooDeepOrTooLargeBeforeReadingThem) {
  value_of("plugin:event|listen", listen_args("deep", 4));
  card->scripts.clear();
  // Copying or writing a value this deep recursed once per level and overflowed the stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string huge = "\"" + std::string(9 * 1024 * 1024, 'x') + "\"";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id": 1, "cmd": "plugin:event|emit", "args": {"event": "deep", "payload": )" + deep + "}}",
       "invalid bridge message: the JSON text is nested deeper than 64 levels"},
      {R"({"id": 2, "cmd": "plugin:event|emit", "args": {"event": "deep", "payload": )" + huge + "}}",
       "invalid bridge message: the JSON text is larger than 8388608 bytes"},
  };
  // The id is still recovered from the refused texts, so each refusal is answered under its id.
  for (const Case& c : cases) bridge->on_page_message(*card, true, c.text);
  // A bare deep array has no id and gets no answer.
  bridge->on_page_message(*card, true, deep);
  ASSERT_EQ(card->scripts.size(), std::size(cases)) << "only the refusals are answered; nothing was emitted";
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The answers come in order, with ids 1 and 2.
    EXPECT_EQ(received(card->scripts[i]), (Json{{"id", i + 1}, {"ok", false}, {"error", cases[i].error}}));
  }
}

TEST_F(BridgeDispatch, DeliversHostEventsToTheirListeners) {
  // Each listen answers with an event id, which comes back in each event and serves for unlisten.
  const Json open_url = value_of("plugin:event|listen", listen_args("open-url", 12));
  const Json settings = value_of("plugin:event|listen", listen_args("show-settings", 13));
  ASSERT_NE(open_url, settings);
  card->scripts.clear();

  bridge->emit("open-url", "https://forum.quillet.example/");
  bridge->emit("show-settings", "");
  // An event without listeners sends nothing; emitting on the main thread delivers without a pump.
  bridge->emit("nobody-listens", 1);
  ASSERT_EQ(card->scripts.size(), 2u);
  EXPECT_EQ(received(card->scripts[0]),
            (Json{{"callback", 12},
                  {"payload",
                   {{"event", "open-url"}, {"id", open_url}, {"payload", "https://forum.quillet.example/"}}}}));
  EXPECT_EQ(received(card->scripts[1]),
            (Json{{"callback", 13}, {"payload", {{"event", "show-settings"}, {"id", settings}, {"payload", ""}}}}));

  // After unlisten by event name and event id, the listener hears nothing more.
  EXPECT_TRUE(value_of("plugin:event|unlisten", {{"event", "open-url"}, {"eventId", open_url}}).is_null());
  card->scripts.clear();
  bridge->emit("open-url", "https://quillet.example/");
  EXPECT_TRUE(card->scripts.empty());
}

TEST_F(BridgeDispatch, ReplacesTheListenersOfAnEarlierLoadOfThePage) {
  // The page's start-up listens; a reload runs it again with the same callback numbers.
  for (int load = 0; load < 2; ++load) {
    // The second round reuses callback numbers 1 and 2, replacing the first round's listeners
    // instead of adding to them.
    value_of("plugin:event|listen", listen_args("show-settings", 1));
    value_of("plugin:event|listen", listen_args("open-url", 2));
  }
  // A reloaded page that listens in another order gives the numbers to other functions.
  value_of("plugin:event|listen", listen_args("open-url", 1));
  card->scripts.clear();

  bridge->emit("open-url", "https://quillet.example/");
  bridge->emit("show-settings", "");
  ASSERT_EQ(card->scripts.size(), 2u) << "each event reaches each callback once";
  EXPECT_EQ(received(card->scripts[0])["callback"], 2);
  EXPECT_EQ(received(card->scripts[1])["callback"], 1);
  EXPECT_EQ(received(card->scripts[1])["payload"]["event"], "open-url");
}

TEST_F(BridgeDispatch, CarriesEventsFromOtherThreadsToTheMainThread) {
  value_of("plugin:event|listen", listen_args("show-settings", 3));
  card->scripts.clear();
  // From another thread nothing is delivered until the main thread pumps. Page load 0 is accepted
  // here, where on_page_loaded was never called.
  std::thread([&] {
    bridge->emit("show-settings", "");
    bridge->send_to_callback("main", 0, 40, {{"event", "Finished"}});
  }).join();
  EXPECT_TRUE(card->scripts.empty());
  shell.pump();
  ASSERT_EQ(card->scripts.size(), 2u);
  EXPECT_EQ(received(card->scripts[0])["callback"], 3);
  EXPECT_EQ(received(card->scripts[1]), (Json{{"callback", 40}, {"payload", {{"event", "Finished"}}}}));
}

TEST_F(BridgeDispatch, EmitsEventsOfThePageToEveryoneOrToOneLabel) {
  TestingWindow& other = *static_cast<TestingWindow*>(*shell.create_window(labelled("main-2"), {}));
  value_of("plugin:event|listen", listen_args("note", 1));
  // The listen from main-2 is refused, so callback 2 never hears anything.
  ASSERT_TRUE(call("plugin:event|listen", listen_args("note", 2), true, &other)["ok"] == false)
      << "the table grants window main only";
  // A listener of main that wants only what is sent to main-2.
  value_of("plugin:event|listen", listen_args("note", 3, {{"kind", "Window"}, {"label", "main-2"}}));

  // The callbacks that hear the page's emission.
  auto heard = [&](const std::string& command, const Json& args) {
    card->scripts.clear();
    value_of(command, args);
    std::vector<int> callbacks;
    for (const std::string& script : card->scripts) {
      if (Json message = received(script); message.contains("callback")) callbacks.push_back(message["callback"]);
    }
    return callbacks;
  };
  // emit reaches callback 1, listening for any target, and callback 3, listening for main-2. A
  // Window target for main reaches only 1; AnyLabel main-2 reaches only 3.
  EXPECT_EQ(heard("plugin:event|emit", {{"event", "note"}, {"payload", {{"n", 1}}}}), (std::vector<int>{1, 3}));
  EXPECT_EQ(heard("plugin:event|emit_to", {{"event", "note"}, {"target", {{"kind", "Window"}, {"label", "main"}}}}),
            (std::vector<int>{1}));
  EXPECT_EQ(heard("plugin:event|emit_to", {{"event", "note"}, {"target", {{"kind", "AnyLabel"}, {"label", "main-2"}}}}),
            (std::vector<int>{3}));
  EXPECT_EQ(heard("plugin:event|emit_to", {{"event", "note"}, {"target", {{"kind", "Any"}}}}),
            (std::vector<int>{1, 3}));
}

TEST_F(BridgeDispatch, RefusesBadEventNames) {
  const std::string reason = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  // A space, a dot, a non-ASCII letter and an asterisk are refused in both listen and emit.
  for (const char* name : {"open url", "open.url", "café", "a*b"}) {
    EXPECT_EQ(error_of("plugin:event|listen", listen_args(name, 1)),
              "invalid args `event` for command `listen`: " + reason)
        << name;
    EXPECT_EQ(error_of("plugin:event|emit", {{"event", name}}), "invalid args `event` for command `emit`: " + reason);
  }
  // Hyphens, slashes, colons, underscores, digits and capitals are accepted.
  for (const char* name : {"open-url", "a/b:c_d-9", "SHOW"}) {
    EXPECT_TRUE(call("plugin:event|listen", listen_args(name, 1))["ok"]) << name;
  }
  // The handler must be a callback number; a string is refused.
  EXPECT_EQ(error_of("plugin:event|listen", {{"event", "x"}, {"target", {{"kind", "Any"}}}, {"handler", "f"}}),
            "invalid args `handler` for command `listen`: invalid type: string \"f\", expected a callback number");
}

TEST_F(BridgeDispatch, EmbedsTheBridgeScriptsInOrder) {
  const char* names[] = {"core.js", "autostart.js", "opener.js", "updater.js", "window-state.js", "drag-region.js",
                         "link-click.js"};
  // The scripts must match the files in the directory QUILLET_BRIDGE_SCRIPTS_DIR names, in this
  // order and byte for byte; binary mode keeps line endings as they are.
  const std::vector<std::string> scripts = Bridge::init_scripts();
  ASSERT_EQ(scripts.size(), std::size(names));
  for (size_t i = 0; i < scripts.size(); ++i) {
    std::ifstream file(std::string(QUILLET_BRIDGE_SCRIPTS_DIR) + "/" + names[i], std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(scripts[i], content.str()) << names[i];
  }
}

}  // namespace
}  // namespace quillet
