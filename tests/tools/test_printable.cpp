// What the simulator prints of text from outside: one line, nothing a terminal would obey,
// nothing that hides or reorders what follows, and every escape told apart from a name that
// happens to contain a backslash.
#include <gtest/gtest.h>

#include <string>

#include "tools/sim/printable.h"

namespace {

TEST(Printable, EscapesWhatATerminalWouldObeyOrHideAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "/tmp/e2.txt", "/tmp/e2.txt"},
      {"letters beyond ASCII", "/home/张三/模块.txt", "/home/张三/模块.txt"},
      {"an OSC title and a screen clear", "\x1b]0;PWNED\x07\x1b[2J", "\\x1B]0;PWNED\\x07\\x1B[2J"},
      {"line breaks and tabs", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"DEL and NUL", std::string("x\x7fy\0z", 5), "x\\x7Fy\\x00z"},
      {"a backslash of the name", "C:\\x41", "C:\\\\x41"},
      {"bytes that are not UTF-8", "a\xff\xc3(b", "a\\xFF\\xC3(b"},
      {"a C1 control", "a\xc2\x85z", "a\\u{0085}z"},
      {"zero width space", "HX\xe2\x80\x8b", "HX\\u{200B}"},
      {"right-to-left override",
       "txt.\xe2\x80\xae"
       "exe",
       "txt.\\u{202E}exe"},
      {"line separator", "a\xe2\x80\xa8z", "a\\u{2028}z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::printable(c.text), c.shown) << c.name;
  }
}

// The first line names the port for programs to open: a Windows path keeps its backslashes,
// and everything else is escaped as in a message.
TEST(Printable, APathKeepsItsBackslashes) {
  EXPECT_EQ(sim::printablePath("\\\\.\\pipe\\tk4d9p-sim-12"), "\\\\.\\pipe\\tk4d9p-sim-12");
  EXPECT_EQ(sim::printablePath("/run/user/1000/\x1b[2J\n"), "/run/user/1000/\\x1B[2J\\n");
}

TEST(Warn, WritesOneEscapedLine) {
  testing::internal::CaptureStderr();
  sim::warn("cannot open /tmp/\x1b[2J\nsecond");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tk4d9p-sim: cannot open /tmp/\\x1B[2J\\nsecond\n");
}

}  // namespace
