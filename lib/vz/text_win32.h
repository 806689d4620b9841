// Text where the library meets Windows: UTF-8 (the library's own strings) to UTF-16 (every
// Win32 call we make is a W call) and back, and the system's error texts. Internal to lib/vz,
// for the Win32 sources only.
//
// Nothing here goes through the ANSI code page: the conversions name UTF-8 explicitly, so a
// system that ignores the UTF-8 code page manifest (Windows before 10 1903) or runs with
// another code page gets the same text.
#pragma once

#include <string>
#include <string_view>

#include "lib/vz/windows_api.h"

namespace vz::win32 {

// `utf8` as UTF-16. An invalid byte sequence becomes U+FFFD (the library's strings are valid
// UTF-8 already, so only text from elsewhere meets this). Embedded NULs are kept.
std::wstring wideFromUtf8(std::string_view utf8);

// `wide` as UTF-8. A lone surrogate becomes U+FFFD. Embedded NULs are kept.
std::string utf8FromWide(std::wstring_view wide);

// A string of a registry value or a device property: up to its first NUL, or `units` UTF-16
// units when there is none (the system does not promise one).
std::string utf8FromBuffer(const wchar_t* text, size_t units);

// The system's error `error` (a GetLastError value) in Chinese, for a message's detail:
// our own words and the code's name for the errors that opening and driving a serial port
// meet ("设备没有连接，ERROR_DEVICE_NOT_CONNECTED"); for any other, the system's Chinese text
// where Windows has it and else "系统错误", each with the number ("…，错误 1234").
std::string errorText(DWORD error);

}  // namespace vz::win32
