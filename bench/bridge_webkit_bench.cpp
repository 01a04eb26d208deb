// Bridge benchmark in WebKitGTK: median times of the bridge's round trips made by a real page,
// each beside a baseline measured in the same run.
//
// A bridge call made by the page, and set_tray_icon from the page (when a tray can be created),
// against a bare evaluate_javascript round trip (host -> page -> host, no bridge), each sample
// begun by the host and ended by a message of the page. Then the same calls chained in the page
// (page -> host -> page, each begun when the one before has settled, timed by the page) against
// evaluate_javascript round trips chained by the host (each begun in the answer of the one
// before), and the transport alone chained the same way. Run inside tests/e2e/run_in_session.sh.
//
// Usage: bridge_webkit_bench [RUNS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "app/host_commands.h"
#include "bench_app.h"
#include "bench_figures.h"
#include "bridge/bridge.h"
#include "config/config.h"
#include "shell/gtk/gtk_shell.h"

namespace quillet {
namespace {

// One page, driven by the messages it posts back.
class WebKitBench {
 public:
  WebKitBench(shell::Shell& shell, const AppConfig& config, int runs)
      : shell_(shell),
        config_(config),
        runs_(runs),
        bench_(shell, config) {}

  int run() {
    return bench_.run(
        [this](shell::Window& window, bool from_page_origin, const std::string& text, shell::PageReply reply) {
          on_message(window, from_page_origin, text, std::move(reply));
        },
        [this] { open_page(); });
  }


 private:
  static constexpr const char* kPost = "window.webkit.messageHandlers.quillet.postMessage";
  static constexpr const char* kEchoCall = R"({"id":0,"cmd":"echo")";

  void open_page() {
    has_tray_ = create_card_tray(shell_, config_);
    shell::WebContent content{
        .scheme = config_.page_scheme,
        .serve = [this](const std::string&) {
          return shell::PageResponse{200,
                                     {{"Content-Type", "text/html"}},
                                     "<!doctype html><body>bench<script>window.benchPixels = new Uint8Array(16384)"
                                     ".fill(200); window.benchEcho = JSON.stringify({id: 0, cmd: 'echo', args: "
                                     "{rgba: Array.from(window.benchPixels), width: 64, height: 64}});"
                                     + without_transport_script() +
                                     "window.webkit.messageHandlers.quillet.postMessage('ready');</script></body>"};
        },
        .init_scripts = Bridge::init_scripts(),
        .data_directory = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.bridge-bench",
    };
    if (auto window = shell_.create_window(config_.window, content); !window) {
      std::fprintf(figures, "WebKitGTK: skipped (the window could not be made: %s)\n", window.error().c_str());
      shell_.request_exit(1);
    }
  }

  // A second copy of the bridge's core script, window.benchWithoutTransport, whose transport
  // answers every call at once instead of posting it: what the page does for a call, alone.
  static std::string without_transport_script() {
    const std::string core = Bridge::init_scripts().front();
    return "window.benchWithoutTransport = (() => {\n"
           "  const standIn = { webkit: { messageHandlers: { quillet: { postMessage: (text) =>\n"
           "    Promise.resolve({ id: Number(/^\\{\"id\":(\\d+)/.exec(text)[1]), ok: true, value: null }) } } } };\n"
           "  new Function('window', " + Json(core).dump() + ")(standIn);\n"
           "  return standIn.quillet;\n"
           "})();\n";
  }

  // One phase: `script` makes the page post `reply` once its work is done.
  struct Phase {
    const char* reply;
    std::string script;
    std::vector<double>* samples;
  };

  void start(shell::Window& window, const Phase& phase) {
    current_ = phase;
    started_ = Clock::now();
    window.evaluate_script(phase.script);
  }

  void on_message(shell::Window& window, bool from_page_origin, const std::string& text, shell::PageReply reply) {
    if (text == "ready") return start(window, bare_phase());
    if (text.starts_with("chain ")) return on_chain_done(window, text);
    // The transport's own floor: answered at once, without the bridge.
    if (text == "echo" || text.starts_with(kEchoCall)) {
      reply.send("null");
      return;
    }
    if (text != current_.reply) return bench_.bridge().on_page_message(window, from_page_origin, text, std::move(reply));
    current_.samples->push_back(microseconds(Clock::now() - started_));
    if (static_cast<int>(current_.samples->size()) < runs_) return start(window, current_);
    if (current_.samples == &bare_) return start(window, bridge_phase());
    if (current_.samples == &bridged_ && has_tray_) return start(window, tray_phase());
    start_chains(window);
  }

  // The calls chained in the page: a name for the figures and the call's expression.
  struct Chain {
    const char* name;
    const char* call;
  };
  std::vector<Chain> chains() const {
    std::vector<Chain> all = {
        {"transport round trip chained in the page, no bridge", "window.webkit.messageHandlers.quillet.postMessage('echo')"},
        {"the same with a set_tray_icon-sized text, no bridge",
         "window.webkit.messageHandlers.quillet.postMessage(window.benchEcho)"},
        {"bridge call chained in the page (plugin:app|version)", "quillet.core.invoke('plugin:app|version')"},
        {"bridge call chained in the page (window|outer_size)",
         "quillet.core.invoke('plugin:window|outer_size', {label: 'main'})"},
    };
    // What set_tray_icon adds to the transport, the page's part: the bridge builds the call's
    // text and settles the call with an answer given at once instead of posting it.
    all.push_back({"set_tray_icon's page part alone (text, no transport)",
                   "window.benchWithoutTransport.tray.setIcon(window.benchPixels, 64, 64)"});
    if (has_tray_) {
      all.push_back({"set_tray_icon 64x64 chained in the page", "quillet.tray.setIcon(window.benchPixels, 64, 64)"});
    }
    return all;
  }

