// What the Windows tests share: library strings as text, and the message of a failed Connect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/library_guards.h"
#include "device/vzlib.h"

namespace win32test {

inline std::string text(VZString* s) {
  std::vector<char> buf(static_cast<size_t>(s->GetSize()) + 4096, '\0');
  VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, s->GetStructPointer(), buf.data(),
                       static_cast<int64_t>(buf.size()));
  return buf.data();
}

inline std::unique_ptr<VZString> libraryString(const std::string& utf8) {
  return std::unique_ptr<VZString>(
      VZString::FromUtf8(utf8.data(), static_cast<int64_t>(utf8.size())));
}

// The message `device.Connect` raised, or "" when it connected.
inline std::string connectFailure(VZSerialDevice& device, const std::string& path, uint32_t baud) {
  const auto p = libraryString(path);
  try {
    device.Connect(p.get(), baud);
  } catch (VZException* e) {
    ExceptionRef guard(e);
    return text(e->GetMsg());
  }
  return {};
}

}  // namespace win32test
