#include "lib/protocol/utf8.h"

#include <algorithm>
#include <array>

namespace proto::utf8 {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Cc, Cf, Zl and Zp of Unicode 15.1 (DerivedGeneralCategory.txt), in rising order.
constexpr std::array<Range, 24> kControlOrFormat{{
    {0x0000, 0x001F},    // Cc: C0
    {0x007F, 0x009F},    // Cc: DEL, C1
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space, joiners, left-to-right and right-to-left marks
    {0x2028, 0x2029},    // Zl, Zp
    {0x202A, 0x202E},    // bidirectional embeddings and overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // bidirectional isolates, deprecated format characters
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
}};

// Default_Ignorable_Code_Point of Unicode 15 (DerivedCoreProperties.txt), adjacent rows of
// the list joined, in rising order.
constexpr std::array<Range, 17> kDefaultIgnorable{{
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark
    {0x115F, 0x1160},    // Hangul choseong and jungseong fillers
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian free variation selectors, vowel separator
    {0x200B, 0x200F},    // zero-width space, joiners, direction marks
    {0x202A, 0x202E},    // bidirectional embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates, reserved U+2065
    {0x3164, 0x3164},    // Hangul filler
    {0xFE00, 0xFE0F},    // variation selectors 1 to 16
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFF8},    // reserved
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0000, 0xE0FFF},  // tags, variation selectors 17 to 256, reserved
}};

template <size_t N>
bool inRanges(const std::array<Range, N>& ranges, char32_t c) {
  // The first range whose last character is not below c.
  const auto* range = std::lower_bound(ranges.begin(), ranges.end(), c,
                                       [](const Range& r, char32_t v) { return r.last < v; });
  return range != ranges.end() && range->first <= c && c <= range->last;
}

}  // namespace

bool isControlOrFormat(char32_t c) { return inRanges(kControlOrFormat, c); }

bool isDefaultIgnorable(char32_t c) { return inRanges(kDefaultIgnorable, c); }

Char first(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  const uint8_t lead = bytes[0];
  if (lead < 0x80) return {1, true, lead};
  // Number of continuation bytes and the allowed range of the first one; the narrowed
  // ranges exclude overlong forms, surrogates and code points above U+10FFFF.
  size_t need = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  // The lead's payload bits: 5, 4 or 3 of them for 1, 2 or 3 continuation bytes.
  char32_t value = lead & (0x3Fu >> need);
  size_t j = 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    if (j >= bytes.size() || bytes[j] < lo || bytes[j] > hi) return {j, false};
    value = (value << 6) | (bytes[j] & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  return {j, true, value};
}

bool isValid(std::string_view text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (size_t i = 0; i < bytes.size();) {
    const Char c = first(bytes.subspan(i));
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

}  // namespace proto::utf8
