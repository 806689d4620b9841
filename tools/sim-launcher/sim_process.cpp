/*
 * Runs the simulator binary as a child whose stdout feeds a pipe, and takes its first output line
 * as the port path. start fills pid_ and outFd_; stop and kill release them and reset them to -1,
 * so repeated calls and the destructor find nothing left to do.
 */
#include "tools/sim-launcher/sim_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace {
constexpr std::chrono::milliseconds kStartDeadline{5000};
}

std::string SimProcess::binary() { return TK_MODULE_SIM_PATH; }

SimProcess::~SimProcess() { stop(); }

std::string SimProcess::start(const std::vector<std::string>& args) {
  stop();
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);

  std::vector<std::string> argvStrings{binary()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read can report end of file when the child exits early,
  // instead of waiting out the deadline.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    // A failed spawn leaves pid_ unspecified, and stop would signal whatever it holds.
    pid_ = -1;
    throw std::runtime_error("cannot start " + binary());
  }
  outFd_ = pipeFds[0];

  // Read the first line: the port path.
  std::string line;
  // One deadline covers the whole line: after 3000 ms of partial output, poll waits at most the
  // remaining 2000 ms.
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{outFd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    if (read(outFd_, &c, 1) != 1) break;
    line.push_back(c);
  }
  if (line.empty() || line.back() != '\n') {
    stop();
    throw std::runtime_error("module-sim printed no port path");
  }
  line.pop_back();
  path_ = line;
  return path_;
}

int SimProcess::stop() {
  // Stays -1 when a signal ended the child, since only a normal exit carries a code.
  int code = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) code = WEXITSTATUS(status);
    pid_ = -1;
  }
  if (outFd_ >= 0) {
    close(outFd_);
    outFd_ = -1;
  }
  return code;
}

void SimProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // pid_ is already -1, so this only closes the pipe.
  stop();
}
