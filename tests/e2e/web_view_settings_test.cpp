/*
 * Checks that the web engine switches set at startup reach the WebKit web process and stay out of
 * the environment handed to programs this one starts. main clears the processor painting variable
 * and sets the switches through set_program_switches before gtk_init, as the program does, then
 * runs the test. The test loads a page in a web view on a card context and waits for the load to
 * finish. It then reads the switch from /proc/<pid>/environ of each web process that is a child of
 * this test and was not running before.
 */
#include "shell/gtk/web_view_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace quillet::shell::gtk {
namespace {

// The variable read back from the new web process; the test expects it to hold "1" there and to be
// absent from the user environment.
constexpr const char* kProcessorPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

std::set<pid_t> web_processes_of_this_program() {
  std::set<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only all-digit entries of /proc are process directories; entries such as "self" or "sys" are
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool web_process = false;
    pid_t parent = 0;
    while (std::getline(status, line)) {
      // The kernel cuts a process name to 15 characters, so "WebKitWebProcess" shows in status as
      // "WebKitWebProces".
      if (line.starts_with("Name:")) web_process = line.find("WebKitWebProces") != std::string::npos;
      if (line.starts_with("PPid:")) parent = std::stoi(line.substr(5));
    }
    // Only direct children of this test process count, so web processes of other programs are
    // ignored.
    if (web_process && parent == getpid()) found.insert(std::stoi(name));
  }
  return found;
}

std::optional<std::string> environment_value(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  // environ holds NAME=value entries, each ended by a NUL byte; an unreadable file gives an empty
  // block and so nullopt.
  const std::string block{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  for (size_t start = 0; start < block.size();) {
    const size_t end = block.find('\0', start);
    const std::string entry = block.substr(start, end - start);
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    // A last entry without a trailing NUL gives end == npos; substr then takes the rest and the
    // loop stops here.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Loads a page in a web view on a card context and answers the processor painting switch the web
// process launched for it got.
std::optional<std::string> painting_value_of_a_new_web_process() {
  // Snapshot taken first, so the process launched for this view can be told apart from earlier
  // ones.
  const std::set<pid_t> before = web_processes_of_this_program();
  const std::filesystem::path storage = std::filesystem::temp_directory_path() / ("card-" + std::to_string(getpid()));
  WebKitWebContext* context = new_card_web_context(storage.string());
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_unref(context);
  // The view keeps its own reference to the context; ref_sink turns the view's floating reference
  // into a held one, which the unref at the end releases.
  g_object_ref_sink(view);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The unary plus turns the capture-less lambda into a plain function pointer, which G_CALLBACK
  // needs.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<GMainLoop*>(data));
                   }),
                   loop);
  webkit_web_view_load_html(view, "<p>card</p>", nullptr);
  // Blocks until WEBKIT_LOAD_FINISHED, by which time the web process for this view is running.
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  std::optional<std::string> value;
  for (pid_t pid : web_processes_of_this_program()) {
    // If more than one new web process appears, the one with the highest pid decides, since
    // std::set iterates in ascending order.
    if (!before.contains(pid)) value = environment_value(pid, kProcessorPainting);
  }
  g_object_unref(view);
  std::filesystem::remove_all(storage);
  return value;
}

TEST(CardWebContext, TheEngineSwitchesReachTheWebProcessOnly) {
  EXPECT_EQ(painting_value_of_a_new_web_process(), std::optional<std::string>("1"));
  // What this program starts (a browser for a link) gets the user's environment.
  for (const std::string& entry : user_environment()) {
    for (const EnvironmentSwitch& engine_switch : web_engine_switches()) {
      EXPECT_FALSE(entry.starts_with(engine_switch.name + "=")) << entry;
    }
  }
}

}  // namespace
}  // namespace quillet::shell::gtk

int main(int argc, char** argv) {
  // As the program does: the switches are set once, before GTK starts.
  g_unsetenv(quillet::shell::gtk::kProcessorPainting);
  // The variable is cleared first, so a "1" seen in the web process can only come from these
  // switches and not from the environment the test was started with.
  quillet::set_program_switches(quillet::shell::gtk::web_engine_switches());
  gtk_init(&argc, &argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
