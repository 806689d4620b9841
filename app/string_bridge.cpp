// Library strings to user-interface text and back.
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/main_form.h"
#include "device/vzlib.h"

namespace {
// Room beyond the string's own size for the 8-bit conversion and its terminator.
constexpr int64_t kConversionSlack = 4096;
}  // namespace

VZString* MainForm::StringToVZString(const QString& text) {
  // A temporary NUL-terminated wide copy: one wchar_t per UTF-16 unit is always enough (UTF-32
  // wchar_t never needs more units than UTF-16).
  std::vector<wchar_t> wide(static_cast<size_t>(text.size()) + 1, L'\0');
  const auto written = text.toWCharArray(wide.data());
  wide[static_cast<size_t>(written)] = L'\0';
  return new VZString(wide.data());
}

QString MainForm::VZStringToString(VZString* str) {
  if (str == nullptr) return {};
  const int64_t size = std::max<int64_t>(str->GetSize(), 0) + kConversionSlack;
  std::vector<char> bytes(static_cast<size_t>(size), '\0');
  VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, str->GetStructPointer(), bytes.data(),
                       size);
  // The library terminates inside the buffer; the last byte is forced to 0 all the same.
  bytes.back() = '\0';
  const auto length = static_cast<qsizetype>(std::strlen(bytes.data()));
  // The library's 8-bit text is UTF-8 on every system (see VZEncoding): read as the local
  // 8-bit encoding, it would depend on the Windows code page.
  return QString::fromUtf8(bytes.data(), length);
}

void MainForm::Recycle(VZString** p) {
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}
