// UTF-8 as the protocol carries it (the model id of a ModelReply): strict validation, one
// character at a time. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace proto::utf8 {

// One character at the start of some bytes.
struct Char {
  size_t length = 0;   // bytes it covers, >= 1 for bytes that are not empty
  bool valid = false;  // a scalar value in its shortest form
  char32_t value = 0;  // that scalar value; 0 when not valid
};

// The character at the start of `bytes`. An invalid one covers its maximal subpart (the lead
// byte and the continuation bytes that fit it, as browsers replace them), or one byte that
// cannot start a character; empty bytes give length 0.
Char first(std::span<const uint8_t> bytes);

// True for the characters that do not show as themselves in one line of text: the controls
// (Unicode category Cc: C0, DEL, C1), the format characters (Cf: zero-width characters, the
// bidirectional controls such as U+202E, the byte order mark, tag characters) and the line and
// paragraph separators (Zl U+2028, Zp U+2029). Such a character can make a text look like
// another one (U+200B hides, U+202E reverses what follows) or break it across lines. The
// table follows Unicode 15.1.
bool isControlOrFormat(char32_t c);

// True for the characters that Unicode marks Default_Ignorable_Code_Point (the property list
// DerivedCoreProperties.txt): a text renderer shows them as nothing at all. Beside the format
// characters they include fillers that are letters (U+3164 HANGUL FILLER), combining marks
// (U+034F COMBINING GRAPHEME JOINER, the variation selectors U+FE00..U+FE0F) and code points
// reserved as ignorable. A name holding one looks like the same name without it. The table
// follows Unicode 15.
bool isDefaultIgnorable(char32_t c);

// True when `text` is valid UTF-8: no overlong forms, surrogates, or code points above
// U+10FFFF.
bool isValid(std::string_view text);

}  // namespace proto::utf8
