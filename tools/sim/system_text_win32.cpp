#include "lib/wintext/windows_api.h"
// windows_api.h first: shellapi.h needs its types.
#include <io.h>
#include <shellapi.h>

#include <memory>

#include "lib/wintext/handle.h"
#include "lib/wintext/utf16.h"
#include "tools/sim/system_text.h"

namespace sim {
namespace {

// The console behind `stream`, or nullptr when it is a file, a pipe or nothing.
HANDLE consoleOf(std::FILE* stream) {
  const int fd = ::_fileno(stream);
  if (fd < 0) return nullptr;
  // The C runtime hands the handle out as an integer.
  const auto handle =
      reinterpret_cast<HANDLE>(::_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  const wintext::UniqueLocal<LPWSTR> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (wide == nullptr || count < 1) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(wintext::utf8FromWide(wide.get()[i]));
  return arguments;
}

void writeText(std::FILE* stream, std::string_view utf8) {
  const HANDLE console = consoleOf(stream);
  if (console == nullptr) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    return;
  }
  // What the stream still buffers goes first, so that the order on the console holds.
  std::fflush(stream);
  const std::wstring text = wintext::wideFromUtf8(utf8);
  const wchar_t* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, at, static_cast<DWORD>(left), &written, nullptr) ||
        written == 0) {
      return;  // a console that takes nothing has nobody to tell
    }
    at += written;
    left -= written;
  }
}

}  // namespace sim
