// How the launcher starts a program on Windows (sim_process_win32.cpp), for a Windows test that
// must act on the process before it runs (CREATE_SUSPENDED) and so cannot use ChildProcess.
#pragma once

#include <string>
#include <vector>

#include "lib/wintext/handle.h"
#include "lib/wintext/windows_api.h"

namespace support::win32 {

struct StartedProcess {
  wintext::UniqueHandle process;
  wintext::UniqueHandle thread;  // its main thread (to resume one started suspended)
  DWORD pid = 0;
  wintext::UniqueHandle out;  // the read end of the pipe that is its stdout
  wintext::UniqueHandle err;  // its stderr: a temporary file that goes when this is closed
};

// Starts `binary` (a POSIX path under Wine is taken on drive Z:) with `args`, each quoted as
// the C runtime reads it back, and CreateProcess's `flags`. Throws std::runtime_error, naming
// what failed, if the pipe, the file or the process cannot be made.
StartedProcess startProcess(const std::string& binary, const std::vector<std::string>& args,
                            DWORD flags);

}  // namespace support::win32
