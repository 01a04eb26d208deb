/*
 * Builds the sign-in entry once at start-up from the configuration and the program's own path,
 * then maps the three bridge commands onto the platform functions.
 */
#include "services/autostart/autostart.h"

#include "config/config.h"
#include "core/try.h"
#include "system/program_file.h"

namespace quillet::autostart {

std::expected<void, std::string> AutostartService::initialize(ServiceHost& host) {
  auto program = TRY(this_program());
  entry_ = LoginEntry{host.config().product_name, program.path.string(), host.config().identifier};
  return {};
}

std::optional<CommandResult> AutostartService::invoke(std::string_view command, const Invocation&) {
  // Turns the platform's void results into the null answer the page expects and passes any error
  // text through.
  auto as_answer = [](const std::expected<void, std::string>& done) -> CommandResult {
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  };
  if (command == "is_enabled") {
    auto enabled = TRY(is_enabled(entry_));
    return Json(enabled);
  }
  if (command == "enable") return as_answer(enable(entry_));
  if (command == "disable") return as_answer(disable(entry_));
  return std::nullopt;
}

}  // namespace quillet::autostart
