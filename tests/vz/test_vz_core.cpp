// Strings, text conversion, exceptions and the object counter of the device library.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/vz/clean_utf8.h"
#include "tests/support/library_text.h"
#include "unicode_reference.h"  // made at configure time (cmake/unicode_reference.cmake)

namespace {

using support::libraryText;

std::string fromUtf8(const std::string& bytes) {
  VZString* s = VZString::FromUtf8(bytes.data(), static_cast<int64_t>(bytes.size()));
  std::string out = libraryText(s);
  delete s;
  return out;
}

// Raises the exception `f` throws, or fails the test; returns its message.
template <class F>
std::string messageOfThrow(F&& f) {
  try {
    f();
  } catch (VZException* e) {
    ExceptionRef guard(e);
    return libraryText(e->GetMsg());
  }
  ADD_FAILURE() << "no VZException raised";
  return {};
}

const std::string kReplacement = "\xEF\xBF\xBD";

}  // namespace

// ---- Wide text in -------------------------------------------------------------------------

struct WideCase {
  const char* name;
  std::wstring text;
  std::string utf8;
};

class WideConversion : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideConversion, GivesUtf8) {
  const WideCase& c = GetParam();
  VZString s(c.text.c_str());
  EXPECT_EQ(libraryText(&s), c.utf8);
  EXPECT_EQ(s.GetSize(), static_cast<int64_t>(c.utf8.size()));
}

