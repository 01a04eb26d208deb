/*
 * Tests the updater service end to end. A loopback HTTPS server serves a signed manifest and
 * installer, the service is initialized on a FakeHost, and the check, download, install and
 * download_and_install commands are invoked through it. FakeHost records the callbacks sent and
 * the hand-over steps, and it turns every process exit into a thrown ProcessExit, so a test can go
 * on after the service ends the program. Each test gets its own TMPDIR, where staging folders are
 * counted to prove cleanup. The environment decides the install path: APPIMAGE and APPDIR for
 * AppImages, and for Debian packages the system bus address with a fake PackageKit or a registered
 * desktop application.
 */
#include "services/updater/updater_service.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "config/config.h"
#include "tests/fixtures/updater/updater_fixtures.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using updater::testing::Certificate;
using updater::testing::FakePackageKit;
using updater::testing::PrivateSystemBus;
using updater::testing::LoopbackServer;
using updater::testing::MinisignKey;
using updater::testing::read_file;
using updater::testing::TempDir;
using updater::testing::write_file;

// Thrown in place of ending the process, carrying the exit code.
struct ProcessExit {
  int code;
};

// Records what the service asks of the application.
class FakeHost final : public ServiceHost {
 public:
  explicit FakeHost(AppConfig config) : config_(std::move(config)) {}
  const AppConfig& config() const override { return config_; }
  // Any use of the shell fails the test loudly.
  shell::Shell& shell() override { throw std::logic_error("the updater has no business with the shell"); }
  ResourceTable& resources() override { return resources_; }
  // Runs the task at once on the calling thread.
  void run_on_main_thread(const std::function<void()>& task) override { task(); }
  void send_to_callback(const Invocation& call, int64_t callback, const Json& payload) override {
    // sent is the only member guarded by the mutex.
    std::lock_guard lock(mutex_);
    sent.push_back({{"window", call.window_label}, {"callback", callback}, {"payload", payload}});
  }
  void prepare_handover() override {
    steps.push_back("prepare");
    // std::exchange clears the hook before running it, so it fires once even when it starts
    // another hand-over.
    if (auto during = std::exchange(during_handover, {})) during();
  }
  void cancel_handover() override { steps.push_back("cancel"); }
  // Throwing keeps the no-return promise while letting the test catch the exit and inspect the
  // steps.
  [[noreturn]] void exit_process(int code) override {
    steps.push_back("exit " + std::to_string(code));
    throw ProcessExit{code};
  }
  [[noreturn]] void exit_normally(int code) override {
    // Recorded apart from exit_process, so tests can tell which way the service ended the program.
    steps.push_back("normal exit " + std::to_string(code));
    throw ProcessExit{code};
  }

  std::vector<Json> sent;
  std::vector<std::string> steps;
  std::function<void()> during_handover;  // runs once, in the middle of the next hand-over

