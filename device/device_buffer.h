// The 32-byte reply area passed to every device function, and readers for its three reply
// layouts (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

union alignas(8) VZSerialDeviceBuffer {
  uint8_t bytes[32];
  int32_t words[8];
  int64_t quads[4];
};
static_assert(sizeof(VZSerialDeviceBuffer) == 32);

inline constexpr int64_t kDeviceBufferSize = sizeof(VZSerialDeviceBuffer);

namespace Reply {

// Byte 0 as an unsigned value (0..255).
inline int unsignedByte(const VZSerialDeviceBuffer& b) { return b.bytes[0]; }

// Byte 0 as a signed 8-bit value (-128..127).
inline int signedByte(const VZSerialDeviceBuffer& b) { return static_cast<int8_t>(b.bytes[0]); }

// Byte `channel - 1` of an eight-byte reply as a signed 8-bit value; channel is 1..8.
inline int channel(const VZSerialDeviceBuffer& b, int channel) {
  return static_cast<int8_t>(b.bytes[channel - 1]);
}

// Bytes 0..3 as one signed 32-bit little-endian integer.
inline int32_t word(const VZSerialDeviceBuffer& b) {
  const uint32_t u = static_cast<uint32_t>(b.bytes[0]) | static_cast<uint32_t>(b.bytes[1]) << 8 |
                     static_cast<uint32_t>(b.bytes[2]) << 16 |
                     static_cast<uint32_t>(b.bytes[3]) << 24;
  int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

}  // namespace Reply
