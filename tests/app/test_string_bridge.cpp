// String bridging between user-interface text and library strings: round trips, the sizes the
// conversion must cope with, and ownership (what is released and what is not).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "tests/app/window_test_support.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_window_test.h"

// The window's calls of VZEncoding::GetBytes, seen through the linker (--wrap, set in
// CMakeLists.txt where the toolchain has it): the size each passed, and whether the buffer was
// zero-filled over all of it when the library got it.
struct GetBytesCall {
  int64_t size = 0;
  bool zeroFilled = false;
};
GetBytesCall g_lastGetBytes;

#ifdef TK_SEES_GET_BYTES
extern "C" int64_t __real__ZN10VZEncoding8GetBytesEjPvS0_l(uint32_t selector, void* source,
                                                           void* destination, int64_t size);
extern "C" int64_t __wrap__ZN10VZEncoding8GetBytesEjPvS0_l(uint32_t selector, void* source,
                                                           void* destination, int64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(destination);
  g_lastGetBytes.size = size;
  g_lastGetBytes.zeroFilled =
      destination != nullptr && std::all_of(bytes, bytes + std::max<int64_t>(size, 0),
                                            [](unsigned char b) { return b == 0; });
  return __real__ZN10VZEncoding8GetBytesEjPvS0_l(selector, source, destination, size);
}
#endif

namespace {

struct RoundTrip {
  const char* name;
  QString text;
};

class StringBridgeTest : public FakeWindowTest {};

TEST_F(StringBridgeTest, TextSurvivesTheTripThroughALibraryString) {
  const std::vector<RoundTrip> cases = {
      {"ascii", QStringLiteral("/dev/ttyUSB0")},
      {"empty", QString()},
      {"chinese", QStringLiteral("请选择要连接的设备.")},
      {"non-ascii path", QStringLiteral("/dev/serial/by-id/usb-Ünïcødé_串口_α-if00-port0")},
      {"model id", QStringLiteral("HX-TK4D9P")},
      {"outside the basic plane", QStringLiteral("端口😀𠀀")},
      {"spaces and punctuation", QStringLiteral("  COM3 (USB) :\t#1  ")},
      // Longer than the conversion's fixed slack of 4096 bytes, in 3-byte characters.
      {"long", QString(5000, QChar(u'通'))},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    VZString* str = form->StringToVZString(c.text);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(extraLiveObjects(), 1);
    EXPECT_EQ(form->VZStringToString(str), c.text);
    // Converting does not release the string: it converts again the same.
    EXPECT_EQ(form->VZStringToString(str), c.text);
    EXPECT_EQ(str->GetSize(), c.text.toUtf8().size());
    MainForm::Recycle(&str);
    EXPECT_EQ(str, nullptr);
    EXPECT_EQ(extraLiveObjects(), 0);
  }
}

TEST_F(StringBridgeTest, StringsTheLibraryMadeConvertToo) {
  const std::string bytes = "/dev/ttyS0 串口";
  VZString* str = VZString::FromUtf8(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(form->VZStringToString(str), QString::fromUtf8(bytes.c_str()));
  delete str;
}

// A model id as long as a frame carries (64 bytes, most of them in 3-byte characters) comes
// through whole, converted in a zero-filled buffer of the string's size and 4096 bytes.
TEST_F(StringBridgeTest, ALongMultiByteLibraryStringComesThroughWhole) {
  std::string id = "X";
  while (id.size() < 64) id += "型";
  ASSERT_EQ(id.size(), 64u);
  VZString* str = VZString::FromUtf8(id.data(), static_cast<int64_t>(id.size()));
  g_lastGetBytes = {};
  EXPECT_EQ(form->VZStringToString(str), QString::fromStdString(id));
#ifdef TK_SEES_GET_BYTES
  EXPECT_EQ(g_lastGetBytes.size, str->GetSize() + 4096);
  EXPECT_TRUE(g_lastGetBytes.zeroFilled);
#endif
  delete str;
}

TEST_F(StringBridgeTest, NullStringsAreHarmless) {
  EXPECT_EQ(form->VZStringToString(nullptr), QString());
  VZString* none = nullptr;
  MainForm::Recycle(&none);
  EXPECT_EQ(none, nullptr);
  MainForm::Recycle(nullptr);
}

TEST_F(StringBridgeTest, AGuardReleasesAFormStringOnEveryPath) {
  try {
    const FormStringRef path(form->StringToVZString(QStringLiteral("/dev/ttyS0")));
    EXPECT_EQ(extraLiveObjects(), 1);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(extraLiveObjects(), 0);
}

}  // namespace
