#include <windows.h>

#include <chrono>

#include "tools/sim/stop_request.h"

namespace sim {

std::atomic<bool> stopRequested{false};

namespace {

// Windows ends the process once the handler of a closed console window returns; the serve
// loop needs a moment to see the flag and withdraw the port first.
constexpr std::chrono::milliseconds kGraceOnClose{1000};

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stopRequested.store(true);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stopRequested.store(true);
      ::Sleep(static_cast<DWORD>(kGraceOnClose.count()));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void installStopRequests() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

}  // namespace sim
