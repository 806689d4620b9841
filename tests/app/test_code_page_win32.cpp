// The window's text under a code page other than UTF-8, as on Windows before 10 1903 (which
// ignores the UTF-8 code page manifest) or on a system set to code page 1252 or 936. This
// program is built without the manifest, so it runs under the system's own code page.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "app/main_form.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_window_test.h"
#include "tests/support/code_page_win32.h"

namespace {

class CodePageTest : public FakeWindowTest {};

// What the rest shows only holds meaning under a code page that cannot carry the window's
// texts: this program carries no UTF-8 code page manifest, and the system's code page is
// another one (a system set to UTF-8, a Windows option, fails here: the rest would pass
// there whatever the program does with its text).
TEST(CodePage, TheProgramRunsUnderACodePageThatCannotHoldItsTexts) {
  RecordProperty("code_page", std::to_string(::GetACP()));
  EXPECT_FALSE(codepage::setsUtf8CodePage(codepage::manifestOf(nullptr)))
      << codepage::manifestOf(nullptr);
  EXPECT_NE(::GetACP(), static_cast<UINT>(CP_UTF8));
  EXPECT_FALSE(codepage::survivesTheAnsiCodePage(L"COM3 Ünïcødé 串口 😀"))
      << "code page " << ::GetACP();
}

TEST_F(CodePageTest, LibraryTextReachesTheWindowWhole) {
  const QString texts[] = {
      QStringLiteral("COM7（4800 波特）：模块没有应答（波特率不对，或模块未接好、未通电）"),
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
