// Holds the Wine session's desktop from its start to its stop (wine_session.sh runs it in the
// background). Wine starts the desktop's process (explorer.exe /desktop) from whichever
// program first makes a window, and that process inherits the program's standard error: a
// test that came first kept ctest waiting on its output until the desktop closed. And Wine
// closes a desktop a second after its last user has gone, and the next window starts a new
// one. Made here, the desktop inherits this program's output (a file of the session), and
// with this program as its user it stays until the session's end.
//
// Prints "ready" once its window exists (and with it the desktop); then serves messages
// until the session's Wine server ends it.
#include <cstdio>

#include "lib/wintext/windows_api.h"

int main() {
  // Never shown, so nothing looks for it on the screen; a window that answers its messages,
  // so that a program sending to every top-level window does not wait on it.
  const HWND window = ::CreateWindowExW(0, L"STATIC", L"tk4d9p test session", WS_POPUP, 0, 0, 1, 1,
                                        nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "session_desktop: no window: error %lu\n", ::GetLastError());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
