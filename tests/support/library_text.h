// The device library's strings and failures as tests, benchmarks and the soak read them: a
// VZString as text, text as a VZString, and the message and duration of what a call raised.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/library_guards.h"
#include "device/vzlib.h"

namespace support {

// The string's text, UTF-8 as the library hands out 8-bit text on every system, up to its
// first NUL; "" for no string.
inline std::string libraryText(VZString* s) {
  if (s == nullptr) return {};
  std::vector<char> buf(static_cast<size_t>(s->GetSize()) + 4096, '\0');
  VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, s->GetStructPointer(), buf.data(),
                       static_cast<int64_t>(buf.size()));
  return buf.data();
}

inline std::unique_ptr<VZString> libraryString(const std::string& utf8) {
  return std::unique_ptr<VZString>(
      VZString::FromUtf8(utf8.data(), static_cast<int64_t>(utf8.size())));
}

// The message the library raised `e` with; `e` stays the caller's.
inline std::string messageOf(VZException* e) { return libraryText(e->GetMsg()); }

struct Failure {
  bool raised = false;
  std::string message;
  bool portFailure = false;  // VZException::IsPortFailure
  std::chrono::milliseconds elapsed{};
};

// Runs f; reports whether it raised a VZException (released here), its message and how long
// f took.
template <class Fn>
Failure failureOf(Fn&& f) {
  using Clock = std::chrono::steady_clock;
  Failure result;
  const auto start = Clock::now();
  try {
    f();
  } catch (VZException* e) {
    ExceptionRef guard(e);
    result.raised = true;
    result.message = messageOf(e);
    result.portFailure = e->IsPortFailure();
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

// The message `device.Connect` raised, or "" when it connected.
inline std::string connectFailure(VZSerialDevice& device, const std::string& path, uint32_t baud) {
  const auto p = libraryString(path);
  return failureOf([&] { device.Connect(p.get(), baud); }).message;
}

}  // namespace support