std::vector<WideCase> wideCases() {
  std::vector<WideCase> cases = {
      {"empty", L"", ""},
      {"ascii_path", L"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"chinese", L"\u624B\u67C4\u6A21\u5F0F", "\xE6\x89\x8B\xE6\x9F\x84\xE6\xA8\xA1\xE5\xBC\x8F"},
      {"two_byte", L"\u00E9\u03A9", "\xC3\xA9\xCE\xA9"},
  };
  if constexpr (sizeof(wchar_t) == 4) {
    cases.push_back({"astral", std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xF0\x9F\x98\x80"});
    cases.push_back(
        {"lone_surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), kReplacement});
    cases.push_back(
        {"above_unicode", std::wstring(1, static_cast<wchar_t>(0x110000)), kReplacement});
  } else {
    cases.push_back({"astral", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"});
    cases.push_back({"lone_high", std::wstring{wchar_t(0xD83D), L'a'}, kReplacement + "a"});
    cases.push_back({"lone_low", std::wstring{wchar_t(0xDE00)}, kReplacement});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(VZString, WideConversion, ::testing::ValuesIn(wideCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(VZString, NullWideTextIsEmpty) {
  VZString s(nullptr);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(libraryText(&s), "");
}

// ---- UTF-8 in ---------------------------------------------------------------------------

struct Utf8Case {
  const char* name;
  std::string in;
  std::string out;
};

class Utf8Sanitising : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Sanitising, ReplacesEachInvalidSequenceOnce) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(fromUtf8(c.in), c.out);
  EXPECT_TRUE(QString::fromUtf8(c.out.data(), static_cast<qsizetype>(c.out.size())).toUtf8() ==
              QByteArray(c.out.data(), static_cast<qsizetype>(c.out.size())))
      << "output is not valid UTF-8";
}

INSTANTIATE_TEST_SUITE_P(
    VZString, Utf8Sanitising,
    ::testing::Values(
        Utf8Case{"valid_mixed", "HX-\xE6\xA8\xA1\xF0\x9F\x98\x80",
                 "HX-\xE6\xA8\xA1\xF0\x9F\x98\x80"},
        Utf8Case{"lone_continuation", "a\x80z", "a" + kReplacement + "z"},
        Utf8Case{"overlong_nul", "\xC0\x80", kReplacement + kReplacement},
        Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
        Utf8Case{"encoded_surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        Utf8Case{"above_unicode", "\xF4\x90\x80\x80",
                 kReplacement + kReplacement + kReplacement + kReplacement},
        Utf8Case{"truncated_at_end", "ab\xE6\xA8", "ab" + kReplacement},
        Utf8Case{"truncated_in_middle", "\xE6\xA8z", kReplacement + "z"},
        Utf8Case{"invalid_lead", "\xFF\xF5x", kReplacement + kReplacement + "x"}),
    [](const auto& row) { return std::string(row.param.name); });

// Whether the Unicode Character Database lists `c` as Default_Ignorable_Code_Point.
bool listedAsDefaultIgnorable(char32_t c) {
  return std::any_of(
      std::begin(unicode_reference::kDefaultIgnorable),
      std::end(unicode_reference::kDefaultIgnorable),
      [c](const unicode_reference::Range& r) { return r.first <= c && c <= r.last; });
}

// The cleaning of names shown on one line (the model id) replaces exactly the characters that
// Unicode calls controls, format characters, line or paragraph separators, and the ones it
// calls default-ignorable (shown as nothing: fillers, variation selectors, the combining
// grapheme joiner, reserved ones), checked over every code point against Qt's own category
// tables and the database's own list (cmake/unicode_reference.cmake). Code points that neither
// knows (Qt's tables may be of an older Unicode version) are left out.
TEST(PrintableText, ReplacesExactlyTheControlFormatSeparatorAndDefaultIgnorableCharacters) {
  std::ostringstream wrong;
  int wrongCount = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!vz::utf8::isScalarValue(c)) continue;
    const QChar::Category category = QChar::category(c);
    const bool ignorable = listedAsDefaultIgnorable(c);
    if (category == QChar::Other_NotAssigned && !ignorable) continue;
    const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                        category == QChar::Separator_Line ||
                        category == QChar::Separator_Paragraph || ignorable;
    std::string in;
    vz::utf8::append(in, c);
    std::string out;
    vz::utf8::appendPrintable(out, in.data(), in.size());
    if (out != (hidden ? kReplacement : in) && ++wrongCount <= 10) {
      wrong << " U+" << std::hex << static_cast<uint32_t>(c) << (hidden ? " kept" : " replaced");
    }
  }
  EXPECT_EQ(wrongCount, 0) << wrong.str();
}

// Model ids that look like "HX-TK4D9P" through an invisible character are not shown as it.
TEST(PrintableText, AModelIdWithAnInvisibleCharacterDoesNotShowAsAnother) {
  const std::pair<const char*, std::string> cases[] = {
      {"hangul filler U+3164", "HX-\xE3\x85\xA4TK4D9P"},
      {"combining grapheme joiner U+034F", "HX-TK4D9P\xCD\x8F"},
      {"variation selector U+FE0F", "HX\xEF\xB8\x8F-TK4D9P"},
      {"halfwidth hangul filler U+FFA0", "HX-TK4D9P\xEF\xBE\xA0"},
      {"variation selector U+E0100", "HX-TK4D9P\xF3\xA0\x84\x80"},
  };
  for (const auto& [what, id] : cases) {
    std::string out;
    vz::utf8::appendPrintable(out, id.data(), id.size());
    EXPECT_NE(out, "HX-TK4D9P") << what;
    EXPECT_NE(out.find(kReplacement), std::string::npos) << what << ": " << out;
  }
}

TEST(VZString, FromUtf8WithoutBytesIsEmpty) {
  for (VZString* s : {VZString::FromUtf8(nullptr, 5), VZString::FromUtf8("abc", 0),
                      VZString::FromUtf8("abc", -1)}) {
    EXPECT_EQ(s->GetSize(), 0);
    delete s;
  }
}

// ---- Round trips as the window does them -------------------------------------------------

// Device paths and model ids must come out of both conversions exactly as they went in: the
// window builds a string from its wide text to connect, and shows the model id it gets back.
TEST(VZString, PathsAndModelIdsPassThroughBothConversions) {
  const std::vector<QString> texts = {
      QStringLiteral("/dev/ttyUSB0"),
      QStringLiteral("HX-TK4D9P"),
      QString::fromUtf8("/tmp/\xE6\xA8\xA1\xE5\x9D\x97/tk4d9p-sim-42"),
      QString::fromUtf8("HX-\xE6\xA8\xA1\xE5\x9E\x8B-\xCE\xA9-\xF0\x9F\x98\x80"),
      QStringLiteral("COM3"),
  };
  for (const QString& text : texts) {
    const std::wstring wide = text.toStdWString();
    VZString s(wide.c_str());
    EXPECT_EQ(QString::fromUtf8(libraryText(&s).c_str()), text) << text.toStdString();

    const QByteArray utf8 = text.toUtf8();
    VZString* model = VZString::FromUtf8(utf8.constData(), utf8.size());
    EXPECT_EQ(QString::fromUtf8(libraryText(model).c_str()), text) << text.toStdString();
    delete model;
  }
}

// ---- GetBytes bounds ---------------------------------------------------------------------

// Every destination size from 1 to past the text's end: nothing is written beyond the size,
// the text is always terminated inside it, and it is cut only between characters (the longest
// whole-character prefix that fits).
TEST(GetBytes, StaysInsideTheDestinationAndCutsBetweenCharacters) {
  const std::string text = "a\xC3\xA9\xE6\xA8\xA1\xF0\x9F\x98\x80z\xE6\x89\x8B";
  const std::vector<size_t> boundaries = {0, 1, 3, 6, 10, 11, 14};
  VZString* s = VZString::FromUtf8(text.data(), static_cast<int64_t>(text.size()));
  ASSERT_EQ(libraryText(s), text);

  constexpr unsigned char kGuard = 0xAA;
  constexpr size_t kSlack = 8;
  for (size_t size = 1; size <= text.size() + 3; ++size) {
    SCOPED_TRACE("destination size " + std::to_string(size));
    std::vector<unsigned char> buf(size + kSlack, kGuard);
    const int64_t written =
        VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, s->GetStructPointer(), buf.data(),
                             static_cast<int64_t>(size));
    size_t expected = 0;
    for (size_t b : boundaries) {
      if (b < size) expected = b;
    }
    ASSERT_EQ(written, static_cast<int64_t>(expected));
    EXPECT_EQ(buf[expected], 0) << "not terminated where it ends";
    EXPECT_EQ(std::memcmp(buf.data(), text.data(), expected), 0);
    for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], kGuard) << "wrote at " << i;
  }
  delete s;
}

TEST(GetBytes, RejectsBadArguments) {
  VZString s(L"x");
  char buf[8];
  struct Case {
    const char* name;
    uint32_t selector;
    void* source;
    void* dest;
    int64_t size;
  };
  const Case cases[] = {
      {"unknown selector", 0x01020304, s.GetStructPointer(), buf, sizeof buf},
      {"selector zero", 0, s.GetStructPointer(), buf, sizeof buf},
      {"null source", VZEncoding::kStructToSystem8Bit, nullptr, buf, sizeof buf},
      {"null destination", VZEncoding::kStructToSystem8Bit, s.GetStructPointer(), nullptr, 8},
      {"no room", VZEncoding::kStructToSystem8Bit, s.GetStructPointer(), buf, 0},
      {"negative size", VZEncoding::kStructToSystem8Bit, s.GetStructPointer(), buf, -4},
  };
  const int64_t before = VZObject::LiveObjects();
  for (const Case& c : cases) {
    std::memset(buf, 'Q', sizeof buf);
    const std::string msg =
        messageOfThrow([&] { VZEncoding::GetBytes(c.selector, c.source, c.dest, c.size); });
    EXPECT_NE(msg.find("GetBytes"), std::string::npos) << c.name << ": " << msg;
    if (c.dest != nullptr) {
      EXPECT_EQ(buf[0], 'Q') << c.name << ": wrote on failure";
    }
  }
  EXPECT_EQ(VZObject::LiveObjects(), before) << "exceptions leaked";
}

// ---- Objects, exceptions, lists, memory --------------------------------------------------

TEST(VZObject, CountsLiveObjectsOfEveryKind) {
  const int64_t before = VZObject::LiveObjects();
  {
    VZString s(L"a");
    EXPECT_EQ(VZObject::LiveObjects(), before + 1);
    VZException* e = VZExceptionFactory::Create("boom");
    EXPECT_EQ(VZObject::LiveObjects(), before + 3) << "an exception and its message";
    VZExceptionFactory::Recycle(&e);
    EXPECT_EQ(e, nullptr);
    auto* list = new VZList<VZString>();
    list->Append(new VZString(L"p1"));
    list->Append(new VZString(L"p2"));
    EXPECT_EQ(VZObject::LiveObjects(), before + 4);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->At(2), nullptr);
    EXPECT_EQ(list->At(-1), nullptr);
    delete list;
  }
  EXPECT_EQ(VZObject::LiveObjects(), before);
  VZExceptionFactory::Recycle(nullptr);  // harmless
}

TEST(VZException, OwnsItsMessage) {
  VZException* e = VZExceptionFactory::Create("\xE6\xA8\xA1 not open");
  EXPECT_EQ(libraryText(e->GetMsg()), "\xE6\xA8\xA1 not open");
  VZExceptionFactory::Recycle(&e);

  VZException bare(nullptr);  // a message is always there to show
  ASSERT_NE(bare.GetMsg(), nullptr);
  EXPECT_EQ(bare.GetMsg()->GetSize(), 0);

  // Invalid bytes in a message (from a system error text, say) still give valid text.
  VZException* bad = VZExceptionFactory::Create("port \xFF");
  EXPECT_EQ(libraryText(bad->GetMsg()), "port " + kReplacement);
  VZExceptionFactory::Recycle(&bad);
}

TEST(VZMemory, CleansExactlyTheGivenBytes) {
  unsigned char buf[40];
  std::memset(buf, 0x5A, sizeof buf);
  VZMemory::Clean(buf + 4, 32);
  for (size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ(buf[i], (i >= 4 && i < 36) ? 0 : 0x5A) << i;
  VZMemory::Clean(nullptr, 32);  // nothing to do, no crash
  VZMemory::Clean(buf, 0);
}
