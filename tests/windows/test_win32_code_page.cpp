// The window's text under a code page other than UTF-8, as on Windows before 10 1903 (which
// ignores the UTF-8 code page manifest) or on a system set to code page 1252 or 936. This
// program is built without the manifest, so it runs under the system's own code page.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "app/main_form.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_window_test.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

class CodePageTest : public FakeWindowTest {};

// What the rest shows only holds meaning under another code page; on a system whose code
// page is UTF-8 (a Windows option) it passes either way.
TEST(CodePage, TheProgramRunsUnderTheSystemsOwnCodePage) {
  if (::GetACP() == CP_UTF8) GTEST_SKIP() << "the system's code page is UTF-8";
  RecordProperty("code_page", std::to_string(::GetACP()));
}

TEST_F(CodePageTest, LibraryTextReachesTheWindowWhole) {
  const QString texts[] = {
      QStringLiteral("COM7（4800 波特）：2 x 105 ms 内无模块应答（波特率不对或未接模块）"),
      QStringLiteral("HX-TK4D9P"),
      QStringLiteral("COM3 Ünïcødé 串口 😀"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const std::string utf8 = text.toStdString();
    VZString* library = VZString::FromUtf8(utf8.data(), static_cast<int64_t>(utf8.size()));
    EXPECT_EQ(form->VZStringToString(library), text);
    delete library;
    VZString* own = form->StringToVZString(text);
    EXPECT_EQ(form->VZStringToString(own), text);
    MainForm::Recycle(&own);
  }
}

TEST_F(CodePageTest, AFailureMessageOnTheMessageLineIsChinese) {
  lib().devicePaths = {"COM3"};
  form->timerDeviceScan_Tick();
  lib().fail("GetDeviceList", FailRule::kEvery, "枚举串口失败");
  form->timerDeviceScan_Tick();
  EXPECT_EQ(form->labelErrMsg->text(), QStringLiteral("枚举串口失败"));
}

}  // namespace
