// Default handlers through a real GIO, called from a worker thread as the services do: the
// desktop's handlers are a recording script in a private XDG folder, set before GIO first reads
// the environment, with a switch of the program's own set as main sets them.
#include "system/default_handler.h"

#include "system/environment.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class DefaultHandler : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "quillet-handler-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const fs::path script = root_ / "record.sh";
    write_file(script, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"${QUILLET_TEST_SWITCH-unset}\" > '" + record().string() + ".part' && mv '" +
                           record().string() + ".part' '" + record().string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file(root_ / "data/applications/quillet-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %u\nNoDisplay=true\nMimeType=x-scheme-handler/quillet-test;application/x-quillet-test;\n");
    write_file(root_ / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/quillet-test=quillet-recorder.desktop\n"
               "application/x-quillet-test=quillet-recorder.desktop\n");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);  // no system-wide handlers
    ::setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("QUILLET_TEST_SWITCH");
    const EnvironmentSwitch switches[] = {{"QUILLET_TEST_SWITCH", "1"}};
    set_program_switches(switches);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  void SetUp() override { fs::remove(record()); }

  static fs::path record() { return root_ / "opened.txt"; }
  // What the recorder was started with, once it has written it (or after five seconds), and
  // the program's switch as the recorder saw it.
  static std::string recorded() {
    for (int i = 0; i < 250 && !fs::exists(record()); ++i) std::this_thread::sleep_for(20ms);
    std::ifstream in(record());
    std::string line, switch_seen;
    std::getline(in, line);
    std::getline(in, switch_seen);
    EXPECT_EQ(switch_seen, "unset") << "the handler got the program's own switch";
    return line;
  }
  // Runs work on a thread of its own, as a service's worker would.
  template <class Work>
  static auto on_worker(Work work) {
    return std::async(std::launch::async, work).get();
  }

  static fs::path root_;
};
fs::path DefaultHandler::root_;

TEST_F(DefaultHandler, StartsTheHandlerOfTheUrisScheme) {
  auto opened = on_worker([] { return open_uri_in_default_handler("quillet-test:hello%20there"); });
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(recorded(), "quillet-test:hello%20there");

  auto unknown = on_worker([] { return open_uri_in_default_handler("quillet-unknown:hello"); });
  ASSERT_FALSE(unknown.has_value());
  EXPECT_FALSE(unknown.error().empty());
}

TEST_F(DefaultHandler, OpensAFileInTheApplicationOfItsTypeOnly) {
  const fs::path file = root_ / "a file.test";
  write_file(file, "contents");
  auto opened = on_worker([&] { return open_file_in_default_application(file, "application/x-quillet-test"); });
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, "Recorder");
  EXPECT_EQ(recorded(), file.string());

  auto none = on_worker([&] { return open_file_in_default_application(file, "application/x-quillet-nothing"); });
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(*none, std::nullopt);
}

}  // namespace
}  // namespace quillet
