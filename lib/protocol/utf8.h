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
};

// The character at the start of `bytes`. An invalid one covers its maximal subpart (the lead
// byte and the continuation bytes that fit it, as browsers replace them), or one byte that
// cannot start a character; empty bytes give length 0.
Char first(std::span<const uint8_t> bytes);

// True when `text` is valid UTF-8: no overlong forms, surrogates, or code points above
// U+10FFFF.
bool isValid(std::string_view text);

}  // namespace proto::utf8
