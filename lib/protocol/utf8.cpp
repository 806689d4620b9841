#include "lib/protocol/utf8.h"

namespace proto::utf8 {

Char first(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  const uint8_t lead = bytes[0];
  if (lead < 0x80) return {1, true};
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
  size_t j = 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    if (j >= bytes.size() || bytes[j] < lo || bytes[j] > hi) return {j, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {j, true};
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
