// The opener against a real GIO: this binary's main points the desktop's handlers at a recording
// script in a private XDG folder (before GIO first reads the environment) and starts a private
// session bus, where a test may play the file manager.

#include "services/opener/opener.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace quillet::opener {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set once in main from mkdtemp, before any test runs; every path the tests use lies under it.
fs::path g_root;  // the private folder: XDG data and config, the recorder and its record

fs::path record_file() { return g_root / "opened.txt"; }

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Points every handler the tests use at the recorder, which appends its argument to the record.
void install_recorder() {
  // The script hands its single argument to printf's %s, so the recorder writes it as text and
  // never runs it. owner_all makes the script executable.
  const fs::path script = g_root / "record.sh";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_file().string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  // %u passes the recorder one URL or path per launch. The MIME types cover the schemes the tests
  // open, plus folders for the reveal fallback.
  write_file(g_root / "data/applications/quillet-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                 " %u\nNoDisplay=true\n"
                 "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/ftp;"
                 "x-scheme-handler/mailto;x-scheme-handler/tel;inode/directory;\n");
  write_file(g_root / "config/mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/http=quillet-recorder.desktop\nx-scheme-handler/https=quillet-recorder.desktop\n"
             "x-scheme-handler/ftp=quillet-recorder.desktop\nx-scheme-handler/mailto=quillet-recorder.desktop\n"
             "x-scheme-handler/tel=quillet-recorder.desktop\ninode/directory=quillet-recorder.desktop\n");
  // These variables must be set before GIO first reads the environment; main calls this function
  // before any test.
  setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
  // Points at a folder that is never created, so only the recorder's entry and mimeapps.list are
  // found.
  setenv("XDG_DATA_DIRS", (g_root / "none").c_str(), 1);  // no system-wide handlers
  setenv("XDG_CONFIG_DIRS", (g_root / "none").c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");
}

// The lines the recorder wrote, once there are `count` of them (or after five seconds).
std::vector<std::string> recorded(size_t count) {
  std::vector<std::string> lines;
  // The recorder runs apart from the test, so the whole file is read again every 20 ms. On timeout
  // the shorter list is returned, and the EXPECT shows what did arrive.
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    lines.clear();
    std::ifstream in(record_file());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(20ms);
  }
  return lines;
}

// Adds no percent-encoding, so it is only right for the mkdtemp folder and the plain file names
// used here.
std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

// Each call builds a fresh service with the default URL scope. An empty outer result means the
// service does not know the command, and it is turned into an error.
CommandResult invoke(std::string_view command, Json args) {
  OpenerService service(default_url_scope());
  auto result = service.invoke(command, {"main", std::move(args)});
  return result ? *result : std::unexpected("no such command");
}

class Opener : public testing::Test {
 protected:
  // Clears the record so that each test counts only the launches it caused.
  void SetUp() override { fs::remove(record_file()); }
};

TEST_F(Opener, AllowedUrlReachesTheDefaultHandlerAsOneArgument) {
  // Shell syntax in the URL must arrive as text, never run.
  const std::string url = "https://quillet.example/journal?x='$(id)'&day=1;touch${IFS}" + (g_root / "pwned").string();
  const auto result = invoke("open_url", {{"url", url}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json(nullptr));
  EXPECT_EQ(recorded(1), std::vector{url});
  EXPECT_FALSE(fs::exists(g_root / "pwned"));
}

TEST_F(Opener, RefusedUrlsStartNothing) {
  // The scope is case-sensitive about the scheme. ftp is refused even though the recorder would
  // handle it, any "with" value is refused, and so is an empty URL.
  const std::pair<Json, const char*> refused[] = {
      {{{"url", "HTTPS://quillet.example/"}}, "Not allowed to open url HTTPS://quillet.example/"},
      {{{"url", "ftp://files.example/a"}}, "Not allowed to open url ftp://files.example/a"},
      {{{"url", "https://quillet.example/"}, {"with", "firefox"}},
       "Not allowed to open url https://quillet.example/ with firefox"},
      {{{"url", ""}}, "Not allowed to open url "},
  };
  for (const auto& [args, refusal] : refused) {
    const auto result = invoke("open_url", args);
    EXPECT_EQ(result ? "answered" : result.error(), refusal);
  }
  // The record is written in order: a following allowed URL comes first if nothing else ran.
  ASSERT_TRUE(invoke("open_url", {{"url", "mailto:after@example.org"}}));
  EXPECT_EQ(recorded(1), std::vector<std::string>{"mailto:after@example.org"});
  // Waits a little longer for any refused URL that was launched late; the record must still hold
  // just one line.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorded(1).size(), 1u);
}

TEST_F(Opener, BadArgumentsAreRefused) {
  // Only the prefix is compared, since the text after it comes from the argument parser.
  const std::pair<Json, const char*> cases[] = {
      {Json::object(), "invalid args `url` for command `open_url`: "},
      {{{"url", 5}}, "invalid args `url` for command `open_url`: "},
      {{{"url", "https://a.example/"}, {"with", 1}}, "invalid args `with` for command `open_url`: "},
  };
  for (const auto& [args, prefix] : cases) {
    const auto result = invoke("open_url", args);
    ASSERT_FALSE(result) << args;
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
  }
  EXPECT_FALSE(invoke("reveal_item_in_dir", {{"paths", {1}}}));
  OpenerService service(default_url_scope());
  // open_path is not among this service's commands, so the outer result is empty rather than an
  // error.
  EXPECT_FALSE(service.invoke("open_path", {"main", {{"path", "/"}}}).has_value());
}

TEST(GroupByParent, GroupsInOrderOfFirstFolder) {
  // Groups keep the order in which each folder first appears. A bare name gets ".", a trailing
  // slash is ignored when taking the parent ("/c/folder/" gives "/c"), and "/top" gives "/".
  const auto groups = group_by_parent({"/a/x", "/b/y", "/a/z", "notes.txt", "/c/folder/", "/top"});
  ASSERT_TRUE(groups);
  std::vector<std::pair<std::string, std::vector<std::string>>> flat;
  for (const auto& group : *groups) flat.emplace_back(group.folder, group.items);
  EXPECT_EQ(flat, (decltype(flat){{"/a", {"/a/x", "/a/z"}},
                                   {"/b", {"/b/y"}},
                                   {".", {"notes.txt"}},
                                   {"/c", {"/c/folder/"}},
                                   {"/", {"/top"}}}));
  // "/", "" and "//" have no parent. One such entry fails the whole call, and the error names that
  // entry, even next to a valid path.
  for (const char* orphan : {"/", "", "//"}) {
    EXPECT_EQ(group_by_parent({"/a/x", orphan}).error(), std::string("Path doesn't have a parent: ") + orphan);
  }
}

// Plays the file manager on the private session bus while it lives: owns
// org.freedesktop.FileManager1 and records the URI lists of ShowItems calls.
class FakeFileManager {
 public:
  // Blocks until the server thread has requested the bus name, so a call made right after
  // construction finds the fake. `ready` lives on this stack and is only touched until set_value,
  // which get() waits for.
  FakeFileManager() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] { serve(ready); });
    ready.get_future().get();
  }
  // loop_ is assigned before `ready` is set, so it is valid here. Quitting the loop ends serve,
  // which closes the connection before join returns.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Returns a copy under the mutex, since the method handler appends from the server thread.
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve(std::promise<void>& ready) {
    // The server gets its own context, pushed as the thread default, so the bus connection
    // dispatches ShowItems on this thread's loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // The address is the private bus that main started with g_test_dbus_up.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // ShowItems takes a list of URIs and a second string, which this fake ignores.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    // Only the method-call handler is given; properties are not served.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          GVariant* uris = g_variant_get_child_value(parameters, 0);
          std::vector<std::string> call;
          for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
            GVariant* uri = g_variant_get_child_value(uris, i);
            call.emplace_back(g_variant_get_string(uri, nullptr));
            g_variant_unref(uri);
          }
          g_variant_unref(uris);
          auto* manager = static_cast<FakeFileManager*>(self);
          std::lock_guard lock(manager->mutex_);
          manager->calls_.push_back(std::move(call));
          // An empty reply lets the opener's call succeed.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // Done synchronously so the name is already requested when `ready` is signalled.
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);  // gives the name up
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

