// UTF-8 helpers of the device library (clean_utf8.cpp): validation with replacement, and
// code-point encoding. Internal to lib/vz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vz::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// True for a Unicode scalar value (a code point that is not a surrogate).
constexpr bool isScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Appends the UTF-8 form of `c`; anything that is not a scalar value becomes U+FFFD.
void append(std::string& out, char32_t c);

// Appends `bytes` to `out`, each invalid sequence (its maximal subpart, as browsers do)
// replaced by one U+FFFD, so `out` gains only valid UTF-8.
void appendSanitized(std::string& out, const char* bytes, size_t size);

// Appends `bytes` as appendSanitized does, and also replaces each control, format or
// separator character (proto::utf8::isControlOrFormat: C0, DEL, C1, U+200B, U+202E, U+2028,
// ...) and each default-ignorable one (proto::utf8::isDefaultIgnorable: U+3164, U+034F,
// U+FE0F, ...) by U+FFFD: for names that are shown on one line and pass through
// NUL-terminated text, where a control character would cut or break them and an invisible one
// would make them look like another name ("HX-TK4D9P\u200b" or "HX-\u3164TK4D9P" shown as
// "HX-TK4D9P" is not an HX-TK4D9P).
void appendPrintable(std::string& out, const char* bytes, size_t size);

// True when `b` continues a multi-byte sequence (10xxxxxx): no character starts there.
constexpr bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace vz::utf8