 private:
  AppConfig config_;
  ResourceTable resources_;
  std::mutex mutex_;
};

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  // Only the name pointer is kept, so the name must outlive the object; every use here passes a
  // string literal.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // Restores the earlier value, or removes a variable that did not exist before.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class UpdaterServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new TempDir();
    // The server's certificate is issued for the loopback address, and each service is built
    // trusting this certificate file.
    certificate_ = new Certificate(Certificate::make(served_->path(), "server", "IP:127.0.0.1"));
    server_ = new LoopbackServer(*certificate_, served_->path());
    key_ = new MinisignKey(served_->path(), "release");
    other_key_ = new MinisignKey(served_->path(), "other");
    // The desktop's applications, before anything reads them: none until a test registers one.
    applications_ = new TempDir();
    fs::create_directories(applications_->path() / "applications");
    // All four data and config locations are one folder, so the desktop's mimeapps.list and
    // applications folder are read from there alone.
    for (const char* name : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      setenv(name, applications_->path().c_str(), 1);
    }
  }
  static void TearDownTestSuite() {
    // Frees in the reverse order of creation.
    delete applications_;
    delete other_key_;
    delete key_;
    delete server_;
    delete certificate_;
    delete served_;
  }

  AppConfig config(std::vector<std::string> endpoints) {
    AppConfig config;
    config.product_name = "Quillet";
    config.version = "6.0.0";
    // The running version is 6.0.0, so release 6.1.0 counts as newer.
    config.parsed_version = *parse_semantic_version("6.0.0");
    config.updates.endpoints = std::move(endpoints);
    config.updates.public_key = key_->public_key_setting();
    return config;
  }

  // Publishes release 6.1.0 with the installer bytes, signed by signer, and sets up the service
  // against it.
  void publish(const std::string& installer, const MinisignKey& signer, Json extra = Json::object(),
               const std::string& signed_version = "6.1.0") {
    write_file(served_->path() / "installer", installer);
    // The signature's trusted comment names signed_version, which may differ from the manifest's
    // version.
    Json manifest = {{"version", "6.1.0"},
                     {"url", server_->url("/files/installer")},
                     {"signature", signer.sign(served_->path() / "installer", false, signed_version)}};
    // Keys in extra replace the defaults; replacing version offers an equal or a falsely labelled
    // release.
    manifest.update(extra);
    write_file(served_->path() / "latest.json", manifest.dump());
    start({server_->url("/files/latest.json")});
  }

  void start(std::vector<std::string> endpoints) {
    // A fresh host each time, with the same service_ initialized again, so one test can publish
    // several times.
    host_ = std::make_unique<FakeHost>(config(std::move(endpoints)));
    ASSERT_TRUE(service_.initialize(*host_));
  }

  CommandResult call(std::string_view command, Json args = Json::object()) {
    auto result = service_.invoke(command, Invocation{"main", std::move(args)});
    // An empty answer from invoke means the command is unknown.
    if (!result) return std::unexpected(std::string("no such command"));
    return *result;
  }

  uint32_t check_rid() {
    auto found = call("check");
    // A null answer, meaning no update, counts as a failure here, as does any error.
    if (!found || !found->is_object()) throw std::runtime_error("no update found: " + (found ? found->dump() : found.error()));
    return (*found)["rid"].get<uint32_t>();
  }

  // Where an AppImage's runtime would have mounted this program: the folder of the test itself.
  static std::string mount_folder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

  // The staging folders made in the temporary folder.
  std::vector<fs::path> staged() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Quillet-") && name.find("-updater-") != std::string::npos) folders.push_back(entry.path());
    }
    return folders;
  }

  static TempDir* served_;
  static Certificate* certificate_;
  static LoopbackServer* server_;
  static MinisignKey* key_;
  static MinisignKey* other_key_;
  static TempDir* applications_;
  TempDir temp_;
  // Declared after temp_, so it is set from temp_. On destruction it restores TMPDIR before temp_
  // is removed, and service_ is built only after TMPDIR is set.
  ScopedEnvironment tmpdir_{"TMPDIR", temp_.path().string()};
  // Short PackageKit deadlines, so that the tests of a silent service end soon.
  updater::UpdaterService service_{certificate_->cert.string(), {},
                          {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)}};
  std::unique_ptr<FakeHost> host_;
};
TempDir* UpdaterServiceTest::served_ = nullptr;
Certificate* UpdaterServiceTest::certificate_ = nullptr;
LoopbackServer* UpdaterServiceTest::server_ = nullptr;
MinisignKey* UpdaterServiceTest::key_ = nullptr;
MinisignKey* UpdaterServiceTest::other_key_ = nullptr;
TempDir* UpdaterServiceTest::applications_ = nullptr;

