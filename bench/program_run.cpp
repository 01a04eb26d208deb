/*
 * Starts a command in a forked child whose HOME and XDG folders point into a per-run profile
 * folder, with stdout and stderr both written to profile/output.log. It finds a process's
 * descendants by reading each process's parent id from /proc. A run ends by sending SIGTERM to the
 * root, reaping it, then waiting up to a shared deadline for the rest of the tree. Call
 * process_tree before stop, while the root still exists as a parent.
 */
#include "program_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace quillet::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Maps each numeric /proc entry to its parent pid, skipping any process whose stat can no longer
// be read.
std::map<pid_t, pid_t> parents_of_all_processes() {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name is in parentheses and may hold spaces; the parent follows the state.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // close + 2 skips the ")" and the following space, so for "12 (a b) S 1 ..." the stream reads
    // state 'S' and parent 1.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[std::stoi(name)] = parent;
  }
  return parents;
}

}  // namespace

pid_t start_in_profile(const std::vector<std::string>& command, const std::filesystem::path& profile) {
  std::vector<std::string> arguments = command;
  for (std::string& argument : arguments) {
    // Replaces each "{profile}" placeholder, which is 9 characters long, with the profile path.
    for (size_t at = argument.find("{profile}"); at != std::string::npos; at = argument.find("{profile}", at + 1)) {
      argument.replace(at, 9, profile.string());
    }
  }
  // The argv pointers refer into arguments, so arguments must stay unchanged until execvp.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (const char* folder : {"home", "config", "data", "cache"}) std::filesystem::create_directories(profile / folder);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", (profile / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (profile / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (profile / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (profile / "cache").c_str(), 1);
    const std::string log = (profile / "output.log").string();
    std::freopen(log.c_str(), "w", stdout);
    // Append mode keeps stderr from truncating what stdout already wrote to the log.
    std::freopen(log.c_str(), "a", stderr);
    execvp(argv[0], argv.data());
    // Reached only if exec fails; _exit leaves the parent's buffers and exit handlers alone.
    _exit(127);
  }
  return pid;
}

std::set<pid_t> process_tree(pid_t root) {
  const auto parents = parents_of_all_processes();
  std::set<pid_t> tree{root};
  // A pid can appear before its parent joins the tree, so passes repeat until one adds nothing.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (tree.contains(parent) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

void stop(pid_t pid, const std::set<pid_t>& tree) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // The helper processes end on their own once their parent is gone.
  const auto deadline = Clock::now() + 5s;
  for (pid_t helper : tree) {
    while (helper != pid && kill(helper, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (helper != pid) kill(helper, SIGKILL);
  }
}

std::filesystem::path new_profile_path(const std::string& prefix) {
  // The pid and the clock tick count keep parallel processes and successive runs in separate
  // folders.
  return std::filesystem::temp_directory_path() /
         (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count()));
}

}  // namespace quillet::bench
