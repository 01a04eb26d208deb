/*
 * Runs the program's windows and tray icons on a GTK main loop. Live windows and trays sit in maps
 * keyed by label and id. A window that is destroyed, or a tray that is closed, moves to a retired
 * list, and one idle callback frees both lists later, so an object outlives the signal that
 * removed it. run_loop hooks SIGTERM and SIGINT, opens the posted-task queue, posts on_ready and
 * runs until end_loop quits it; the first exit code recorded wins. make_gtk_shell must succeed in
 * opening the display before a shell exists.
 */
#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <vector>

#include "core/try.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/monitors.h"
#include "shell/gtk/posted_tasks.h"
#include "shell/gtk/web_view_settings.h"

namespace quillet::shell {

namespace {

using gtk::GtkCardWindow;
using gtk::GtkTray;
using gtk::IconFolder;
using gtk::PostedTasks;

class GtkShell final : public Shell {
 public:
  // The loop is owned by the shell and unreferenced last in the destructor.
  GtkShell() : loop_(g_main_loop_new(nullptr, FALSE)) {}

  // The pending idle release is cancelled first, so it cannot run on a freed shell. Trays go
  // before the icon folder: each tray deletes its own picture, and removing the folder then
  // deletes whatever is left in it.
  ~GtkShell() override {
    if (release_source_ != 0) g_source_remove(release_source_);
    windows_.clear();
    trays_.clear();
    retired_windows_.clear();
    retired_trays_.clear();
    icon_folder_.reset();
    g_main_loop_unref(loop_);
  }

 private:
  void post_task(std::function<void()> task) override { posted_.post(std::move(task)); }

  int run_loop(const std::function<void()>& on_ready) override {
    // An exit asked for before the loop started ends it at once with that code; nothing is posted
    // or run.
    if (exit_code_) return *exit_code_;
    const guint terminate = g_unix_signal_add(SIGTERM, on_termination_signal, this);
    const guint interrupt = g_unix_signal_add(SIGINT, on_termination_signal, this);
    // The queue is opened before on_ready is posted to it, so that on_ready can run once the loop
    // turns.
    posted_.open();
    posted_.post(on_ready);
    g_main_loop_run(loop_);
    // Nothing runs what is posted from now on: a worker waiting for a main-thread task is let go.
    posted_.close();
    g_source_remove(terminate);
    g_source_remove(interrupt);
    // The code is cleared, so a later run_loop does not return at once with this one's code.
    const int code = exit_code_.value_or(0);
    exit_code_.reset();
    return code;
  }

  // Only the first code counts: end_loop(2) followed by end_loop(0) makes run_loop return 2. The
  // loop is told to quit on every call.
  void end_loop(int code) override {
    if (!exit_code_) exit_code_ = code;
    g_main_loop_quit(loop_);
  }

  // The map owns the window and the caller gets a borrowed pointer. The pointer stays usable until
  // retire hands the window to the idle release.
  Result<Window*> open_window(const WindowDefinition& definition, const WebContent& content) override {
    auto window = TRY(GtkCardWindow::create(definition, content, window_callbacks()));
    Window* created = window.get();
    windows_.emplace(definition.label, std::move(window));
    return created;
  }

  // Returns nullptr for an unknown label and for a destroyed window, since retire drops it from
  // the map at once.
  Window* window_named(std::string_view label) override {
    const auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second.get();
  }

  std::vector<Monitor> read_monitors() const override { return gtk::all_monitors(); }

  // One icon folder is made for the first tray and shared by all later ones. The shown-changed
  // callback is set before the first tray_shown_changed call, so the windows follow this tray from
  // the start.
  Result<void> open_tray(const TrayDefinition& definition) override {
    if (!icon_folder_) {
      auto folder = TRY(IconFolder::create());
      icon_folder_ = std::move(folder);
    }
    auto tray = TRY(GtkTray::create(definition, *icon_folder_));
    tray->on_shown_changed([this] { tray_shown_changed(); });
    trays_.emplace(definition.id, std::move(tray));
    tray_shown_changed();
    return {};
  }