TEST_F(UpdaterServiceTest, CheckAnswersTheUpdateAndKeepsItsRecord) {
  // date and body come from pub_date and notes, while rawJson passes the manifest through.
  publish("MZ", *key_, {{"pub_date", "2024-02-12T10:00:00Z"}, {"notes", "Better prompts"}});
  auto found = call("check");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->is_object()) << found->dump();
  EXPECT_EQ((*found)["currentVersion"], "6.0.0");
  EXPECT_EQ((*found)["version"], "6.1.0");
  EXPECT_EQ((*found)["date"], "2024-02-12T10:00:00Z");
  EXPECT_EQ((*found)["body"], "Better prompts");
  EXPECT_EQ((*found)["rawJson"]["notes"], "Better prompts");
  // The rid names an UpdateRecord in the host's resource table, holding the download URL.
  auto record = host_->resources().get<updater::UpdateRecord>((*found)["rid"].get<uint32_t>());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->update.download.url, server_->url("/files/installer"));

  publish("MZ", *key_);
  found = call("check");
  ASSERT_TRUE(found);
  // Without those manifest keys the fields are null, not missing.
  EXPECT_TRUE((*found)["date"].is_null());
  EXPECT_TRUE((*found)["body"].is_null());

  publish("MZ", *key_, {{"version", "6.0.0"}});
  // A release equal to the running version answers null: no update.
  EXPECT_EQ(call("check"), Json(nullptr));
}

TEST_F(UpdaterServiceTest, RefusesArgumentsOfTheWrongShape) {
  publish("MZ", *key_);
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Each error names the field at fault in the command's own wording; a rid with no resource
  // behind it gives a resource error instead.
  const Case cases[] = {
      {"check", {{"headers", "X-A: b"}}, "invalid args `headers` for command `check`: invalid type: string \"X-A: b\", expected a list of [name, value] text pairs"},
      {"check", {{"timeout", -1}}, "invalid args `timeout` for command `check`: invalid value: integer `-1`, expected a timeout in milliseconds"},
      {"check", {{"allowDowngrades", "yes"}}, "invalid args `allowDowngrades` for command `check`: invalid type: string \"yes\", expected a boolean"},
      {"download_and_install", {{"onEvent", 1}}, "invalid args `rid` for command `download_and_install`: missing field `rid`"},
      {"download_and_install", {{"rid", 99}, {"onEvent", 1}}, "resource id 99 is invalid"},
      {"download", {{"rid", 1}, {"onEvent", "channel"}}, "invalid args `onEvent` for command `download`: invalid type: string \"channel\", expected a callback number"},
      {"install", {{"updateRid", 1}}, "invalid args `bytesRid` for command `install`: missing field `bytesRid`"},
  };
  // Makes rid 1 a real update record, so the download case with rid 1 fails on onEvent alone.
  check_rid();  // rid 1 holds an update record
  for (const auto& test : cases) {
    auto result = call(test.command, test.args);
    ASSERT_FALSE(result) << test.command << " " << test.args.dump();
    EXPECT_EQ(result.error(), test.error);
  }
  // An unknown command gets no answer at all, not an error.
  EXPECT_FALSE(service_.invoke("uninstall", Invocation{"main", Json::object()}));
}

TEST_F(UpdaterServiceTest, InsecureEndpointMakesTheCheckUnavailable) {
  start({"http://updates.example/quillet/latest.json"});
  auto result = call("check");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(UpdaterServiceTest, RefusesAnotherKeyBeforeWritingAnything) {
  publish("\x7f" "ELF new", *other_key_);
  auto result = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 4}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The signature was created with a different key than the one provided");
  // A wrong key leaves no staging folder and no hand-over, yet the callback still gets a final
  // Finished event.
  EXPECT_TRUE(staged().empty());
  EXPECT_TRUE(host_->steps.empty());
  ASSERT_FALSE(host_->sent.empty());
  EXPECT_EQ(host_->sent.back(), (Json{{"window", "main"}, {"callback", 4}, {"payload", {{"event", "Finished"}}}}));
}

