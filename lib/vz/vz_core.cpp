// Library objects shared by the real serial library and the test double: the object counter,
// strings, exceptions and memory helpers. VZExceptionFactory is not here: each of the two
// libraries defines its own (the test double scripts failures of Recycle).
#include <atomic>
#include <cstring>

#include "device/vzlib.h"
#include "lib/vz/clean_utf8.h"
#include "lib/vz/vz_string_impl.h"

namespace {
// Every VZObject alive in the process. Atomic because tests create and release library
// objects from simulator threads too, even though the program itself uses one thread.
std::atomic<int64_t> g_liveObjects{0};
}  // namespace

// ---- VZObject --------------------------------------------------------------------------

VZObject::VZObject() { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
VZObject::~VZObject() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }
int64_t VZObject::LiveObjects() { return g_liveObjects.load(std::memory_order_relaxed); }

// ---- VZString --------------------------------------------------------------------------

VZString::VZString() : impl_(std::make_unique<Impl>()) {}

VZString::VZString(const wchar_t* text) : impl_(std::make_unique<Impl>()) {
  if (text == nullptr) return;
  std::string& out = impl_->utf8;
  if constexpr (sizeof(wchar_t) == 2) {
    // UTF-16 (Windows): pair surrogates; a lone one becomes U+FFFD.
    for (const wchar_t* p = text; *p != 0; ++p) {
      const auto unit = static_cast<char32_t>(static_cast<uint16_t>(*p));
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const auto next = static_cast<char32_t>(static_cast<uint16_t>(p[1]));
        if (next >= 0xDC00 && next <= 0xDFFF) {
          vz::utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          ++p;
          continue;
        }
        vz::utf8::append(out, vz::utf8::kReplacement);
      } else {
        vz::utf8::append(out, unit);  // a lone low surrogate is replaced inside append
      }
    }
  } else {
    // UTF-32 (Unix): one code point per unit; surrogates and values above U+10FFFF (or
    // negative ones where wchar_t is signed) become U+FFFD.
    for (const wchar_t* p = text; *p != 0; ++p) {
      const auto value =
          static_cast<int64_t>(*p);  // NOLINT(bugprone-signed-char-misuse): wchar_t, not char
      vz::utf8::append(out, value < 0 ? vz::utf8::kReplacement : static_cast<char32_t>(value));
    }
  }
}

VZString::~VZString() = default;

int64_t VZString::GetSize() const { return static_cast<int64_t>(impl_->utf8.size()); }

void* VZString::GetStructPointer() { return impl_.get(); }

VZString* VZString::FromUtf8(const char* bytes, int64_t size) {
  auto* s = new VZString();
  if (bytes != nullptr && size > 0) {
    s->impl_->utf8.reserve(static_cast<size_t>(size));
    vz::utf8::appendSanitized(s->impl_->utf8, bytes, static_cast<size_t>(size));
  }
  return s;
}

const char* VZString::GetNote() const { return impl_->note.c_str(); }

void VZString::SetNote(const char* bytes, int64_t size) {
  impl_->note.clear();
  if (bytes != nullptr && size > 0) {
    vz::utf8::appendSanitized(impl_->note, bytes, static_cast<size_t>(size));
  }
}

// ---- VZException -----------------------------------------------------------------------

// A null message would leave GetMsg() returning null to callers that show it; an empty
// string stands in.
VZException::VZException(VZString* msg) : msg_(msg != nullptr ? msg : VZString::FromUtf8("", 0)) {}

VZException::~VZException() { delete msg_; }

VZString* VZException::GetMsg() { return msg_; }

bool VZException::IsPortFailure() const { return portFailure_; }

void VZException::SetPortFailure() { portFailure_ = true; }

// ---- VZMemory --------------------------------------------------------------------------

void VZMemory::Clean(void* p, int64_t size) {
  if (p == nullptr || size <= 0) return;
  std::memset(p, 0, static_cast<size_t>(size));
}
