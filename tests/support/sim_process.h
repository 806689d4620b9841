// Starts a program that prints a port path as its first line (tk4d9p-sim, or a benchmark's own
// peer) as a child process, keeps what it writes on stderr and its exit status, and stops it
// again. POSIX (sim_process_posix.cpp) and Windows (sim_process_win32.cpp), where there are no
// signals: stop(), kill() and signal() end the program with TerminateProcess, which leaves
// nothing of tk4d9p-sim behind (the system closes its pipe and its published entry).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support {

class ChildProcess {
 public:
  explicit ChildProcess(std::string binary) : binary_(std::move(binary)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Stops the program if it still runs.
  ~ChildProcess();

  // Starts the program with `args`, its stdout on a pipe and its stderr kept aside; any
  // program this object started before is stopped first. Throws std::runtime_error if it
  // cannot start.
  void spawn(const std::vector<std::string>& args);
  // The first line of its stdout, without the newline; empty if none came within
  // kStartDeadline or the program ended first.
  std::string firstLine();
  // The next line of its stdout, without the newline; nullopt if none came within `timeout`
  // or its output ended first.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout);
  // spawn() and firstLine(): the port path. Throws std::runtime_error, with what the program
  // wrote on stderr, if it prints no line.
  std::string start(const std::vector<std::string>& args);

  // SIGTERM, then waits for it to exit; its exit code (-1 if nothing ran or a signal ended it).
  int stop();
  // SIGKILL without clean-up, as a crash or a power cut would; then waits for it.
  void kill();
  // Sends `number` and returns at once.
  void signal(int number);
  // Waits for the program to end: its exit code, -1 if a signal ended it or nothing ran.
  int wait();
  // wait() for at most `timeout`: nullopt if the program still runs then.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);

  // What is left on its stdout after firstLine(), up to its end: call after wait().
  std::string stdoutRest();
  // Everything it wrote to stderr so far.
  std::string stderrText() const;

  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }

  static constexpr std::chrono::milliseconds kStartDeadline{5000};

 private:
  // How often waitFor() and nextLine() look again.
  static constexpr std::chrono::milliseconds kWaitStep{10};

  void closeOutput();
  // Each system's part (sim_process_posix.cpp, sim_process_win32.cpp):
  // Starts the program with stdout and stderr as spawn() says; throws std::runtime_error.
  void launch(const std::vector<std::string>& args);
  bool running() const;  // started and not yet waited for
  // Asks the program to end (SIGTERM), or ends it without clean-up (`hard`: SIGKILL).
  void end(bool hard);
  static void closeFile(int& fd);  // a descriptor of ours, if open; -1 afterwards

  std::string binary_;
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;  // an unlinked file, so a chatty program never blocks on a full pipe
  std::string path_;
  void* process_ = nullptr;  // Windows: the process handle
  std::string pending_;      // Windows: stdout read past the last line handed out
};

// tk4d9p-sim as built with this tree.
class SimProcess : public ChildProcess {
 public:
  SimProcess() : ChildProcess(binary()) {}
  static std::string binary();
};

}  // namespace support
