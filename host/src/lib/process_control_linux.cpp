// Starting this program again and ending this process, on Linux.
#include <spawn.h>
#include <unistd.h>

#include "src/lib/app.h"
#include "services/os_error.h"
#include "services/program_file.h"

extern char** environ;

namespace quillet {

namespace {

class LinuxProcessControl final : public ProcessControl {
 public:
  std::expected<void, std::string> start_self(const std::vector<std::string>& arguments) override {
    if (!program_) return std::unexpected(program_.error());
    std::vector<std::string> argv_text{program_->path.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child;
    int failed = posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (failed) return std::unexpected(os_error_text(failed));
    return {};
  }

  [[noreturn]] void exit(int code) override { _exit(code); }

 private:
  // Taken at start-up: once an upgrade has replaced the file, the running one has no name left.
  std::expected<ProgramFile, std::string> program_ = this_program();
};

}  // namespace

std::unique_ptr<ProcessControl> make_process_control() { return std::make_unique<LinuxProcessControl>(); }

}  // namespace quillet