class Reveal : public Opener {
 protected:
  void SetUp() override {
    Opener::SetUp();
    // The files must exist, since each path is turned into a file URI and a missing one is an
    // error.
    for (const char* file : {"docs/a.txt", "docs/b.txt", "other/c.txt"}) write_file(g_root / file, "x");
  }
};

TEST_F(Reveal, AsksTheFileManagerOncePerFolder) {
  FakeFileManager manager;
  // The paths mix folders as docs, other, docs. One ShowItems call is expected for each folder, in
  // order of first appearance, with a.txt and b.txt together.
  const auto result = invoke("reveal_item_in_dir", {{"paths", {(g_root / "docs/a.txt").string(),
                                                               (g_root / "other/c.txt").string(),
                                                               (g_root / "docs/b.txt").string()}}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(manager.calls(), (std::vector<std::vector<std::string>>{
                                 {file_uri(g_root / "docs/a.txt"), file_uri(g_root / "docs/b.txt")},
                                 {file_uri(g_root / "other/c.txt")}}));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(record_file()));  // the folder was not opened as well
}

TEST_F(Reveal, WithoutFileManagerOpensTheFolder) {
  // With no file manager on the bus, the folder goes to the inode/directory handler, which is the
  // recorder. Here "paths" is a single string, not an array.
  const auto result = invoke("reveal_item_in_dir", {{"paths", (g_root / "docs/a.txt").string()}});
  ASSERT_TRUE(result) << result.error();
  // GIO hands a local folder to the handler as its path.
  EXPECT_EQ(recorded(1), std::vector{(g_root / "docs").string()});
}

TEST_F(Reveal, MissingPathsAndOrphansAreRefused) {
  const std::pair<Json, std::string> cases[] = {
      {{(g_root / "docs/missing.txt").string()},
       "Failed to convert path '" + (g_root / "docs/missing.txt").string() +
           "' to a file URI: No such file or directory (os error 2)"},
      {{"/"}, "Path doesn't have a parent: /"},
  };
  for (const auto& [paths, error] : cases) {
    const auto result = invoke("reveal_item_in_dir", {{"paths", paths}});
    EXPECT_EQ(result ? "answered" : result.error(), error);
  }
}

}  // namespace
}  // namespace quillet::opener

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // mkdtemp replaces the Xs in place, so the buffer then names the created folder.
  char root_template[] = "/tmp/quillet-opener-XXXXXX";
  if (!mkdtemp(root_template)) return 1;
  quillet::opener::g_root = root_template;
  // Runs before any GIO call and before any test, so GIO reads only the private XDG setup.
  quillet::opener::install_recorder();
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // Sets DBUS_SESSION_BUS_ADDRESS for the tests, which FakeFileManager and the opener both use.
  g_test_dbus_up(bus);
  const int status = RUN_ALL_TESTS();
  g_test_dbus_down(bus);
  g_object_unref(bus);
  std::filesystem::remove_all(quillet::opener::g_root);
  return status;
}
