// Guards for the objects the device library hands out. Each guard releases its object through
// the library's own recycle operation exactly once: either where the caller says so (Release,
// which may raise like the recycle operation itself) or, on any other path out of the scope,
// in the destructor.
#pragma once

#include <utility>

#include "device/vzlib.h"

template <class T, void (*RecycleFn)(T**)>
class LibraryRef {
 public:
  LibraryRef() = default;
  explicit LibraryRef(T* p) : p_(p) {}
  LibraryRef(const LibraryRef&) = delete;
  LibraryRef& operator=(const LibraryRef&) = delete;
  LibraryRef(LibraryRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  LibraryRef& operator=(LibraryRef&& other) noexcept {
    if (this != &other) {
      ReleaseQuietly();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~LibraryRef() { ReleaseQuietly(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Releases the held object now; a failure of the recycle operation reaches the caller.
  // The guard is empty afterwards either way, so the object is never released twice.
  void Release() {
    T* p = std::exchange(p_, nullptr);
    if (p != nullptr) RecycleFn(&p);
  }

  // Replaces the held object, releasing the old one first (may raise like Release).
  void Reset(T* p) {
    Release();
    p_ = p;
  }

 private:
  // The destructor's path: a failure to release here cannot be reported to anyone, and a
  // destructor must not raise, so the failure object itself is dropped.
  void ReleaseQuietly() noexcept {
    try {
      Release();
    } catch (VZException* e) {
      try {
        VZExceptionFactory::Recycle(&e);
      } catch (...) {
      }
    } catch (...) {
    }
  }

  T* p_ = nullptr;
};

using ExceptionRef = LibraryRef<VZException, &VZExceptionFactory::Recycle>;

inline void RecycleDeviceString(VZString** p) { VZSerialDevice::Recycle(p); }
inline void RecycleDeviceList(VZList<VZString>** p) { VZSerialDevice::Recycle(p); }

// A string from GetModel.
using DeviceStringRef = LibraryRef<VZString, &RecycleDeviceString>;
// The list from GetDeviceList.
using DeviceListRef = LibraryRef<VZList<VZString>, &RecycleDeviceList>;
