/*
 * Tests launch at login: enable writes a desktop entry into the autostart folder under
 * $XDG_CONFIG_HOME, is_enabled reads it back, and disable deletes it. LaunchAtLogin points
 * XDG_CONFIG_HOME at a new temporary folder for each test and removes it afterwards. The cases
 * check the exact file text, that a failed write leaves the old entry intact, how switched-off
 * entries are read, and how the Exec line is quoted, proven by launching the entry through GLib.
 * The last test drives AutostartService's commands, with the started path chosen from the APPIMAGE
 * and APPDIR variables.
 */
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "tests/fixtures/full_disk.h"
#include "services/autostart/autostart.h"

namespace quillet::autostart {
namespace {

class LaunchAtLogin : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX part in place, so it needs the writable buffer of pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-autostart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    config_home_ = pattern;
    ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
    file_ = config_home_ / "autostart" / "Quillet.desktop";
  }
  // Unsetting the variable keeps later tests from writing into a folder that no longer exists.
  void TearDown() override {
    std::filesystem::remove_all(config_home_);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  std::string file_text() const {
    std::ifstream in(file_, std::ios::binary);
    // Reads the whole file as raw bytes. A missing file yields "".
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_entry(const std::string& text) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }

  std::filesystem::path config_home_;
  std::filesystem::path file_;
  LoginEntry entry_{"Quillet", "/usr/bin/quillet", "com.corvane.quillet"};
};

TEST_F(LaunchAtLogin, EnableThenDisableRoundTrip) {
  EXPECT_EQ(is_enabled(entry_), false);
  // The fresh config home has no autostart folder yet. Note that Exec holds the quoted path
  // followed by a space.
  ASSERT_TRUE(enable(entry_).has_value()) << "the autostart folder is missing and must be made";
  EXPECT_EQ(is_enabled(entry_), true);
  EXPECT_EQ(file_text(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Quillet\n"
            "Icon=com.corvane.quillet\n"
            "Exec=\"/usr/bin/quillet\" \n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(enable(entry_).has_value()) << "enabling twice is fine";
  ASSERT_TRUE(disable(entry_).has_value());
  EXPECT_EQ(is_enabled(entry_), false);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(LaunchAtLogin, AFailedEnableLeavesTheEarlierEntryWhole) {
  ASSERT_TRUE(enable(entry_).has_value());
  const std::string earlier = file_text();
  auto enabled =
      test_fixtures::with_full_disk_after(16, [] { return enable(LoginEntry{"Quillet", "/opt/quillet/bin/quillet", "com.corvane.quillet"}); });

  ASSERT_FALSE(enabled.has_value());
  // Failures are reported as the system's message followed by the errno value.
  EXPECT_EQ(enabled.error(), "File too large (os error 27)");
  EXPECT_EQ(file_text(), earlier);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file_.parent_path()), {}), 1) << "a temporary file is left";
  EXPECT_EQ(std::filesystem::status(file_).permissions(), std::filesystem::perms(0644));
}

TEST_F(LaunchAtLogin, DisableWithNothingRegisteredFailsAsTheSystemSays) {
  // Deleting a missing entry is an error, not a success.
  auto disabled = disable(entry_);
  ASSERT_FALSE(disabled.has_value());
  EXPECT_EQ(disabled.error(), "No such file or directory (os error 2)");
}

struct EntryCase {
  std::string what;
  std::string text;
  bool enabled;
};

// Runs each EntryCase in LaunchAtLogin's temporary config home.
class LaunchAtLoginReads : public LaunchAtLogin, public testing::WithParamInterface<EntryCase> {};

TEST_P(LaunchAtLoginReads, TheDesktopsOwnSwitch) {
  write_entry(GetParam().text);
  EXPECT_EQ(is_enabled(entry_), GetParam().enabled);
  // Enabling always switches the entry on again.
  ASSERT_TRUE(enable(entry_).has_value());
  EXPECT_EQ(is_enabled(entry_), true);
}

const std::string kEntryStart = "[Desktop Entry]\nType=Application\nName=Quillet\nExec=\"/usr/bin/quillet\" \n";

// Hidden=true or 1, or the desktop's own switch set to false (spaces around '=' allowed), mean
// off. Only keys in the [Desktop Entry] group count. No Exec, no group or an empty file mean off.
INSTANTIATE_TEST_SUITE_P(
    Entries, LaunchAtLoginReads,
    testing::Values(EntryCase{"hidden", kEntryStart + "Hidden=true\n", false},
                    EntryCase{"gnome switched off", kEntryStart + "X-GNOME-Autostart-enabled=false\n", false},
                    EntryCase{"gnome switched off with spaces", kEntryStart + "X-GNOME-Autostart-enabled = false\n", false},
                    EntryCase{"hidden as 1", kEntryStart + "Hidden=1\n", false},
                    EntryCase{"not hidden", kEntryStart + "Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
                    EntryCase{"no switch at all", kEntryStart, true},
                    EntryCase{"hidden only in another group",
                              kEntryStart + "[Desktop Action extra]\nHidden=true\n", true},
                    EntryCase{"no program to start", "[Desktop Entry]\nType=Application\nName=Quillet\n", false},
                    EntryCase{"not a desktop entry", "Exec=/usr/bin/quillet\n", false},
                    EntryCase{"empty file", "", false}),
    [](const auto& param_info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_'.
      for (char c : param_info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(LaunchAtLogin, AnUnreadableEntryCountsAsAbsent) {
  // Opening the directory as a file fails, and is_enabled reports false rather than an error.
  std::filesystem::create_directories(file_);  // a folder where the file should be
  EXPECT_EQ(is_enabled(entry_), false);
}

// Launches the entry as a desktop does (GLib reads the file and runs the command line) and
// answers the path the started program was given as its own.
std::string launched_program(const std::filesystem::path& desktop_file, const std::filesystem::path& marker) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file.c_str());
  if (!info) return "(GLib could not read the entry)";
  GError* error = nullptr;
  bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  // The GLib error is freed only after its message has been copied out.
  g_object_unref(info);
  if (!launched) {
    std::string message = error->message;
    g_error_free(error);
    return "(not launched: " + message + ")";
  }
  // The program writes one line, ended by a line break, into marker.
  std::string text;
  // Launching returns before the child writes, so the marker is polled every 10 ms, up to 500
  // times (about five seconds), until a full line appears.
  for (int i = 0; i < 500 && !text.ends_with('\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  return text.ends_with('\n') ? text.substr(0, text.size() - 1) : "(not started)";
}

TEST_F(LaunchAtLogin, APathWithSpacesQuotesAndShellCharactersStartsExactlyThatProgram) {
  // Spaces, quotes, '$', backticks and a backslash all have to survive quoting in Exec.
  auto folder = config_home_ / "My \"odd\" $HOME `x` back\\slash";
  std::filesystem::create_directories(folder);
  auto program = folder / "quillet";
  auto marker = config_home_ / "started";
  // The script writes $0, the path it was started by, so the marker shows which program really
  // ran.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" << marker.string() << "'\n";
  ::chmod(program.c_str(), 0755);

  LoginEntry odd{"Quillet", program.string(), "com.corvane.quillet"};
  ASSERT_TRUE(enable(odd).has_value());
  // Each special character carries two escaping layers: one for quoting inside Exec, then one for
  // the entry's value syntax, which doubles every backslash. The backslash itself therefore
  // appears four times.
  EXPECT_NE(file_text().find(R"(/My \\"odd\\" \\$HOME \\`x\\` back\\\\slash/quillet" )" "\n"), std::string::npos)
      << file_text();
  EXPECT_EQ(is_enabled(odd), true);
  // GLib undoes both layers and must start exactly this path.
  EXPECT_EQ(launched_program(file_, marker), program.string());
}

TEST_F(LaunchAtLogin, APercentSignIsNotReadAsAFieldCode) {
  LoginEntry percent{"Quillet", "/opt/100%u/quillet", "com.corvane.quillet"};
  ASSERT_TRUE(enable(percent).has_value());
  // The '%' is doubled so a desktop does not read "%u" as a field code.
  EXPECT_NE(file_text().find("Exec=\"/opt/100%%u/quillet\" \n"), std::string::npos) << file_text();
}

TEST_F(LaunchAtLogin, ALineBreakInThePathCannotAddLinesToTheEntry) {
  LoginEntry sly{"Quillet", "/tmp/x\nHidden=true\n[Other]", "com.corvane.quillet"};
  ASSERT_TRUE(enable(sly).has_value());
  EXPECT_EQ(is_enabled(sly), true);
  // The line breaks are written as "\n" escapes inside the quotes. The file gains no Hidden line
  // or group, and the entry still reads as enabled.
  EXPECT_NE(file_text().find(R"(Exec="/tmp/x\nHidden=true\n[Other]" )" "\n"), std::string::npos) << file_text();
}

TEST(AutostartService, AnswersItsThreeCommandsForTheRunningProgram) {
  // Only config and run_on_main_thread do real work. The others abort, so the test would crash if
  // the service reached them.
  struct Host final : ServiceHost {
    const AppConfig& config() const override { return app_config; }
    shell::Shell& shell() override { std::abort(); }
    ResourceTable& resources() override { std::abort(); }
    void run_on_main_thread(const std::function<void()>& task) override { task(); }
    void send_to_callback(const Invocation&, int64_t, const Json&) override {}
    void prepare_handover() override {}
    void cancel_handover() override {}
    [[noreturn]] void exit_process(int) override { std::abort(); }
    void exit_normally(int) override { std::abort(); }
    AppConfig app_config;
  } host;
  host.app_config.product_name = "Quillet";

  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-autostart-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
  // The real path of the running test binary, to compare with the Exec line.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  struct Case {
    std::string appdir;  // where the AppImage is mounted, as its runtime exports it
    std::string started;
  };
  // An APPDIR equal to this binary's folder means the program runs from the mounted image, so the
  // entry starts the APPIMAGE file. Any other APPDIR leaves the binary's own path.
  const Case cases[] = {
      // This test runs inside the mounted image: the entry starts the image file.
      {executable.parent_path().string(), "/home/someone/Apps/Quillet.AppImage"},
      // Started by another AppImage, which exported its own variables: the entry starts this program.
      {"/tmp/.mount_Other", executable.string()},
  };
  for (const Case& c : cases) {
    ::setenv("APPIMAGE", "/home/someone/Apps/Quillet.AppImage", 1);
    ::setenv("APPDIR", c.appdir.c_str(), 1);
    // A new service per case, made after both variables are set for that case.
    AutostartService service;
    ASSERT_TRUE(service.initialize(host).has_value());
    Invocation call{"main", Json::object()};
    EXPECT_EQ(service.invoke("is_enabled", call), CommandResult(Json(false)));
    EXPECT_EQ(service.invoke("enable", call), CommandResult(Json(nullptr)));
    EXPECT_EQ(service.invoke("is_enabled", call), CommandResult(Json(true)));
    std::ifstream in(std::filesystem::path(pattern) / "autostart" / "Quillet.desktop");
    std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("Exec=\"" + c.started + "\" \n"), std::string::npos) << text;
    EXPECT_EQ(service.invoke("disable", call), CommandResult(Json(nullptr)));
    // The second disable finds no file and passes the system error through.
    EXPECT_EQ(service.invoke("disable", call), CommandResult(std::unexpected("No such file or directory (os error 2)")));
    // A command the service does not know yields an error result.
    EXPECT_FALSE(service.invoke("toggle", call).has_value());
  }

  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace quillet::autostart
