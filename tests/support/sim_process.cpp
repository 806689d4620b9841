// What the child process launcher does alike on every system; how a program is started, read,
// waited for and ended is sim_process_posix.cpp's and sim_process_win32.cpp's.
#include "tests/support/sim_process.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace support {

std::string SimProcess::binary() { return TK_SIM_PATH; }

ChildProcess::~ChildProcess() {
  stop();
  closeOutput();
}

void ChildProcess::spawn(const std::vector<std::string>& args) {
  stop();
  closeOutput();
  path_.clear();
  pending_.clear();
  launch(args);
}

std::string ChildProcess::firstLine() { return nextLine(kStartDeadline).value_or(""); }

std::string ChildProcess::start(const std::vector<std::string>& args) {
  spawn(args);
  path_ = firstLine();
  if (path_.empty()) {
    // Stopping first means the program has written all its stderr before it is read; errFd_
    // outlives stop().
    const int code = stop();
    std::string error = binary_ + " printed no port path";
    if (code >= 0) error += " and exited with " + std::to_string(code);
    const std::string err = stderrText();
    if (!err.empty()) error += ": " + err;
    throw std::runtime_error(error);
  }
  return path_;
}

int ChildProcess::stop() {
  int code = -1;
  if (running()) {
    end(false);
    code = wait();
  }
  closeFile(outFd_);
  return code;
}

void ChildProcess::kill() {
  if (running()) {
    end(true);
    wait();
  }
  stop();
}

void ChildProcess::closeOutput() {
  closeFile(outFd_);
  closeFile(errFd_);
}

}  // namespace support