TEST_F(UpdaterServiceTest, RefusesAnOlderReleaseOfferedAsANewerOne) {
  TempDir installed;
  const fs::path appimage = installed / "Quillet.AppImage";
  write_file(appimage, "old AppImage");
  ScopedEnvironment running_as_appimage("APPIMAGE", appimage.string());
  ScopedEnvironment mounted_image("APPDIR", mount_folder());
  // The genuine package of 5.0.0, with its own signature, under a manifest that says 9.9.9.
  publish(read_file("/bin/true"), *key_, {{"version", "9.9.9"}}, "5.0.0");
  auto result = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 4}});
  ASSERT_FALSE(result);
  // The trusted comment's version decides, not the manifest's, and the mismatch refuses the update
  // with nothing staged and the image untouched.
  EXPECT_EQ(result.error(), "The signature is for version 5.0.0, not for the offered version 9.9.9");
  EXPECT_TRUE(staged().empty()) << "nothing staged";
  EXPECT_EQ(read_file(appimage), "old AppImage");
  EXPECT_TRUE(host_->steps.empty());
}

TEST_F(UpdaterServiceTest, AppImageUpdateReplacesTheRunningFileAndEnds) {
  TempDir installed;
  const fs::path appimage = installed / "Quillet.AppImage";
  write_file(appimage, "old AppImage");
  // Non-default permissions, so the test can show that the replacement keeps the old file's mode.
  fs::permissions(appimage, fs::perms(0750));
  ScopedEnvironment running_as_appimage("APPIMAGE", appimage.string());
  ScopedEnvironment mounted_image("APPDIR", mount_folder());
  // A real ELF program, so the relaunch really starts something harmless.
  const std::string new_appimage = read_file("/bin/true");
  publish(new_appimage, *key_);

  try {
    (void)call("download_and_install", {{"rid", check_rid()}, {"onEvent", 7}});
    FAIL() << "the process should have ended";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  // A successful AppImage install prepares the hand-over and then ends the process with code 0.
  EXPECT_EQ(host_->steps, (std::vector<std::string>{"prepare", "exit 0"}));
  EXPECT_EQ(read_file(appimage), new_appimage);
  EXPECT_EQ(fs::status(appimage).permissions() & fs::perms::all, fs::perms(0750));
  // Exactly one entry is left in the folder, so no temporary or backup file remains beside the
  // image.
  EXPECT_EQ(std::vector(fs::directory_iterator(installed.path()), fs::directory_iterator()).size(), 1u);
  // The first event sent is Started, to the callback number given as onEvent.
  EXPECT_EQ(host_->sent.front()["payload"]["event"], "Started");
  EXPECT_EQ(host_->sent.front()["callback"], 7);
  EXPECT_TRUE(staged().empty()) << "the staging folder goes once the image is replaced";
}

TEST_F(UpdaterServiceTest, AnAppImageReachedThroughALinkIsReplacedAtItsTarget) {
  TempDir installed;
  const fs::path appimage = installed / "Quillet-6.0.0.AppImage";
  write_file(appimage, "old AppImage");
  fs::permissions(appimage, fs::perms(0750));
  fs::create_directory(installed / "bin");
  const fs::path link = installed / "bin" / "quillet";
  // A relative link, so its target is resolved from the link's own folder.
  fs::create_symlink("../Quillet-6.0.0.AppImage", link);
  ScopedEnvironment running_as_appimage("APPIMAGE", link.string());
  ScopedEnvironment mounted_image("APPDIR", mount_folder());
  const std::string new_appimage = read_file("/bin/true");
  publish(new_appimage, *key_);
  EXPECT_THROW((void)call("download_and_install", {{"rid", check_rid()}, {"onEvent", 7}}), ProcessExit);
  // The link keeps pointing at the same relative target, while the file behind it is replaced with
  // the same mode.
  EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
  EXPECT_EQ(fs::read_symlink(link), "../Quillet-6.0.0.AppImage");
  EXPECT_EQ(read_file(appimage), new_appimage);
  EXPECT_EQ(fs::status(appimage).permissions() & fs::perms::all, fs::perms(0750));
}

TEST_F(UpdaterServiceTest, AnAppImageThatStartedThisProgramIsNeverReplaced) {
  TempDir elsewhere;
  const fs::path other_appimage = elsewhere / "Other.AppImage";
  write_file(other_appimage, "another program");
  // What another AppImage exports to the programs it starts.
  ScopedEnvironment inherited_image("APPIMAGE", other_appimage.string());
  // Unlike the accepted runs, APPDIR does not name this program's own folder, so the APPIMAGE
  // value is treated as belonging to another program.
  ScopedEnvironment inherited_mount("APPDIR", "/tmp/.mount_OtherXyz");
  publish("\x7f" "ELF new", *key_);
  auto result = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 1}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The update is an AppImage, but this program does not run from an AppImage");
  EXPECT_EQ(read_file(other_appimage), "another program");
  EXPECT_TRUE(host_->steps.empty());
}

