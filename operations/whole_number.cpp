// The number parser of the limit fields and the save.
#include "operations/whole_number.h"

#include <QChar>
#include <QString>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// White space that may surround a number: space, tab, LF, VT, FF, CR.
constexpr bool isNumberSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
constexpr bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// How much of a rejected text a failure message quotes.
constexpr qsizetype kQuotedTextLength = 24;

// `text` in quotes for a one-line message: cut after kQuotedTextLength characters (never
// inside a surrogate pair), with control characters and line breaks shown as spaces.
std::string quoted(QStringView text) {
  QStringView head = text.left(kQuotedTextLength);
  if (head.size() < text.size() && !head.isEmpty() && head.back().isHighSurrogate()) {
    head.chop(1);
  }
  QString shown = head.toString();
  for (QChar& c : shown) {
    const QChar::Category category = c.category();
    if (category == QChar::Other_Control || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph) {
      c = u' ';
    }
  }
  if (head.size() < text.size()) shown.append(u'…');
  return "“" + shown.toStdString() + "”";
}

}  // namespace

int32_t parseWholeNumber(QStringView text) {
  const qsizetype end = text.size();
  qsizetype i = 0;
  while (i < end && isNumberSpace(text[i].unicode())) ++i;

  bool negative = false;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }

  // Every magnitude above 2^31 is out of range, so the magnitude stops growing there and no
  // run of digits, however long, can overflow it.
  constexpr int64_t kMagnitudeCap = int64_t{1} << 31;
  int64_t magnitude = 0;
  const qsizetype firstDigit = i;
  while (i < end && isAsciiDigit(text[i].unicode())) {
    if (magnitude <= kMagnitudeCap) magnitude = magnitude * 10 + (text[i].unicode() - u'0');
    ++i;
  }
  const bool hasDigits = i > firstDigit;

  while (i < end && isNumberSpace(text[i].unicode())) ++i;

  if (text.isEmpty()) throw std::invalid_argument("内容为空，不是整数");
  if (!hasDigits || i != end) throw std::invalid_argument(quoted(text) + "不是整数");

  const int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range(quoted(text) + "超出整数范围（-2147483648 到 2147483647）");
  }
  return static_cast<int32_t>(value);
}