  // The web view of the page's window: the one child of the one visible top-level window.
  static WebKitWebView* find_web_view() {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
      if (gtk_widget_get_visible(GTK_WIDGET(item->data)) && child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
        found = WEBKIT_WEB_VIEW(child);
      }
    }
    g_list_free(windows);
    return found;
  }

  void start_chains(shell::Window& window) {
    web_view_ = find_web_view();
    if (web_view_ == nullptr) {
      std::fprintf(figures, "  chained round trips: skipped (no web view found)\n");
      return finish();
    }
    window_ = &window;
    evaluate_next();
  }

  void evaluate_next() {
    if (evaluated_ == 0) chain_started_ = Clock::now();
    webkit_web_view_evaluate_javascript(web_view_, "1", -1, nullptr, nullptr, nullptr, on_evaluated, this);
  }

  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<WebKitBench*>(data);
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
      g_object_unref(value);
    }
    if (++self->evaluated_ < self->runs_) return self->evaluate_next();
    self->evaluated_mean_ = microseconds(Clock::now() - self->chain_started_) / self->runs_;
    self->run_chain(0);
  }

  // The page runs the chain and posts "chain <index> <mean us>". Its clock ticks in whole
  // milliseconds, so it times the whole chain.
  void run_chain(size_t index) {
    const Chain chain = chains()[index];
    window_->evaluate_script("(async () => {\n"
                             "  const start = performance.now();\n"
                             "  for (let i = 0; i < " + std::to_string(runs_) + "; i += 1) await " + chain.call + ";\n"
                             "  const mean = (performance.now() - start) * 1000 / " + std::to_string(runs_) + ";\n"
                             "  " + kPost + "(`chain " + std::to_string(index) + " ${mean}`);\n"
                             "})();");
  }

  void on_chain_done(shell::Window&, const std::string& text) {
    size_t index = 0;
    double mean = 0;
    if (std::sscanf(text.c_str(), "chain %zu %lf", &index, &mean) != 2) return;
    chained_.push_back(mean);
    if (index + 1 < chains().size()) return run_chain(index + 1);
    finish();
  }

  void finish() {
    report();
    shell_.request_exit(0);
  }

  Phase bare_phase() { return {"ping", std::string(kPost) + "('ping')", &bare_}; }
  Phase bridge_phase() {
    return {"pong",
            "quillet.core.invoke('plugin:window|outer_size', {label: 'main'}).then(() => " + std::string(kPost) +
                "('pong'))",
            &bridged_};
  }
  Phase tray_phase() {
    return {"icon", "quillet.tray.setIcon(window.benchPixels, 64, 64).then(() => " + std::string(kPost) + "('icon'))",
            &tray_icon_};
  }

  void report() {
    const double baseline = median(bare_);
    std::fprintf(figures, "WebKitGTK, medians of %d runs:\n", runs_);
    print_row("bare evaluate_javascript round trip (baseline)", baseline, baseline);
    print_row("bridge call from the page (plugin:window|outer_size)", median(bridged_), baseline);
    if (has_tray_) {
      print_row("set_tray_icon 64x64 from the page", median(tray_icon_), baseline);
    } else {
      std::fprintf(figures, "  set_tray_icon from the page: skipped (no tray icon could be created)\n");
    }
    if (chained_.empty()) return;
    std::fprintf(figures, "WebKitGTK, chained round trips, means of %d runs:\n", runs_);
    print_row("evaluate_javascript round trip chained by the host", evaluated_mean_, evaluated_mean_);
    const std::vector<Chain> all = chains();
    for (size_t i = 0; i < chained_.size() && i < all.size(); ++i) print_row(all[i].name, chained_[i], evaluated_mean_);
    if (has_tray_) {
      print_row("set_tray_icon's tray update alone (PNG, file, D-Bus)", tray_update_alone(), evaluated_mean_);
    }
  }

  // The host's last step of set_tray_icon, the decoded picture handed to the GTK tray.
  double tray_update_alone() {
    const shell::RgbaImage picture{std::vector<uint8_t>(64 * 64 * 4, 200), 64, 64};
    return median_of_runs(runs_, [&] { (void)shell_.set_tray_icon("main-tray", picture); });
  }

  shell::Shell& shell_;
  const AppConfig& config_;
  const int runs_;
  BenchBridge bench_;
  bool has_tray_ = false;
  Phase current_{};
  Clock::time_point started_;
  std::vector<double> bare_, bridged_, tray_icon_;
  WebKitWebView* web_view_ = nullptr;
  shell::Window* window_ = nullptr;
  int evaluated_ = 0;
  Clock::time_point chain_started_;
  double evaluated_mean_ = 0;
  std::vector<double> chained_;  // the mean of each chain, in order
};

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  quillet::keep_figures_on_standard_output();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const quillet::AppConfig config = quillet::make_app_config();
  auto shell = quillet::shell::make_gtk_shell();
  if (!shell) {
    std::fprintf(quillet::figures, "WebKitGTK: skipped (%s)\n", shell.error().c_str());
    return 0;
  }
  quillet::WebKitBench bench(**shell, config, runs);
  return bench.run();
}
