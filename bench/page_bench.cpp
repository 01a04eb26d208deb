// Page benchmark: the card page's own script time in WebKitGTK, for the trade between the engine's
// JIT (faster scripts) and the memory it costs. The real page is served from the embedded files
// and runs with the real bridge, the GTK shell and a tray; only the services are left out (their
// calls fail, as with a broken service, and the page carries on).
//
// Measured in the page, each as the mean of several repetitions:
// - start-up sequence: from document start to the end of the page's script (DOMContentLoaded,
//   which waits for the module scripts), over several loads of the page;
// - prompt swap: a click on the new-prompt button, with the style and layout it causes;
// - settings panel: opening it and closing it again by its button, with style and layout;
// - date change: what a new day redraws (the date line and the three date icons, including the
//   pixels handed to the host), the clock moved on by a day and the watcher woken by a focus.
// The times cover the page's synchronous work; the host's answers arrive afterwards.
//
// The JIT is switched by the engine's own variable, JSC_useJIT (true or false), in the
// environment this runs in: scripts/bench runs it once each way. Run inside
// tests/e2e/run_in_session.sh.
//
// Usage: page_bench [LOADS]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/host_commands.h"
#include "bench_app.h"
#include "bench_figures.h"
#include "assets/asset_handler.h"
#include "bridge/bridge.h"
#include "config/config.h"
#include "shell/gtk/gtk_shell.h"

namespace quillet {
namespace {

constexpr int kRepetitions = 40;

// Runs at document start, after the bridge scripts. On the first load it only reloads; on each
// later one it reports the start-up time, and on the last it runs the interactions too. The page
// world's clock ticks in whole milliseconds, so every figure is a mean over many repetitions.
std::string measuring_script(int loads) {
  return R"((() => {
  const started = performance.now();
  const post = (text) => window.webkit.messageHandlers.quillet.postMessage(text);
  const loads = )" + std::to_string(loads) + R"(;
  const repetitions = )" + std::to_string(kRepetitions) + R"(;
  const RealDate = Date;
  let dayOffset = 0;
  // A clock that can be moved on by whole days, for the date watcher.
  window.Date = class extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(RealDate.now() + dayOffset);
      else super(...args);
    }
    static now() { return RealDate.now() + dayOffset; }
  };
  const layout = () => document.body.getBoundingClientRect();
  const mean = (work) => {
    const start = performance.now();
    for (let i = 0; i < repetitions; i += 1) work();
    return (performance.now() - start) * 1000 / repetitions;
  };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 200));
  async function interactions() {
    await settle();
    const swap = mean(() => { document.getElementById('new-prompt-button').click(); layout(); });
    await settle();
    const settings = mean(() => {
      document.getElementById('settings-button').click(); layout();
      document.getElementById('settings-button').click(); layout();
    });
    await settle();
    const dateChange = mean(() => {
      dayOffset += 86400000;
      window.dispatchEvent(new Event('focus'));
      layout();
    });
    await settle();
    post(`interactions ${swap} ${settings} ${dateChange}`);
  }
  document.addEventListener('DOMContentLoaded', () => {
    const done = performance.now();
    const load = Number(sessionStorage.getItem('page-bench-load') || '0');
    sessionStorage.setItem('page-bench-load', String(load + 1));
    // The first load fills the engine's caches; only the later ones count.
    if (load > 0) post(`startup ${(done - started) * 1000}`);
    if (load < loads) setTimeout(() => location.reload(), 300);
    else interactions();
  });
})();)";
}

class PageBench {
 public:
  PageBench(shell::Shell& shell, const AppConfig& config, int loads)
      : shell_(shell),
        config_(config),
        loads_(loads),
        bench_(shell, config) {}

  int run() {
    return bench_.run(
        [this](shell::Window& window, bool from_page_origin, const std::string& text, shell::PageReply reply) {
          if (!on_figure(text)) bench_.bridge().on_page_message(window, from_page_origin, text, std::move(reply));
        },
        [this] { open_page(); });
  }


 private:
  void open_page() {
    (void)create_card_tray(shell_, config_);
    std::vector<std::string> scripts = Bridge::init_scripts();
    scripts.push_back(measuring_script(loads_));
    shell::WebContent content{
        .scheme = config_.page_scheme,
        .serve =
            [this](const std::string& url) {
              return assets::serve_asset(assets::embedded_asset_table(),
                                         {config_.content_security_policy, config_.page_origin}, url);
            },
        .init_scripts = std::move(scripts),
        .data_directory = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.page-bench",
    };
    if (auto window = shell_.create_window(config_.window, content); !window) {
      std::fprintf(figures, "page_bench: the window could not be made: %s\n", window.error().c_str());
      shell_.request_exit(1);
    }
  }

  // The page's reports; anything else is a bridge call.
  bool on_figure(const std::string& text) {
    double value = 0;
    if (std::sscanf(text.c_str(), "startup %lf", &value) == 1) {
      startup_total_ += value;
      ++startups_;
      return true;
    }
    double swap = 0, settings = 0, date_change = 0;
    if (std::sscanf(text.c_str(), "interactions %lf %lf %lf", &swap, &settings, &date_change) != 3) return false;
    const char* jit = std::getenv("JSC_useJIT");
    std::fprintf(figures, "page script time (JSC_useJIT=%s), means:\n", jit ? jit : "unset");
    std::fprintf(figures, "  %-40s %10.1f us\n", "start-up sequence", startups_ ? startup_total_ / startups_ : 0.0);
    std::fprintf(figures, "  %-40s %10.1f us\n", "prompt swap", swap);
    std::fprintf(figures, "  %-40s %10.1f us\n", "settings panel open and close", settings);
    std::fprintf(figures, "  %-40s %10.1f us\n", "date change", date_change);
    shell_.request_exit(0);
    return true;
  }

  shell::Shell& shell_;
  const AppConfig& config_;
  const int loads_;
  BenchBridge bench_;
  double startup_total_ = 0;
  int startups_ = 0;
};

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  quillet::keep_figures_on_standard_output();
  const quillet::AppConfig config = quillet::make_app_config();
  auto shell = quillet::shell::make_gtk_shell();
  if (!shell) {
    std::fprintf(quillet::figures, "page_bench: skipped (%s)\n", shell.error().c_str());
    return 1;
  }
  quillet::PageBench bench(**shell, config, loads);
  return bench.run();
}
