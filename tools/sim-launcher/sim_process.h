// Starts the module-sim binary as a child process for end-to-end tests, benchmarks and soak
// runs, and stops it again. POSIX only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  // Stops the simulator if it still runs.
  ~SimProcess();

  // Starts module-sim with `args` and waits for the first line of its output: the port path.
  // Throws std::runtime_error if it does not start or prints nothing within a few seconds.
  std::string start(const std::vector<std::string>& args);

  // SIGTERM, then waits for it to exit; returns its exit code (-1 if it did not run).
  int stop();

  // SIGKILL without cleanup, as a crash or power cut would.
  void kill();

  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }

  // The module-sim binary built with this tree.
  static std::string binary();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string path_;
};
