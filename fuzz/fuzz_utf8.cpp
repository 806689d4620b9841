// Feeds arbitrary bytes to the library's text cleaning, which every model id and every string
// from the outside passes through. Checked against a decoder of its own (one code point at a
// time, by its value, not by byte ranges):
//   - appendSanitized gives valid UTF-8, leaves valid UTF-8 as it is, changes nothing when run
//     again, keeps what `out` held before, and at most triples the size;
//   - appendPrintable does the same and lets no control, format or separator character
//     through (Unicode categories Cc, Cf, Zl, Zp, as Qt's own tables give them), nor a
//     default-ignorable one (the Unicode Character Database's list); valid text without one
//     comes back unchanged;
//   - append encodes a code point that decodes to itself, anything else to U+FFFD;
//   - VZEncoding::GetBytes cuts a string only between characters, at every buffer size.
#include <QChar>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/vzlib.h"
#include "lib/protocol/utf8.h"
#include "lib/vz/clean_utf8.h"
#include "unicode_reference.h"  // made at configure time (cmake/unicode_reference.cmake)

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Decodes the code point at `text[i]` and moves `i` past it; nullopt for anything that is
// not the shortest form of a scalar value.
std::optional<char32_t> decodeOne(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (b & 0x3Fu);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  i += length;
  return value;
}

// The code points of `text`, or nullopt if it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = decodeOne(text, i);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

// Cc, Cf, Zl or Zp by Qt's Unicode tables, not by the library's own.
bool isControlOrFormat(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// Listed as Default_Ignorable_Code_Point by the Unicode Character Database (its own list, not
// the library's table).
bool isDefaultIgnorable(char32_t c) {
  return std::any_of(
      std::begin(unicode_reference::kDefaultIgnorable),
      std::end(unicode_reference::kDefaultIgnorable),
      [c](const unicode_reference::Range& r) { return r.first <= c && c <= r.last; });
}

// A code point that Qt's tables do not know but the library's do as a format character: Qt's
// tables may be of an older Unicode version, and there the library's decide.
bool isNewFormatCharacter(char32_t c) {
  return QChar::category(c) == QChar::Other_NotAssigned && proto::utf8::isControlOrFormat(c);
}

std::string sanitized(std::string_view bytes) {
  std::string out;
  vz::utf8::appendSanitized(out, bytes.data(), bytes.size());
  return out;
}

std::string printable(std::string_view bytes) {
  std::string out;
  vz::utf8::appendPrintable(out, bytes.data(), bytes.size());
  return out;
}

void checkCleaning(std::string_view input) {
  const std::optional<std::vector<char32_t>> original = decode(input);

  const std::string clean = sanitized(input);
  check(decode(clean).has_value());
  check(sanitized(clean) == clean);
  check(clean.size() <= 3 * input.size());
  if (original) check(clean == input);

  // What `out` held before stays in front.
  std::string appended = "id ";
  vz::utf8::appendSanitized(appended, input.data(), input.size());
  check(appended == "id " + clean);

  const std::string shown = printable(input);
  const auto shownPoints = decode(shown);
  check(shownPoints.has_value());
  for (const char32_t c : *shownPoints) check(!isControlOrFormat(c) && !isDefaultIgnorable(c));
  check(printable(shown) == shown);
  check(printable(clean) == shown);
  check(shown.size() <= 3 * input.size());
  if (original) {
    bool anyHidden = false;
    for (const char32_t c : *original) {
      anyHidden =
          anyHidden || isControlOrFormat(c) || isDefaultIgnorable(c) || isNewFormatCharacter(c);
    }
    if (!anyHidden) check(shown == input);
  }
}

void checkAppend(std::string_view input) {
  if (input.size() < 4) return;
  char32_t c = 0;
  std::memcpy(&c, input.data(), sizeof c);
  std::string out;
  vz::utf8::append(out, c);
  const auto points = decode(out);
  check(points && points->size() == 1);
  check((*points)[0] == (vz::utf8::isScalarValue(c) ? c : vz::utf8::kReplacement));
}

void checkGetBytes(std::string_view input) {
  struct Release {
    void operator()(VZString* s) const { VZSerialDevice::Recycle(&s); }
  };
  const std::unique_ptr<VZString, Release> string(
      VZString::FromUtf8(input.data(), static_cast<int64_t>(input.size())));
  const std::string whole = sanitized(input);
  check(string->GetSize() == static_cast<int64_t>(whole.size()));
  std::vector<char> buffer(whole.size() + 2);
  for (size_t room = 1; room <= buffer.size(); ++room) {
    const int64_t n =
        VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, string->GetStructPointer(),
                             buffer.data(), static_cast<int64_t>(room));
    check(n >= 0 && static_cast<size_t>(n) < room && buffer[static_cast<size_t>(n)] == '\0');
    const std::string_view copied(buffer.data(), static_cast<size_t>(n));
    check(whole.compare(0, copied.size(), copied) == 0);
    check(decode(copied).has_value());
    // The longest whole-character prefix that fits: the next character would not.
    if (copied.size() < whole.size()) {
      size_t next = copied.size();
      check(decodeOne(whole, next).has_value());
      check(next > room - 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkCleaning(input);
  checkAppend(input);
  checkGetBytes(input);
  return 0;
}
