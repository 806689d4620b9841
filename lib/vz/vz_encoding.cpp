// VZEncoding::GetBytes: library string to 8-bit text for the user interface.
//
// The 8-bit text is UTF-8 on every system. On Windows the ANSI code page would do only where
// the UTF-8 code page manifest is honoured (Windows 10 1903 and later); elsewhere, and under
// any other code page, each Chinese character of a message would come out as '?'. The window
// reads the text as UTF-8 (app/string_bridge.cpp).
#include <cstring>
#include <string>

#include "device/vzlib.h"
#include "lib/vz/clean_utf8.h"
#include "lib/vz/vz_string_impl.h"

namespace {

// Copies whole characters of `text` (valid UTF-8) into dest, leaving room for the terminator.
int64_t copyUtf8(const std::string& text, char* dest, int64_t destSize) {
  size_t n = text.size();
  const auto room = static_cast<size_t>(destSize - 1);
  if (n > room) {
    n = room;
    // Back off to the start of the character that would be cut.
    while (n > 0 && vz::utf8::isContinuation(static_cast<unsigned char>(text[n]))) --n;
  }
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
  return static_cast<int64_t>(n);
}

}  // namespace

int64_t VZEncoding::GetBytes(uint32_t selector, void* source, void* destination,
                             int64_t destinationSize) {
  if (selector != kStructToSystem8Bit) {
    throw VZExceptionFactory::Create("GetBytes：未知的转换选择符");
  }
  if (source == nullptr || destination == nullptr) {
    throw VZExceptionFactory::Create("GetBytes：源或目标为空");
  }
  if (destinationSize < 1) {
    throw VZExceptionFactory::Create("GetBytes：目标缓冲区放不下结尾的 NUL");
  }
  const std::string& text = static_cast<const VZString::Impl*>(source)->utf8;
  return copyUtf8(text, static_cast<char*>(destination), destinationSize);
}
