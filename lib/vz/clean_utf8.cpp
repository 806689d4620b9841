// UTF-8 made clean: code points encoded, invalid sequences and unprintable characters replaced.
#include "lib/vz/clean_utf8.h"

#include <span>
#include <string>

#include "lib/protocol/utf8.h"

namespace vz::utf8 {

// The lead byte takes the high bits and each continuation byte the next six: U+FFFD itself goes
// through the three-byte branch and comes out as EF BF BD.
void append(std::string& out, char32_t c) {
  // Has to come before the size tests: a surrogate would otherwise be encoded by the three-byte
  // branch, and a value above 0x10FFFF by the last one.
  if (!isScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void appendSanitized(std::string& out, const char* bytes, size_t size) {
  const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes), size);
  // Needs a length of at least 1 from first() even for an invalid sequence, or the loop would
  // stand still.
  for (size_t i = 0; i < size;) {
    const proto::utf8::Char c = proto::utf8::first(all.subspan(i));
    if (c.valid) {
      out.append(bytes + i, c.length);
    } else {
      append(out, kReplacement);
    }
    i += c.length;
  }
}

void appendPrintable(std::string& out, const char* bytes, size_t size) {
  std::string valid;
  valid.reserve(size);
  // Cleaning first lets the loop below do without a validity test. The result can outgrow `size`,
  // as one bad byte becomes three.
  appendSanitized(valid, bytes, size);
  const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(valid.data()), valid.size());
  for (size_t i = 0; i < valid.size();) {
    const proto::utf8::Char c = proto::utf8::first(all.subspan(i));
    if (proto::utf8::isControlOrFormat(c.value) || proto::utf8::isDefaultIgnorable(c.value)) {
      append(out, kReplacement);
    } else {
      out.append(valid, i, c.length);
    }
    i += c.length;
  }
}

}  // namespace vz::utf8
