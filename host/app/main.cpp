// Quillet's entry point on Linux: the GTK shell, the four services in registration order, the
// tray set-up and the application's own commands.
#include <iostream>

#include "assets/asset_handler.h"
#include "services/autostart/autostart.h"
#include "services/opener/opener.h"
#include "services/updater/updater_service.h"
#include "services/window_state/window_state.h"
#include "shell/gtk/gtk_shell.h"
#include "app/app.h"
#include "app/command_line.h"
#include "app/display_backend.h"
#include "app/host_commands.h"
#include "app/tray.h"
#include "system/environment.h"

namespace {

quillet::Registration registration(const std::vector<std::string>& arguments) {
  using namespace quillet;
  Registration parts;
  parts.services.push_back(std::make_unique<window_state::WindowStateService>());
  parts.services.push_back(std::make_unique<autostart::AutostartService>());
  parts.services.push_back(std::make_unique<opener::OpenerService>(opener::default_url_scope()));
  parts.services.push_back(std::make_unique<updater::UpdaterService>(arguments));
  parts.setup = [](App& app) { return setup_tray(app.shell(), app.config(), app.bridge(), app); };
  parts.commands = [](App& app) { return std::make_unique<HostCommands>(app.shell(), app); };
  return parts;
}

quillet::shell::PageResponse serve_page(const quillet::AppConfig& config, const std::string& url) {
  return quillet::assets::serve_asset(quillet::assets::embedded_asset_table(),
                                      {config.content_security_policy, config.page_origin}, url);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const quillet::AppConfig config = quillet::make_app_config();
  // --version and --help answer without a display and before anything starts.
  if (auto answer = quillet::informational_answer(arguments, config)) {
    std::cout << *answer;
    return 0;
  }
  // Every variable the program sets for itself, set here once: before GTK starts and before any
  // thread exists, since getenv takes no lock and GLib, GTK and WebKit read from threads of their own.
  std::vector<quillet::EnvironmentSwitch> switches = quillet::shell::gtk_shell_switches();
  if (auto backend = quillet::display_backend_switch()) switches.push_back(*backend);
  quillet::set_program_switches(switches);
  auto shell = quillet::shell::make_gtk_shell();
  if (!shell) {
    std::cerr << "quillet: cannot open a display: " << shell.error() << std::endl;
    return quillet::kFatalStartupError;
  }
  auto process = quillet::make_process_control();
  quillet::App app(**shell, *process, {config.page_scheme, serve_page}, arguments);
  // The app, then the process control and the shell, go when main returns.
  return app.run(registration(arguments), quillet::make_app_context);
}
