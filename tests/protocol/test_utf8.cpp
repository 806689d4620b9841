// Strict UTF-8 validation, as the simulator checks a model id and the device library cleans
// one: the forms that look like characters but are not.
#include <gtest/gtest.h>

#include <string_view>

#include "lib/protocol/utf8.h"

namespace {

using namespace std::string_view_literals;

TEST(Utf8, AcceptsOnlyScalarValuesInTheirShortestForm) {
  const struct {
    const char* name;
    std::string_view text;
    bool valid;
  } cases[] = {
      {"empty", ""sv, true},
      {"ASCII with NUL", "HX\0-1"sv, true},
      {"two, three and four bytes", "\xC2\xA9\xE6\xA8\xA1\xF0\x9F\x98\x80"sv, true},
      {"highest code point", "\xF4\x8F\xBF\xBF"sv, true},
      {"lone continuation", "a\x80"sv, false},
      {"overlong two-byte", "\xC1\xBF"sv, false},
      {"overlong three-byte", "\xE0\x9F\xBF"sv, false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, false},
      {"surrogate", "\xED\xA0\x80"sv, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false},
      {"lead that starts nothing", "\xF8\x88\x80\x80\x80"sv, false},
      {"cut at the end", "ab\xE6\xA8"sv, false},
      {"cut before ASCII", "\xE6\xA8z"sv, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proto::utf8::isValid(c.text), c.valid) << c.name;
  }
}

// A bad character covers its lead byte and the continuation bytes that fit it, so that the
// next character is read from the first byte that does not.
TEST(Utf8, ABadCharacterCoversItsMaximalSubpart) {
  const struct {
    const char* name;
    std::string_view bytes;
    proto::utf8::Char expected;
  } cases[] = {
      {"ASCII", "z"sv, {1, true, U'z'}},
      {"two bytes", "\xC2\xA9"sv, {2, true, U'\u00A9'}},
      {"three bytes", "\xE2\x80\x8B"sv, {3, true, U'\u200B'}},
      {"four bytes", "\xF0\x9F\x98\x80"sv, {4, true, U'\U0001F600'}},
      {"byte that starts nothing", "\xFFz"sv, {1, false}},
      {"two of three, then ASCII", "\xE6\xA8z"sv, {2, false}},
      {"lead whose second byte is out of its range", "\xE0\x80\xAF"sv, {1, false}},
      {"three of four at the end", "\xF0\x9F\x98"sv, {3, false}},
      {"nothing", ""sv, {0, false}},
  };
  for (const auto& c : cases) {
    const auto got =
        proto::utf8::first({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()});
    EXPECT_EQ(got.length, c.expected.length) << c.name;
    EXPECT_EQ(got.valid, c.expected.valid) << c.name;
    EXPECT_EQ(got.value, c.expected.value) << c.name;
  }
}

}  // namespace
