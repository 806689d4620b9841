#include <climits>
#include <stdexcept>

#include "lib/wintext/utf16.h"
#include "lib/wintext/windows_api.h"

namespace wintext {
namespace {

// The Win32 conversions count in int; no text of ours comes near that.
int checkedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("text too long for Win32");
  }
  return static_cast<int>(size);
}

}  // namespace

std::wstring wideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = checkedLength(utf8.size());
  // Without MB_ERR_INVALID_CHARS an invalid sequence becomes U+FFFD instead of failing the
  // whole conversion.
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), units);
  return wide;
}

std::string utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = checkedLength(wide.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

std::string utf8FromBuffer(const wchar_t* text, std::size_t units) {
  if (text == nullptr) return {};
  std::size_t length = 0;
  while (length < units && text[length] != L'\0') ++length;
  return utf8FromWide(std::wstring_view(text, length));
}

}  // namespace wintext
