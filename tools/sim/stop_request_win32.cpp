// The stop requests on Windows: the console's events, and WM_CLOSE to a hidden window of the
// simulator's own (stop_request.h says why both).
#include <chrono>
#include <thread>

#include "lib/wintext/windows_api.h"
#include "tools/sim/stop_request.h"

namespace sim {

std::atomic<bool> stopRequested{false};

namespace {

// Windows ends the process once the handler of a console close, logoff or shutdown returns,
// and at the latest 5 s after the event; the handler waits this long at most for the serve
// loop to withdraw the port.
constexpr std::chrono::milliseconds kGraceOnClose{4000};
// How long the start waits for the window to be there, so that a close right after the start
// already finds it.
constexpr std::chrono::milliseconds kWindowStart{5000};

// The hidden window's class; its title is the program's name.
constexpr const wchar_t* kWindowClass = L"tk4d9p-sim";
constexpr const wchar_t* kWindowTitle = L"tk4d9p-sim";

// Set by stopFinished(); null before installStopRequests().
HANDLE finished = nullptr;

void waitUntilFinished() {
  if (finished != nullptr) {
    ::WaitForSingleObject(finished, static_cast<DWORD>(kGraceOnClose.count()));
  }
}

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
      waitUntilFinished();
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK onWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // The window stays until the process ends: the serve loop sees the flag, withdraws the
      // port and main returns.
      stopRequested.store(true);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE) {
        stopRequested.store(true);
        waitUntilFinished();
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// The window's thread: makes the window, says so through `ready`, and dispatches its messages
// until the process ends.
void serveWindow(HANDLE ready) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = onWindowMessage;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  // A top-level window, never shown: a message-only one would be invisible to EnumWindows,
  // which is how taskkill and installers find a process's windows. WS_EX_TOOLWINDOW keeps it
  // off the taskbar and the Alt+Tab list should anything show it.
  const HWND window =
      ::RegisterClassExW(&windowClass) != 0
          ? ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, kWindowTitle, WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr)
          : nullptr;
  ::SetEvent(ready);
  if (window == nullptr) return;  // the console's events still stop it
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

void installStopRequests() {
  finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr) return;
  std::thread(serveWindow, ready).detach();
  ::WaitForSingleObject(ready, static_cast<DWORD>(kWindowStart.count()));
  // `ready` is left to the thread, which may still set it after a slow start.
}

void stopFinished() {
  if (finished != nullptr) ::SetEvent(finished);
}

}  // namespace sim
