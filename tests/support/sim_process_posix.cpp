// The child process launcher on POSIX: posix_spawn with stdout on a pipe and stderr in an
// unlinked temporary file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <thread>

#include "tests/support/sim_process.h"

// Starts a child with its stdout on a pipe and its stderr in a file, reads both and collects its
// exit code. launch() sets pid_, outFd_ and errFd_; nextLine() and then stdoutRest() drain the
// pipe, while stderrText() rereads the file from its beginning. A positive pid_ stands for a child
// not yet waited for, and wait() and waitFor() reset it once the child is collected.
extern char** environ;

namespace support {

void ChildProcess::launch(const std::vector<std::string>& args) {
  std::array<int, 2> out{};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  char errName[] = "/tmp/tk-child-stderr-XXXXXX";
  const int err = ::mkostemp(errName, O_CLOEXEC);
  if (err < 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("cannot make a file for the stderr of " + binary_);
  }
  ::unlink(errName);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 copies lose O_CLOEXEC, so the program keeps descriptors 1 and 2 while the originals close
  // when it starts.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);

  std::vector<std::string> argvStrings{binary_};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // With the parent's write end closed, the pipe can reach its end once the child's side closes.
  outFd_ = out[0];
  errFd_ = err;
  if (rc != 0) {
    pid_ = -1;
    closeOutput();
    throw std::runtime_error("cannot start " + binary_);
  }
}

std::optional<std::string> ChildProcess::nextLine(std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.empty() || line.back() != '\n') {
    // Rounded up, so that 0.4 ms left polls for 1 ms rather than counting as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{outFd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char c = 0;
    // One byte at a time, so that whatever follows the newline stays in the pipe for stdoutRest().
    if (::read(outFd_, &c, 1) != 1) return std::nullopt;
    line.push_back(c);
  }
  line.pop_back();
  return line;
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t ended = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0) {
    // pid_ stays set on a timeout, so a later wait() can still collect the child.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kWaitStep);
  }
  pid_ = -1;
  return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::running() const { return pid_ > 0; }

// Needs running() checked first, as stop() and kill() do: given -1, ::kill addresses every process
// it may signal.
void ChildProcess::end(bool hard) { ::kill(pid_, hard ? SIGKILL : SIGTERM); }

void ChildProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

std::string ChildProcess::stdoutRest() {
  std::string text;
  std::array<char, 512> chunk{};
  ssize_t n = 0;
  while (outFd_ >= 0 && (n = ::read(outFd_, chunk.data(), chunk.size())) > 0) {
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  return text;
}

std::string ChildProcess::stderrText() const {
  std::string text;
  std::array<char, 512> chunk{};
  off_t at = 0;
  ssize_t n = 0;
  // The child shares this file's offset; pread leaves it alone, so reading does not move where the
  // child writes next.
  while (errFd_ >= 0 && (n = ::pread(errFd_, chunk.data(), chunk.size(), at)) > 0) {
    text.append(chunk.data(), static_cast<size_t>(n));
    at += n;
  }
  return text;
}

void ChildProcess::closeFile(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace support
