/*
 * Drives WindowStateService through a TestingShell and a TestHost that runs main-thread work at
 * once. XDG_CONFIG_HOME points at a fresh temporary folder, so the placement file sits at
 * <temp>/<identifier>/.window-state.json. A typical test seeds the file, starts the store, creates
 * the "main" card and hands it to on_window_created. It then changes the TestingWindow, whose user
 * actions reach the store as window events through the handler installed in SetUp, and finally
 * calls on_exit and reads the file back. The window's recorded operation strings show what a
 * restore did, and parameterised tables cover restores, saves at exit and refused commands.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/resources.h"
#include "config/config.h"
#include "services/window_state/window_state.h"
#include "shell/testing/testing_shell.h"

namespace quillet::window_state {
namespace {

using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::testing::TestingShell;
using shell::testing::TestingWindow;
using testing::ElementsAre;

// The application as the store sees it: the test's thread is the main thread.
class TestHost final : public ServiceHost {
 public:
  // The store's folder under the configuration folder is named after this identifier, which is the
  // path file_ assumes in SetUp.
  explicit TestHost(TestingShell& shell) : shell_(shell) { config_.identifier = "com.corvane.quillet"; }
  const AppConfig& config() const override { return config_; }
  shell::Shell& shell() override { return shell_; }
  ResourceTable& resources() override { return resources_; }
  // Runs the task on the calling thread before returning, so anything the store hands to the main
  // thread is finished when the call that triggered it returns.
  void run_on_main_thread(const std::function<void()>& task) override { task(); }
  void send_to_callback(const Invocation&, int64_t, const Json&) override {}
  void prepare_handover() override {}
  void cancel_handover() override {}
  // Both process-ending calls abort, so any path that reaches them ends the test run instead of
  // passing.
  [[noreturn]] void exit_process(int) override { std::abort(); }
  void exit_normally(int) override { std::abort(); }

 private:
  TestingShell& shell_;
  AppConfig config_;
  ResourceTable resources_;
};

// Fields in order: width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen.
const PlacementRecord kMovedCard{350, 275, 900, 600, 880, 590, false, true, false, false};
// A window without a record is asked how it is, then shown and focused; nothing is changed.
const std::vector<std::string> kFirstStartOperations{"state", "show", "set_focus"};

class PlacementStore : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
    // passed through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    config_home_ = pattern;
    ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    file_ = config_home_ / "com.corvane.quillet" / ".window-state.json";
    // Every event from the shell's windows goes to the store, so user_moves_to and user_resizes_to
    // update the tracked placement as real events would.
    shell_.set_handlers({.on_window_event = [this](shell::Window& window, const shell::WindowEvent& event) {
      store_.on_window_event(window, event);
    }});
  }
  void TearDown() override {
    std::filesystem::remove_all(config_home_);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  void write_file(const std::string& text) {
    std::filesystem::create_directories(file_.parent_path());
    // Binary mode writes the bytes unchanged, so a test can plant exact or malformed text.
    std::ofstream(file_, std::ios::binary) << text;
  }
  void write_records(const PlacementCache& cache) { write_file(serialize_placement_file(cache)); }
  std::string file_text() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  PlacementCache saved_records() const {
    auto read = parse_placement_file(file_text());
    // An unreadable file yields a cache with a single "unreadable" record, so an expectation fails
    // visibly instead of matching an empty cache by chance.
    return read.value_or(PlacementCache{{"unreadable", {}}});
  }

  // Starts the store and creates the card as configured: 350 x 275, frameless, visible,
  // centred on the 1920 x 1080 monitor.
  TestingWindow& start_with_card() {
    // initialize reads the file, so records written before this call are the ones the card is
    // restored from.
    EXPECT_TRUE(store_.initialize(host_).has_value());
    shell::WindowDefinition card;
    card.label = "main";
    card.inner_size = {350, 275};
    card.decorations = false;
    card.visible = true;
    auto* window = static_cast<TestingWindow*>(*shell_.create_window(card, {}));
    // The centred place of 350 x 275 on 1920 x 1080: (1920 - 350) / 2 = 785 and (1080 - 275) / 2 =
    // 402.5, kept as 402.
    window->position = {785, 402};
    // Clearing the list here leaves only the operations the store itself performs in
    // on_window_created.
    window->operations.clear();
    store_.on_window_created(*window);
    return *window;
  }

  // Calls a command on this thread, the main thread, as the bridge does for this service.
  CommandResult call(std::string_view command, Json args) { return *store_.invoke(command, Invocation{"main", std::move(args)}); }

  std::filesystem::path config_home_;
  std::filesystem::path file_;
  TestingShell shell_;
  TestHost host_{shell_};
  // Declared after shell_ and host_, so it is destroyed before the objects it works with.
  WindowStateService store_;
};

TEST_F(PlacementStore, FirstStartKeepsTheConfiguredPlaceAndRecordsIt) {
  TestingWindow& card = start_with_card();
  EXPECT_EQ(card.operations, kFirstStartOperations);
  store_.on_exit();
  // Without a record the store takes the window as it is: the configured size, the centred
  // position, and 0, 0 as the previous position, since nothing has moved yet.
  EXPECT_EQ(saved_records(), (PlacementCache{{"main", {350, 275, 785, 402, 0, 0, false, true, false, false}}}));
}

TEST_F(PlacementStore, ADefaultRecordCountsAsNone) {
  // An all-default record is handled like a missing one, so the card is not shrunk to zero or
  // moved to the origin.
  write_records({{"main", PlacementRecord{}}});
  TestingWindow& card = start_with_card();
  EXPECT_EQ(card.operations, kFirstStartOperations);
  store_.on_exit();
  EXPECT_EQ(saved_records().at("main"), (PlacementRecord{350, 275, 785, 402, 0, 0, false, true, false, false}));
}

struct RestoreCase {
  std::string what;
  PlacementRecord record;
  std::vector<std::string> operations;
};

class PlacementStoreRestores : public PlacementStore, public testing::WithParamInterface<RestoreCase> {};

TEST_P(PlacementStoreRestores, TheSavedRecord) {
  write_records({{"main", GetParam().record}});
  TestingWindow& card = start_with_card();
  EXPECT_EQ(card.operations, GetParam().operations);
}

// Restore order: decorations, size, position, maximize, full-screen, then show and focus, but only
// for a visible card. The position is set only if the window would touch a monitor: at -300, -200
// the far corner is at 50, 75, which is on screen, while x = 5000 is off screen. 2147483000 +
// 2147484396 = 4294967396, which wraps to 100 in 32 bits and must not count as on screen. A
// maximized record goes to prev_x, prev_y before maximizing, and a zero size is skipped.
INSTANTIATE_TEST_SUITE_P(
    Records, PlacementStoreRestores,
    testing::Values(
        RestoreCase{"moved card",
                    kMovedCard,
                    {"set_decorations:false", "set_inner_size:Physical 350x275", "set_outer_position:Physical 900,600",
                     "set_fullscreen:false", "show", "set_focus"}},
        RestoreCase{"only the far corner on the monitor",
                    {350, 275, -300, -200, 0, 0, false, true, false, false},
                    {"set_decorations:false", "set_inner_size:Physical 350x275",
                     "set_outer_position:Physical -300,-200", "set_fullscreen:false", "show", "set_focus"}},
        RestoreCase{"off every monitor: size only",
                    {350, 275, 5000, 600, 880, 590, false, true, false, false},
                    {"set_decorations:false", "set_inner_size:Physical 350x275", "set_fullscreen:false", "show",
                     "set_focus"}},
        RestoreCase{"far off with a size that wraps around in 32 bits",
                    {2147484396u, 100, 2147483000, 100, 0, 0, false, true, false, false},
                    {"set_decorations:false", "set_inner_size:Physical 2147484396x100", "set_fullscreen:false",
                     "show", "set_focus"}},
        RestoreCase{"maximized: placed where it was before, then maximized",
                    {350, 275, 0, 0, 880, 590, true, true, false, false},
                    {"set_decorations:false", "set_inner_size:Physical 350x275", "set_outer_position:Physical 880,590",
                     "maximize", "set_fullscreen:false", "show", "set_focus"}},
        RestoreCase{"never normal, so no size: the size stays",
                    {0, 0, 0, 0, 880, 590, true, true, false, false},
                    {"set_decorations:false", "set_outer_position:Physical 880,590", "maximize",
                     "set_fullscreen:false", "show", "set_focus"}},
        RestoreCase{"not visible: neither shown nor hidden",
                    {350, 275, 900, 600, 880, 590, false, false, true, true},
                    {"set_decorations:true", "set_inner_size:Physical 350x275", "set_outer_position:Physical 900,600",
                     "set_fullscreen:true"}}),
    [](const auto& param_info) {
      std::string name;
      for (char c : param_info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(PlacementStore, AFailingWindowOperationEndsTheRestoreButTheCardStillGetsARecord) {
  write_records({{"main", kMovedCard}});
  ASSERT_TRUE(store_.initialize(host_).has_value());
  shell::WindowDefinition card;
  card.label = "main";
  auto* window = static_cast<TestingWindow*>(*shell_.create_window(card, {}));
  // Makes set_outer_position fail, so the restore stops there and the full-screen, show and focus
  // steps never run.
  window->failures["set_outer_position"] = "the window is gone";
  store_.on_window_created(*window);
  EXPECT_THAT(window->operations, ElementsAre("set_decorations:false", "set_inner_size:Physical 350x275",
                                              "set_outer_position:Physical 900,600"));
  // Operations done before the failure are not undone, so the size set just before it stays on the
  // window.
  EXPECT_EQ(window->inner, (PhysicalSize{350, 275}));
}

TEST_F(PlacementStore, TracksMovesAndResizesOfTheNormalWindowOnly) {
  TestingWindow& card = start_with_card();
  card.user_moves_to({880, 590});
  // Two moves make 880, 590 the previous position and 900, 600 the current one.
  card.user_moves_to({900, 600});
  card.user_resizes_to({400, 300});
  // Events while maximized or minimized are not tracked, so the 1920 x 1040 size, the -32000
  // position and the 160 x 28 size never reach the record.
  card.maximized = true;
  card.user_resizes_to({1920, 1040});
  card.maximized = false;
  card.minimized = true;
  card.user_moves_to({-32000, -32000});
  card.user_resizes_to({160, 28});
  card.minimized = false;
  shell_.destroy_window("main");  // closed without a close request: the tracked values count
  store_.on_exit();
  // Only the last normal size, 400 x 300, and the last two normal positions are kept.
  EXPECT_EQ(saved_records().at("main"), (PlacementRecord{400, 300, 900, 600, 880, 590, false, true, false, false}));
}

struct ExitCase {
  std::string what;
  std::function<void(TestingWindow&)> at_exit;
  PlacementRecord saved;
};

class PlacementStoreSavesAtExit : public PlacementStore, public testing::WithParamInterface<ExitCase> {};

TEST_P(PlacementStoreSavesAtExit, TheLiveWindow) {
  write_records({{"main", kMovedCard}});
  TestingWindow& card = start_with_card();
  // at_exit changes fields directly without events, so the saved record shows what on_exit reads
  // from the live window.
  GetParam().at_exit(card);
  store_.on_exit();
  EXPECT_EQ(saved_records().at("main"), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    States, PlacementStoreSavesAtExit,
    testing::Values(
        ExitCase{"minimized keeps the earlier geometry",
                 [](TestingWindow& card) {
                   // When the window is minimized at exit, its geometry is ignored and the
                   // restored kMovedCard values are written unchanged.
                   card.minimized = true;
                   card.position = {-32000, -32000};
                   card.inner = {160, 28};
                 },
                 kMovedCard},
        ExitCase{"maximized keeps the earlier geometry",
                 [](TestingWindow& card) {
                   // When the window is maximized at exit, only the flag is taken; size and
                   // position remain those of the normal window.
                   card.maximized = true;
                   card.position = {0, 0};
                   card.inner = {1920, 1040};
                 },
                 {350, 275, 900, 600, 880, 590, true, true, false, false}},
        ExitCase{"zero width is not stored, the position is",
                 [](TestingWindow& card) {
                   // A zero width is rejected as a size, so both 350 and 275 stay, but the
                   // position 10, 20 is still taken.
                   card.inner = {0, 275};
                   card.position = {10, 20};
                 },
                 {350, 275, 10, 20, 880, 590, false, true, false, false}},
        ExitCase{"hidden, decorated and full-screen are stored",
                 [](TestingWindow& card) {
                   // Visibility, decorations and full-screen are copied from the window whatever
                   // their values.
                   card.visible = false;
                   card.decorated = true;
                   card.fullscreen = true;
                 },
                 {350, 275, 900, 600, 880, 590, false, false, true, true}}),
    [](const auto& param_info) {
      std::string name;
      for (char c : param_info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(PlacementStore, ACloseRequestCapturesTheWindowBeforeItGoes) {
  TestingWindow& card = start_with_card();
  card.position = {12, 34};  // moved without a notification
  // The close request lets the store read the window before it is destroyed, so 12, 34 is recorded
  // although no move event reported it.
  ASSERT_TRUE(card.close().has_value());
  // pump carries out the queued close; only after this is the window gone.
  shell_.pump();
  ASSERT_EQ(shell_.find_window("main"), nullptr);
  store_.on_exit();
  EXPECT_EQ(saved_records().at("main"), (PlacementRecord{350, 275, 12, 34, 0, 0, false, true, false, false}));
}

TEST_F(PlacementStore, AFileWithOneBadRecordIsIgnoredAndOverwrittenAtExit) {
  // "other" is good and "main" has a negative width: neither survives.
  write_file(R"({"other": {"width": 350, "height": 275, "x": 900, "y": 600, "prev_x": 880, "prev_y": 590,
                           "maximized": false, "visible": true, "decorated": false, "fullscreen": false},
                 "main": {"width": -1, "height": 275, "x": 900, "y": 600, "prev_x": 880, "prev_y": 590,
                          "maximized": false, "visible": true, "decorated": false, "fullscreen": false}})");
  // One bad record rejects the whole file, so the card starts as on a first start, and "other" is
  // lost when on_exit rewrites the file.
  TestingWindow& card = start_with_card();
  EXPECT_EQ(card.operations, kFirstStartOperations);
  store_.on_exit();
  EXPECT_EQ(saved_records(), (PlacementCache{{"main", {350, 275, 785, 402, 0, 0, false, true, false, false}}}));
}

TEST_F(PlacementStore, RecordsOfWindowsThatAreNotOpenAreKeptAsTheyWere) {
  PlacementRecord other{200, 100, 5, 6, 7, 8, false, true, true, false};
  write_records({{"main", kMovedCard}, {"other", other}});
  start_with_card();
  store_.on_exit();
  // Records for windows that were never opened are written back exactly as read.
  EXPECT_EQ(saved_records(), (PlacementCache{{"main", kMovedCard}, {"other", other}}));
}

TEST_F(PlacementStore, CommandsSaveAndRestoreWithTheFlagsGiven) {
  TestingWindow& card = start_with_card();
  // The answer is the bare file name, not the full path.
  EXPECT_EQ(call("filename", Json::object()), Json(".window-state.json"));

  card.position = {100, 200};
  card.inner = {500, 400};
  // Flags 2 saves only the position, so the stored size stays 350 x 275 although the window is now
  // 500 x 400.
  EXPECT_EQ(call("save_window_state", {{"flags", 2}}), Json(nullptr));
  EXPECT_EQ(saved_records().at("main"), (PlacementRecord{350, 275, 100, 200, 0, 0, false, true, false, false}));

  card.position = {0, 0};
  card.operations.clear();
  // Restoring with the same flag sets only the position, moving the card from 0, 0 back to 100,
  // 200.
  EXPECT_EQ(call("restore_state", {{"label", "main"}, {"flags", 2}}), Json(nullptr));
  EXPECT_THAT(card.operations, ElementsAre("set_outer_position:Physical 100,200"));
}

struct RefusedCall {
  std::string command;
  Json args;
  std::string error;
};

class PlacementStoreRefuses : public PlacementStore, public testing::WithParamInterface<RefusedCall> {};

TEST_P(PlacementStoreRefuses, AndChangesNothing) {
  write_records({{"main", kMovedCard}});
  TestingWindow& card = start_with_card();
  card.operations.clear();
  // The file text is captured so the test can show that a refused command writes nothing.
  std::string before = file_text();
  auto answer = call(GetParam().command, GetParam().args);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), GetParam().error);
  EXPECT_THAT(card.operations, ElementsAre());
  EXPECT_EQ(file_text(), before);
}

// Flags above 63 fail the flag check, and an unknown label is reported by name. A missing,
// negative, oversized or wrongly typed argument fails decoding, with a message naming the
// argument, the command and the cause.
INSTANTIATE_TEST_SUITE_P(
    Calls, PlacementStoreRefuses,
    testing::Values(
        RefusedCall{"save_window_state", {{"flags", 64}}, "Invalid state flags bits: 64"},
        RefusedCall{"save_window_state", {{"flags", 4294967295u}}, "Invalid state flags bits: 4294967295"},
        RefusedCall{"restore_state", {{"label", "main"}, {"flags", 127}}, "Invalid state flags bits: 127"},
        RefusedCall{"restore_state", {{"label", "other"}, {"flags", 63}}, "Couldn't find window with label: other"},
        RefusedCall{"save_window_state", Json::object(),
                    "invalid args `flags` for command `save_window_state`: missing field `flags`"},
        RefusedCall{"save_window_state", {{"flags", -1}},
                    "invalid args `flags` for command `save_window_state`: invalid value: integer `-1`, expected u32"},
        RefusedCall{"save_window_state", {{"flags", 4294967296u}},
                    "invalid args `flags` for command `save_window_state`: invalid value: integer `4294967296`, "
                    "expected u32"},
        RefusedCall{"restore_state", {{"label", 5}, {"flags", 63}},
                    "invalid args `label` for command `restore_state`: invalid type: integer `5`, expected a string"}));

TEST_F(PlacementStore, WithoutAConfigurationFolderStartsEmptyAndSavesFail) {
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // HOME is saved so it can be put back, because TearDown only unsets XDG_CONFIG_HOME.
  std::string saved_home = home ? home : "";
  ::unsetenv("HOME");
  // Even without a configuration folder, initialize succeeds and the card opens normally.
  start_with_card();
  auto answer = call("save_window_state", {{"flags", 63}});
  // HOME is restored before the assertions, because a failing ASSERT returns from the test and
  // would skip the restore.
  if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error(), testing::HasSubstr("configuration folder"));
}

}  // namespace
}  // namespace quillet::window_state
