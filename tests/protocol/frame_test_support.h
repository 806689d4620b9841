// Helpers shared by the protocol tests: wire bytes of a frame, decoding a byte stream, and
// readable frame comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "lib/protocol/protocol.h"

namespace proto {

inline bool operator==(const Frame& a, const Frame& b) {
  return a.type == b.type && a.seq == b.seq && a.code == b.code && a.length == b.length &&
         std::memcmp(a.payload.data(), b.payload.data(), a.length) == 0;
}

inline void PrintTo(const Frame& frame, std::ostream* os) {
  *os << "{type " << static_cast<int>(frame.type) << ", seq " << static_cast<int>(frame.seq)
      << ", code 0x" << std::hex << frame.code << ", payload";
  for (uint8_t byte : frame.data()) *os << ' ' << static_cast<int>(byte);
  *os << std::dec << '}';
}

}  // namespace proto

namespace proto_test {

using Bytes = std::vector<uint8_t>;

inline proto::Frame makeFrame(proto::FrameType type, uint8_t seq, uint16_t code,
                              const Bytes& payload) {
  proto::Frame frame;
  frame.type = type;
  frame.seq = seq;
  frame.code = code;
  frame.length = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), frame.payload.begin());
  return frame;
}

// The wire form of a frame the encoder must accept.
inline Bytes wireOf(const proto::Frame& frame) {
  Bytes wire(proto::kMaxWireFrame);
  const size_t size = proto::encode(frame, wire);
  EXPECT_NE(size, 0u) << testing::PrintToString(frame);
  wire.resize(size);
  return wire;
}

// Feeds `bytes` to `decoder`; returns the frames it delivers, in order.
inline std::vector<proto::Frame> decodeAll(proto::Decoder& decoder, const Bytes& bytes) {
  std::vector<proto::Frame> frames;
  for (uint8_t byte : bytes) {
    proto::Frame frame;
    if (decoder.feed(byte, frame) == proto::Decoder::Result::Frame) frames.push_back(frame);
  }
  return frames;
}

}  // namespace proto_test
