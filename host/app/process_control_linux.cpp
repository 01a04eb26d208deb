// Starting this program again and ending this process, on Linux.
#include <unistd.h>

#include "app/app.h"
#include "system/program_file.h"
#include "system/spawn.h"

namespace quillet {

namespace {

class LinuxProcessControl final : public ProcessControl {
 public:
  std::expected<void, std::string> start_self(const std::vector<std::string>& arguments) override {
    if (!program_) return std::unexpected(program_.error());
    return start_program(program_->path, arguments);
  }

  [[noreturn]] void exit(int code) override { _exit(code); }

 private:
  // Taken at start-up: once an upgrade has replaced the file, the running one has no name left.
  std::expected<ProgramFile, std::string> program_ = this_program();
};

}  // namespace

std::unique_ptr<ProcessControl> make_process_control() { return std::make_unique<LinuxProcessControl>(); }

}  // namespace quillet
