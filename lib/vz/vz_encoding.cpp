// VZEncoding::GetBytes: library string to 8-bit text for the user interface.
#include <cstring>
#include <string>

#include "device/vzlib.h"
#include "lib/vz/utf8.h"
#include "lib/vz/vz_string_impl.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

#ifndef _WIN32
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
#endif

#ifdef _WIN32
// Converts to the ANSI code page one character at a time, so a character that does not fit
// (one or two bytes in a DBCS page) is left out whole. Characters the code page lacks become
// its default character.
int64_t copyAnsi(const std::string& text, char* dest, int64_t destSize) {
  std::wstring wide;
  if (!text.empty()) {
    const int wideLen =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.resize(static_cast<size_t>(wideLen > 0 ? wideLen : 0));
    if (wideLen > 0) {
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          wideLen);
    }
  }
  const auto room = destSize - 1;
  int64_t used = 0;
  char one[16];
  for (size_t i = 0; i < wide.size();) {
    const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size();
    const int units = pair ? 2 : 1;
    const int got =
        WideCharToMultiByte(CP_ACP, 0, wide.data() + i, units, one, sizeof one, nullptr, nullptr);
    if (got <= 0 || used + got > room) break;
    std::memcpy(dest + used, one, static_cast<size_t>(got));
    used += got;
    i += static_cast<size_t>(units);
  }
  dest[used] = '\0';
  return used;
}
#endif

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
  auto* dest = static_cast<char*>(destination);
#ifdef _WIN32
  return copyAnsi(text, dest, destinationSize);
#else
  return copyUtf8(text, dest, destinationSize);
#endif
}
