// The data behind a VZString. Internal to lib/vz: VZString::GetStructPointer hands out a
// pointer to this, and VZEncoding::GetBytes and the serial device read it back.
#pragma once

#include <string>

#include "device/vzlib.h"

struct VZString::Impl {
  // Always valid UTF-8 (every constructor sanitises); may contain NUL bytes only if the
  // source did.
  std::string utf8;
  // GetNote's text, valid UTF-8.
  std::string note;
};

namespace vz {

// The UTF-8 text of `s`; empty for a null string.
inline const std::string& utf8Of(VZString* s) {
  static const std::string empty;
  if (s == nullptr) return empty;
  return static_cast<const VZString::Impl*>(s->GetStructPointer())->utf8;
}

}  // namespace vz
