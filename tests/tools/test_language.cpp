// The simulator's own texts follow the UI language a Windows reports: Simplified Chinese gets
// the Chinese help and console word, every other language the English ones, which hold
// nothing but ASCII, so that a console font without Chinese glyphs shows every character.
// Either fits the console's 80 columns without a line broken by the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim/console_hint.h"
#include "tools/sim/language.h"
#include "tools/sim/options.h"

namespace {

using sim::Language;

// The columns a console gives `line`, counted wide: two for every character from U+0800 on
// (CJK, full-width forms, and the quotation marks a Chinese console draws wide), one below.
size_t columns(const std::string& line) {
  size_t n = 0;
  for (size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    n += length >= 3 ? 2 : 1;
    i += length;
  }
  return n;
}

bool ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(SimLanguage, TheUiLanguageChoosesTheSimulatorsTexts) {
  struct Row {
    const char* name;
    uint16_t langId;  // as GetUserDefaultUILanguage gives it
    Language expected;
  };
  const std::vector<Row> rows = {
      {"zh-CN", 0x0804, Language::Chinese},
      {"zh-SG", 0x1004, Language::Chinese},
      {"zh-Hans", 0x0004, Language::Chinese},
      {"zh", 0x7804, Language::Chinese},
      {"zh-TW", 0x0404, Language::English},
      {"zh-HK", 0x0C04, Language::English},
      {"zh-MO", 0x1404, Language::English},
      {"zh-Hant", 0x7C04, Language::English},
      {"en-US", 0x0409, Language::English},
      {"en-GB", 0x0809, Language::English},
      {"ja-JP", 0x0411, Language::English},
      {"ko-KR", 0x0412, Language::English},
      {"de-DE", 0x0407, Language::English},
      {"invariant", 0x007F, Language::English},
      {"ii-CN (primary 0x78)", 0x0478, Language::English},
  };
  // A pid of seven digits, longer than most.
  const std::string pipe = R"(\\.\pipe\tk4d9p-sim-4194304)";
  for (const Row& row : rows) {
    const Language language = sim::languageOfUiLanguage(row.langId);
    EXPECT_EQ(language, row.expected) << row.name;
    const std::string help = sim::usage(language);
    const std::string hint = sim::hintText(language, pipe);
    // Both fit a console of 80 columns (Windows' default), line by line.
    for (const std::string& text : {help, hint}) {
      for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        EXPECT_LE(columns(text.substr(start, end - start)), 80u) << row.name << ": " << text;
        start = end + 1;
      }
    }
    EXPECT_NE(hint.find(pipe), std::string::npos) << row.name << ": " << hint;
    EXPECT_EQ(hint.back(), '\n') << row.name;
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 2) << row.name << ": " << hint;
    if (row.expected == Language::English) {
      EXPECT_EQ(help.rfind("usage: tk4d9p-sim", 0), 0u) << row.name << ": " << help;
      EXPECT_TRUE(ascii(help)) << row.name << ": " << help;
      EXPECT_TRUE(ascii(hint)) << row.name << ": " << hint;
      EXPECT_NE(hint.find("device path list"), std::string::npos) << row.name << ": " << hint;
    } else {
      EXPECT_EQ(help.rfind("用法：tk4d9p-sim", 0), 0u) << row.name << ": " << help;
      EXPECT_NE(hint.find("“设备路径”列表"), std::string::npos) << row.name << ": " << hint;
    }
  }
}

}  // namespace
