#include <cstdio>

#include "lib/wintext/windows_api.h"
#include "tools/sim/console_hint.h"
#include "tools/sim/system_text.h"

namespace sim {

void hintOnConsole(const std::string& path) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return;
  // As UTF-16 to the console (writeText): the console's code page does not matter.
  writeText(stderr, hintText(systemLanguage(), path));
}

}  // namespace sim