TEST_F(UpdaterServiceTest, OneInstallAtATime) {
  TempDir installed;
  const fs::path appimage = installed / "Quillet.AppImage";
  write_file(appimage, "old AppImage");
  ScopedEnvironment running_as_appimage("APPIMAGE", appimage.string());
  ScopedEnvironment mounted_image("APPDIR", mount_folder());
  publish(read_file("/bin/true"), *key_);
  const uint32_t update_rid = check_rid();
  auto bytes_rid = call("download", {{"rid", update_rid}, {"onEvent", 2}});
  ASSERT_TRUE(bytes_rid) << bytes_rid.error();
  const Json install = {{"updateRid", update_rid}, {"bytesRid", *bytes_rid}, {"restartAfterInstall", false}};

  std::optional<CommandResult> second;
  // The second install runs inside the first one's hand-over, while the first still holds the
  // install.
  host_->during_handover = [&] { second = call("install", install); };
  EXPECT_THROW((void)call("install", install), ProcessExit);
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error(), "Another update is being installed");
  // The refused second install leaves no file of its own beside the image.
  EXPECT_EQ(std::vector(fs::directory_iterator(installed.path()), fs::directory_iterator()).size(), 1u)
      << "nothing but the image is left beside it";
  // restartAfterInstall false still ends the program with code 0 after the hand-over.
  EXPECT_EQ(host_->steps, (std::vector<std::string>{"prepare", "exit 0"}));
}

TEST_F(UpdaterServiceTest, FailedHandOverBringsTheProgramBack) {
  TempDir installed;
  // The image path lies in a folder that does not exist, so replacing it fails after the hand-over
  // was prepared.
  ScopedEnvironment running_as_appimage("APPIMAGE", (installed / "missing-folder" / "Quillet.AppImage").string());
  ScopedEnvironment mounted_image("APPDIR", mount_folder());
  publish("\x7f" "ELF new", *key_);
  auto result = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 1}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  // The failed replacement is followed by cancel, never by an exit.
  EXPECT_EQ(host_->steps, (std::vector<std::string>{"prepare", "cancel"}));
}

// Registers a script that records its arguments as the desktop's application for Debian
// packages; answers the file it will write. GIO reads the desktop's applications once and then
// follows changes on a thread of its own, so this waits until it knows the new one.
fs::path register_package_installer(const fs::path& applications_folder) {
  const fs::path script = applications_folder / "record.sh";
  const fs::path opened = applications_folder / "opened.txt";
  // Written beside and renamed, so that the test never reads the file half written.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + opened.string() + ".part && mv " + opened.string() +
                         ".part " + opened.string() + "\n");
  fs::permissions(script, fs::perms(0755));
  write_file(applications_folder / "applications" / "package-installer.desktop",
             "[Desktop Entry]\nType=Application\nName=Package Installer\nExec=" + script.string() +
                 " %f\nMimeType=application/vnd.debian.binary-package;\n");
  write_file(applications_folder / "mimeapps.list",
             "[Default Applications]\napplication/vnd.debian.binary-package=package-installer.desktop\n");
  // Up to 200 rounds of 50 ms, about ten seconds. Each round first dispatches every pending GLib
  // event, so the change of applications can reach GIO. If nothing is found the function still
  // returns, and the caller's wait for the opened file then fails.
  for (int i = 0; i < 200; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (GAppInfo* found = g_app_info_get_default_for_type("application/vnd.debian.binary-package", FALSE)) {
      g_object_unref(found);
      break;
    }
    usleep(50 * 1000);
  }
  return opened;
}

