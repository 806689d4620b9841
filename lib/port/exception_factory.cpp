// Creating and releasing the exceptions the real library raises. The test double has its own
// factory, which is why this is not part of vz_core.
#include <cstring>

#include "device/vzlib.h"

VZException* VZExceptionFactory::Create(const char* utf8Message) {
  const char* text = utf8Message != nullptr ? utf8Message : "";
  return new VZException(VZString::FromUtf8(text, static_cast<int64_t>(std::strlen(text))));
}

void VZExceptionFactory::Recycle(VZException** e) {
  if (e == nullptr) return;
  delete *e;
  *e = nullptr;
}
