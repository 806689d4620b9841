// tk4d9p-sim's text under a code page other than UTF-8, as on Windows before 10 1903 (which
// ignores the UTF-8 code page manifest) or on a system set to code page 1252 or 936: the
// simulator started here is built without the manifest, and so is this program. A Chinese
// --eeprom path must reach the file whole, and the messages that name it must reach a pipe
// or a file as UTF-8 and a console as the same characters.
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/wintext/utf16.h"
#include "lib/wintext/windows_api.h"
#include "tests/support/code_page_win32.h"
#include "tests/support/sim_process.h"
#include "tools/sim/eeprom.h"
#include "tools/sim/language.h"
#include "tools/sim/options.h"
#include "tools/sim/printable.h"
#include "tools/sim/system_text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitUsage = 2;

class SimCodePage : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (L"tk-模拟模块-" + wintext::wideFromUtf8(test->name()) +
                                        L"-" + std::to_wstring(::GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = wintext::utf8FromWide((dir_ / L"设置 ünï.eeprom").wstring());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  std::string file_;  // UTF-8, as the simulator's arguments are inside it
};

// What the rest shows only holds meaning under a code page that cannot carry the texts: the
// simulator started here and this program carry no UTF-8 code page manifest, and the
// system's code page is another one (a system set to UTF-8 fails here).
TEST(SimCodePageSystem, TheProgramsRunUnderACodePageThatCannotHoldTheirTexts) {
  RecordProperty("code_page", std::to_string(::GetACP()));
  EXPECT_FALSE(codepage::setsUtf8CodePage(codepage::manifestOf(nullptr)))
      << codepage::manifestOf(nullptr);
  const std::string simulator =
      codepage::manifestOf(wintext::wideFromUtf8(TK_CODE_PAGE_SIM_PATH).c_str());
  EXPECT_NE(simulator, "(the program cannot be read)");
  EXPECT_FALSE(codepage::setsUtf8CodePage(simulator)) << simulator;
  EXPECT_NE(::GetACP(), static_cast<UINT>(CP_UTF8));
  EXPECT_FALSE(codepage::survivesTheAnsiCodePage(L"设置 ünï.eeprom 模拟模块 😀"))
      << "code page " << ::GetACP();
}

TEST_F(SimCodePage, AChineseEepromPathIsReadAndNamedWhole) {
  std::string error;
  ASSERT_TRUE(sim::storeSettings(file_, sim::Settings{1, 2, 0x5A, 77, 12}, error)) << error;
  {
    support::ChildProcess sim(TK_CODE_PAGE_SIM_PATH);
    EXPECT_EQ(sim.start({"--no-publish", "--eeprom", file_}).rfind(R"(\\.\pipe\)", 0), 0u);
    EXPECT_EQ(sim.stderrText(), "");
  }

  // A damaged file at that path: the error names it (made printable, as every message is), in
  // UTF-8 on the simulator's stderr (a file here), not in the code page's question marks.
  std::FILE* damage = ::_wfopen(wintext::wideFromUtf8(file_).c_str(), L"wb");
  ASSERT_NE(damage, nullptr);
  std::fputs("not an eeprom\n", damage);
  std::fclose(damage);
  support::ChildProcess sim(TK_CODE_PAGE_SIM_PATH);
  sim.spawn({"--no-publish", "--eeprom", file_});
  EXPECT_EQ(sim.wait(), kExitUsage);
  EXPECT_NE(sim.stderrText().find(sim::printable(file_)), std::string::npos) << sim.stderrText();
}

// --help describes the Windows simulator (its pipe, Ctrl+C, its window), not the POSIX one, in
// the language of the UI (English under a Wine without a Chinese locale), as UTF-8 on a pipe.
TEST_F(SimCodePage, TheHelpDescribesThePipeInTheSystemsLanguage) {
  support::ChildProcess sim(TK_CODE_PAGE_SIM_PATH);
  sim.spawn({"--help"});
  EXPECT_EQ(sim.wait(), 0);
  std::string help = sim.stdoutRest();
  std::erase(help, '\r');  // the C runtime's text mode
  EXPECT_EQ(help, sim::usage(sim::systemLanguage()));
  for (const char* word : {R"(\\.\pipe\tk4d9p-sim-)", "Ctrl+C"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word << " in " << help;
  }
  for (const char* word : {"SIGINT", "SIGTERM", "pseudo-terminal", "伪终端"}) {
    EXPECT_EQ(help.find(word), std::string::npos) << word << " in " << help;
  }
}

// A message written to a console arrives as its characters, whatever the console's code page;
// written to a file, as the UTF-8 bytes.
TEST_F(SimCodePage, MessagesReachAConsoleAsCharactersAndAFileAsUtf8) {
  const std::string text = "模拟模块 ünï 😀\n";

  const std::wstring name = (dir_ / L"out.txt").wstring();
  std::FILE* file = ::_wfopen(name.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  sim::writeText(file, text);
  std::fclose(file);
  std::FILE* in = ::_wfopen(name.c_str(), L"rb");
  ASSERT_NE(in, nullptr);
  std::string bytes(64, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  EXPECT_EQ(bytes, text);

  // A console of this test's own, with the console's code page set to something else than
  // UTF-8, read back from its screen buffer.
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << "no console: error " << ::GetLastError();
  ::SetConsoleOutputCP(1252);
  const HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &before));
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(screen), 0);
  ASSERT_GE(fd, 0);
  std::FILE* console = ::_fdopen(fd, "w");
  ASSERT_NE(console, nullptr);
  sim::writeText(console, "模拟模块 ünï");
  std::fflush(console);
  std::vector<wchar_t> shown(32, L'\0');
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                            before.dwCursorPosition, &read));
  std::fclose(console);
  ::FreeConsole();
  const std::wstring expected = L"模拟模块 ünï";
  // A console shows a wide character in two cells and may repeat it in the second.
  std::wstring cells(shown.data(), read);
  std::wstring seen;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0 && cells[i] == cells[i - 1] && cells[i] > 0x2E80) continue;
    seen += cells[i];
  }
  EXPECT_EQ(seen.substr(0, expected.size()), expected);
}

}  // namespace