TEST_F(UpdaterServiceTest, DebianPackageWithoutPackageKitGoesToTheRegisteredInstallerOnly) {
  // A bus path where nothing listens, so PackageKit is absent and the fallback to a desktop
  // application is used.
  ScopedEnvironment no_system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (temp_ / "no-bus").string());
  publish("!<arch>\ndebian-binary   1.0", *key_);
  auto without_installer = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 1}});
  ASSERT_FALSE(without_installer);
  // With no application registered for Debian packages, the fallback has nowhere to go.
  EXPECT_EQ(without_installer.error(), "No package installer is available");

  const fs::path opened = register_package_installer(applications_->path());
  auto result = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 1}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"openedWith", "Package Installer"}}));
  // The opened package must still exist for the installer application to read, so its folder stays
  // while the refused first try's folder is removed.
  ASSERT_EQ(staged().size(), 1u) << "the refused package's folder is gone, the opened one's stays";
  // The script runs apart from the test, so its output is awaited for up to ten seconds.
  for (int i = 0; i < 200 && !fs::exists(opened); ++i) usleep(50 * 1000);
  const std::string argument = read_file(opened);
  EXPECT_TRUE(argument.ends_with("/Quillet-6.1.0-installer.deb\n")) << argument;
  // The argument without its trailing newline is the staged package's path.
  EXPECT_TRUE(fs::exists(argument.substr(0, argument.size() - 1)));
  EXPECT_TRUE(host_->steps.empty()) << "the program keeps running with its card and tray";
}

TEST_F(UpdaterServiceTest, DebianPackageThroughPackageKit) {
  PrivateSystemBus system_bus;
  const fs::path log = temp_ / "packagekit.log";
  const fs::path started = temp_ / "started.txt";
  const fs::path installed_program = temp_ / "quillet";
  // Written beside and renamed, so that the test never reads the file half written.
  write_file(installed_program,
             "#!/bin/sh\necho started > " + started.string() + ".part && mv " + started.string() + ".part " + started.string() + "\n");
  fs::permissions(installed_program, fs::perms(0755));
  publish("!<arch>\ndebian-binary   1.0", *key_);
  AppConfig installed = config({server_->url("/files/latest.json")});
  installed.updates.installed_program = installed_program.string();
  // installed_program is the program expected to start after a successful package install; it
  // records its start in started.txt.
  host_ = std::make_unique<FakeHost>(installed);
  ASSERT_TRUE(service_.initialize(*host_));

  {
    FakePackageKit refusing(system_bus, log, "failure");
    auto result = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 1}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Authentication failed: the administrator password was not given");
    EXPECT_TRUE(host_->steps.empty());
    EXPECT_TRUE(staged().empty()) << "the refused package's folder is gone";
    // on_exit after a failure must not start the installed program; the 200 ms pause gives a
    // wrongly started script time to show itself.
    service_.on_exit();
    usleep(200 * 1000);
    EXPECT_FALSE(fs::exists(started)) << "nothing starts after a failed installation";
  }

  FakePackageKit installing(system_bus, log, "success");
  try {
    (void)call("download_and_install", {{"rid", check_rid()}, {"onEvent", 1}});
    FAIL() << "the program should have ended";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  // The package path ends the program through exit_normally, with no hand-over steps.
  EXPECT_EQ(host_->steps, (std::vector<std::string>{"normal exit 0"}));
  EXPECT_TRUE(staged().empty()) << "the installed package's folder is gone";
  EXPECT_FALSE(fs::exists(started)) << "the installed program starts only once the services have had their exit";
  // The start happens only from on_exit, which is why the file is still absent above.
  service_.on_exit();
  for (int i = 0; i < 200 && !fs::exists(started); ++i) usleep(50 * 1000);
  EXPECT_EQ(read_file(started), "started\n");
  // The fake logged the staged package's name among its calls.
  EXPECT_NE(read_file(log).find("Quillet-6.1.0-installer.deb"), std::string::npos);
}

