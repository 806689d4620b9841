// The library's Win32 text: UTF-8 to UTF-16 and back, and the system's error texts. Built
// without the UTF-8 code page manifest (see CMakeLists.txt), so nothing here can lean on it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/port/error_text_win32.h"

namespace {

using namespace std::string_literals;

TEST(Win32Text, Utf8AndUtf16RoundTrip) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ascii", "COM3", L"COM3"},
      {"device namespace", "\\\\.\\COM10", L"\\\\.\\COM10"},
      {"chinese", "模拟模块（进程 42）", L"\u6a21\u62df\u6a21\u5757\uff08\u8fdb\u7a0b 42\uff09"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"embedded NUL", "a\0b"s, L"a\0b"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vz::win32::wideFromUtf8(c.utf8), c.wide) << c.name;
    EXPECT_EQ(vz::win32::utf8FromWide(c.wide), c.utf8) << c.name;
  }
}

TEST(Win32Text, BrokenInputBecomesReplacementCharacters) {
  EXPECT_EQ(vz::win32::wideFromUtf8("a\xFF"s + "b"), L"a\uFFFDb");
  EXPECT_EQ(vz::win32::wideFromUtf8("\xE6\xA8"), L"\uFFFD");  // a cut character
  EXPECT_EQ(vz::win32::utf8FromWide(L"a\xD800"s + L"b"), "a\xEF\xBF\xBD"s + "b");
  EXPECT_EQ(vz::win32::utf8FromWide(std::wstring(1, L'\xDC00')), "\xEF\xBF\xBD");
}

TEST(Win32Text, BufferStringsEndAtTheirNulOrTheirSize) {
  const wchar_t text[] = {L'C', L'O', L'M', L'5', L'\0', L'x', L'y'};
  EXPECT_EQ(vz::win32::utf8FromBuffer(text, 7), "COM5");
  EXPECT_EQ(vz::win32::utf8FromBuffer(text, 3), "COM");  // no NUL within the size
  EXPECT_EQ(vz::win32::utf8FromBuffer(text, 0), "");
  EXPECT_EQ(vz::win32::utf8FromBuffer(nullptr, 4), "");
}

// No English FormatMessage text: our words for the errors we name, else the system's Chinese
// text where it has one, else our own "系统错误"; the number or name always there.
TEST(Win32Text, SystemErrorsAreTextsInChinese) {
  struct Case {
    DWORD error;
    const char* expected;
  };
  const Case named[] = {
      {ERROR_GEN_FAILURE, "设备没有正常工作，ERROR_GEN_FAILURE"},
      {ERROR_SEM_TIMEOUT, "设备在规定时间内没有响应，ERROR_SEM_TIMEOUT"},
      {ERROR_DEVICE_NOT_CONNECTED, "设备没有连接，ERROR_DEVICE_NOT_CONNECTED"},
      {ERROR_BAD_COMMAND, "设备不识别该命令，ERROR_BAD_COMMAND"},
      {ERROR_OPERATION_ABORTED, "操作被中止，ERROR_OPERATION_ABORTED"},
  };
  for (const Case& c : named) EXPECT_EQ(vz::win32::errorText(c.error), c.expected);

  for (const DWORD other : {DWORD{ERROR_FILE_EXISTS}, DWORD{ERROR_DISK_FULL}, DWORD{0x2F7A3}}) {
    const std::string text = vz::win32::errorText(other);
    const std::string number = std::to_string(other);
    SCOPED_TRACE(text);
    const bool own = text == "系统错误 " + number;
    const bool system = text.size() > number.size() && text.ends_with("，错误 " + number) &&
                        static_cast<unsigned char>(text.front()) >= 0x80;
    EXPECT_TRUE(own || system);
  }
}

}  // namespace
