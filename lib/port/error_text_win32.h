// Text where the library meets Windows: the conversions between UTF-8 and UTF-16
// (lib/wintext, named here for the library's Win32 sources) and the system's error texts in
// Chinese. Internal to the device library, for the Win32 sources only.
#pragma once

#include <string>

#include "lib/wintext/utf16.h"
#include "lib/wintext/windows_api.h"

namespace vz::win32 {

// The conversions between UTF-8 and UTF-16 are the tree's one helper's.
using wintext::utf8FromBuffer;
using wintext::utf8FromWide;
using wintext::wideFromUtf8;

// The system's error `error` (a GetLastError value) in Chinese, for a message's detail:
// our own words and the code's name for the errors that opening and driving a serial port
// meet ("设备没有连接，ERROR_DEVICE_NOT_CONNECTED"); for any other, the system's Chinese text
// where Windows has it and else "系统错误", each with the number ("…，错误 1234").
std::string errorText(DWORD error);

}  // namespace vz::win32