TEST_F(UpdaterServiceTest, ASilentBusOrPackageKitEndsTheInstallAndAllowsTheNext) {
  PrivateSystemBus system_bus;
  updater::testing::SilentSocket silent_bus(temp_ / "silent-bus");
  const fs::path log = temp_ / "packagekit.log";
  publish("!<arch>\ndebian-binary   1.0", *key_);
  struct Case {
    const char* name;
    std::string bus;
    std::string error;
  };
  const Case cases[] = {
      {"silent bus", silent_bus.address(), "The system bus did not answer within 1 second"},
      {"silent PackageKit", system_bus.address(), "The installation did not finish within 1500 ms and was cancelled"},
  };
  // Registered on the private bus for both cases; the silent-bus case never reaches it because its
  // address points elsewhere.
  FakePackageKit never_finishing(system_bus, log, "silent");
  for (const auto& test : cases) {
    ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", test.bus);
    // The second try meets the same fault, not the one-install-at-a-time rule.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto result = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 1}});
      ASSERT_FALSE(result) << test.name;
      EXPECT_EQ(result.error(), test.error) << test.name << ", attempt " << attempt;
    }
    // After each fault, no staging folder and no hand-over step is left.
    EXPECT_TRUE(staged().empty()) << test.name;
    EXPECT_TRUE(host_->steps.empty()) << test.name;
  }
}

TEST_F(UpdaterServiceTest, RefusesWhatCannotRunHere) {
  struct Case {
    const char* name;
    std::string installer;
    std::string error_start;
  };
  const Case cases[] = {
      {"Windows installer", "MZ installer", "The Windows installer cannot run on this system: "},
      {"MSI package", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package", 16), "The Windows installer cannot run on this system: "},
      {"AppImage without running as one", "\x7f" "ELF new", "The update is an AppImage, but this program does not run from an AppImage"},
      {"unknown bytes", "#!/bin/sh", "invalid updater binary format"},
  };
  // APPIMAGE is removed, so the AppImage case sees a program that is not running as one.
  unsetenv("APPIMAGE");
  for (const auto& test : cases) {
    publish(test.installer, *key_);
    auto result = call("download_and_install", {{"rid", check_rid()}, {"onEvent", 1}});
    ASSERT_FALSE(result) << test.name;
    // Every refusal comes before any hand-over and leaves no staging folder.
    EXPECT_TRUE(result.error().starts_with(test.error_start)) << test.name << ": " << result.error();
    EXPECT_TRUE(host_->steps.empty()) << test.name;
    EXPECT_TRUE(staged().empty()) << test.name;
  }
}

TEST_F(UpdaterServiceTest, DownloadAndInstallAsSeparateCommands) {
  publish("MZ installer", *key_);
  uint32_t update_rid = check_rid();
  auto bytes_rid = call("download", {{"rid", update_rid}, {"onEvent", 2}});
  ASSERT_TRUE(bytes_rid) << bytes_rid.error();
  // download keeps the bytes in the resource table under a new rid and stages nothing yet.
  auto downloaded = host_->resources().get<updater::DownloadedUpdate>(bytes_rid->get<uint32_t>());
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(std::string(downloaded->bytes.begin(), downloaded->bytes.end()), "MZ installer");
  EXPECT_TRUE(staged().empty());

  auto result = call("install", {{"updateRid", update_rid}, {"bytesRid", *bytes_rid}, {"restartAfterInstall", false}});
  ASSERT_FALSE(result);
  // install stages the file under TMPDIR as Quillet-6.1.0-installer.exe and names that path in the
  // message; the refused file's folder is then removed.
  EXPECT_TRUE(result.error().starts_with("The Windows installer cannot run on this system: " + temp_.path().string()))
      << result.error();
  EXPECT_TRUE(result.error().ends_with("/Quillet-6.1.0-installer.exe")) << result.error();
  EXPECT_TRUE(staged().empty()) << "the refused installer's folder is gone";
}

}  // namespace
}  // namespace quillet
