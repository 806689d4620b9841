// Text where the tree meets Windows: UTF-8 (every string of ours) to UTF-16 (every Win32 call
// we make is a W call) and back. The lowest layer of the Windows build: the device library,
// the simulator's ports and the simulator itself, and the tests' launcher share it.
//
// Nothing here goes through the ANSI code page: the conversions name UTF-8 explicitly, so a
// system that ignores the UTF-8 code page manifest (Windows before 10 1903) or runs with
// another code page gets the same text. The header needs no <windows.h>.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wintext {

// `utf8` as UTF-16. An invalid byte sequence becomes U+FFFD (our strings are valid UTF-8
// already, so only text from elsewhere meets this). Embedded NULs are kept.
std::wstring wideFromUtf8(std::string_view utf8);

// `wide` as UTF-8. A lone surrogate becomes U+FFFD. Embedded NULs are kept.
std::string utf8FromWide(std::wstring_view wide);

// A string of a registry value, a device property or a fixed-size field: up to its first NUL,
// or `units` UTF-16 units when there is none (the system does not promise one).
std::string utf8FromBuffer(const wchar_t* text, std::size_t units);

}  // namespace wintext