  // nullopt for an id that has no tray; otherwise whether a tray host or an XEmbed tray shows it.
  std::optional<bool> tray_status(std::string_view id) const override {
    const auto found = trays_.find(id);
    if (found == trays_.end()) return std::nullopt;
    return found->second->shown();
  }

  Result<void> change_tray_icon(std::string_view id, const RgbaImage& icon) override {
    return trays_.find(id)->second->set_icon(icon);
  }

  void close_tray(std::string_view id) override {
    const auto found = trays_.find(id);
    found->second->withdraw();
    // The tray may be removed from one of its own menu's signals: free it once that is over.
    retired_trays_.push_back(std::move(found->second));
    trays_.erase(found);
    release_retired_soon();
    // The program may end right after its clean-up, without running destructors.
    if (trays_.empty()) icon_folder_.reset();
  }

  // Each callback captures the shell and routes a window's page messages, events, loads and
  // destruction to the shell's reports and to retire.
  gtk::WindowCallbacks window_callbacks() {
    return {
        .on_page_message =
            [this](Window& window, bool from_page_origin, const std::string& text, PageReply reply) {
              report_page_message(window, from_page_origin, text, std::move(reply));
            },
        .on_event = [this](Window& window, const WindowEvent& event) { report_window_event(window, event.kind); },
        .on_page_loaded = [this](Window& window) { report_page_loaded(window); },
        .on_destroyed = [this](Window& window) { retire(window); },
        .tray_shown = [this] { return any_tray_shown(); },
    };
  }

  bool any_tray_shown() const {
    return std::any_of(trays_.begin(), trays_.end(), [](const auto& tray) { return tray.second->shown(); });
  }

  // A tray host appeared or went: the windows' taskbar entries follow.
  void tray_shown_changed() {
    // Each open window re-applies its skip-taskbar request against any_tray_shown.
    for (auto& [label, window] : windows_) window->apply_skip_taskbar();
  }

  // A destroyed window leaves the lookup at once; its object is freed after the signal that
  // destroyed it. The loop ends when no window is left.
  void retire(Window& window) {
    const auto found = windows_.find(window.label());
    if (found == windows_.end()) return;
    retired_windows_.push_back(std::move(found->second));
    windows_.erase(found);
    release_retired_soon();
    if (windows_.empty()) request_exit(0);
  }

  // At most one idle source is pending; it frees both retired lists together and zeroes the
  // handle, so the next retirement schedules a new one.
  void release_retired_soon() {
    if (release_source_ != 0) return;
    release_source_ = g_idle_add(
        [](gpointer self) {
          auto* shell = static_cast<GtkShell*>(self);
          shell->retired_windows_.clear();
          shell->retired_trays_.clear();
          shell->release_source_ = 0;
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // G_SOURCE_CONTINUE keeps the handler installed, so a repeated signal asks again; run_loop
  // removes both sources after the loop.
  static gboolean on_termination_signal(gpointer self) {
    static_cast<GtkShell*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
  }

  GMainLoop* loop_;
  PostedTasks posted_;
  std::optional<int> exit_code_;
  // std::less<> lets lookups take a string_view without building a string, as trays_.find(id)
  // does.
  std::map<std::string, std::unique_ptr<GtkCardWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<GtkTray>, std::less<>> trays_;
  std::vector<std::unique_ptr<GtkCardWindow>> retired_windows_;
  std::vector<std::unique_ptr<GtkTray>> retired_trays_;
  std::unique_ptr<IconFolder> icon_folder_;
  guint release_source_ = 0;  // the pending release of retired windows and trays
};

}  // namespace

std::vector<EnvironmentSwitch> gtk_shell_switches() { return gtk::web_engine_switches(); }

Result<std::unique_ptr<Shell>> make_gtk_shell() {
  // With null arguments GTK reads no command line. On failure the message names $DISPLAY, or
  // nothing when it is unset.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected("cannot open display: " + std::string(display != nullptr ? display : ""));
  }
  // The web processes inherit standard output and write the page's console there.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
    std::fputs("quillet: no X server in this Wayland session: the card cannot be placed or kept behind other "
               "windows here\n",
               stderr);
  }
  return std::unique_ptr<Shell>(new GtkShell());
}

}  // namespace quillet::shell
