// Win32 resources held by std::unique_ptr, so that every path releases them once: a kernel
// handle (CloseHandle) and memory the system allocated with LocalAlloc (LocalFree).
#pragma once

#include <memory>

#include "lib/wintext/windows_api.h"

namespace wintext {

// Holds nothing for either of Win32's "no handle" values (nullptr, INVALID_HANDLE_VALUE).
struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* p) const noexcept { ::LocalFree(p); }
};
template <class T>
using UniqueLocal = std::unique_ptr<T, LocalFreer>;

}  // namespace wintext
