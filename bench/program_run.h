#pragma once
// Starting a program under test in a fresh profile of its own and reading its process tree, for
// the benchmarks that watch the real program from outside.

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quillet::bench {

// Starts command (the program, then its arguments) with HOME and the XDG folders under profile
// (made here) and its output in profile/output.log. "{profile}" in an argument stands for the
// profile folder.
pid_t start_in_profile(const std::vector<std::string>& command, const std::filesystem::path& profile);

// The process and all its descendants (WebKit's helper processes).
std::set<pid_t> process_tree(pid_t root);

// Ends the process with SIGTERM and waits for its helper processes to end too, killing those that
// outlive a grace period, so that the next run starts on a quiet machine.
void stop(pid_t pid, const std::set<pid_t>& tree);

// A fresh profile folder under the temporary folder, named after this process and the clock.
std::filesystem::path new_profile_path(const std::string& prefix);

}  // namespace quillet::bench
