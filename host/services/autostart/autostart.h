#pragma once
// Launch at login: lets the user have the program start when they sign in. The state lives
// only where the desktop keeps its sign-in entries (on Linux the XDG autostart folder); nothing
// is cached, so a change made outside the program shows at the next question.
//
// Bridge module "autostart": is_enabled -> boolean, enable -> null, disable -> null.
// Errors read "message (os error N)".
//
// Threads: initialize() runs on the main thread; invoke() on the service's one worker thread
// (runs_on), as its commands read and write files, so they run one after the other. The platform
// functions may run on any thread, several at once; they hold no lock and the last write wins.

#include <expected>
#include <string>

#include "core/service.h"

namespace quillet::autostart {

// What the sign-in entry starts: fixed once per run.
struct LoginEntry {
  std::string name;          // the product name, "Quillet"
  std::string program_path;  // the running executable
  std::string icon;          // the icon theme name of the installed program: the identifier
};

// Platform part (autostart_linux.cpp).
// Whether the entry exists and the user has not switched it off in the desktop's settings.
std::expected<bool, std::string> is_enabled(const LoginEntry& entry);
// Writes the entry, switched on even if the user had switched it off.
std::expected<void, std::string> enable(const LoginEntry& entry);
// Removes the entry; fails with the system's "not found" error when there is none.
std::expected<void, std::string> disable(const LoginEntry& entry);

class AutostartService final : public Service {
 public:
  std::string_view name() const override { return "autostart"; }
  RunsOn runs_on() const override { return RunsOn::own_workers(1); }
  // Fails when the program's own file cannot be found: start-up cannot go on without it.
  std::expected<void, std::string> initialize(ServiceHost& host) override;
  std::optional<CommandResult> invoke(std::string_view command, const Invocation& call) override;

 private:
  LoginEntry entry_;
};

}  // namespace quillet::autostart
