/*
 * Turns a protocol reply into the bytes to send, malformed in the way the chosen Hostile mode
 * asks. FaultInjector::wireBytes() applies that mode first, then may drop the whole reply, then
 * flips single bits in what is left. Its random choices come from one seeded generator, so the
 * same seed and the same sequence of replies repeat the same faults.
 */
#include "tools/sim/fault_injection.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace sim {
namespace {

constexpr size_t kFloodChunk = 64;
constexpr uint8_t kFloodByte = 0xA5;
constexpr uint8_t kOversizedByte = 0x55;
constexpr std::array<uint8_t, kFloodChunk> kFlood = [] {
  std::array<uint8_t, kFloodChunk> bytes{};
  bytes.fill(kFloodByte);
  return bytes;
}();

std::vector<uint8_t> encodeFrame(const proto::Frame& frame) {
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  const size_t size = proto::encode(frame, wire);
  return {wire.begin(), wire.begin() + static_cast<ptrdiff_t>(size)};
}

// A model id reply of `length` bytes, stuffed and checked like any frame but too long for
// one: a receiver must drop it for its length alone.
std::vector<uint8_t> hugeModelReply(const proto::Frame& reply, size_t length) {
  std::vector<uint8_t> content{static_cast<uint8_t>(reply.type), reply.seq,
                               static_cast<uint8_t>(reply.code & 0xFF),
                               static_cast<uint8_t>(reply.code >> 8)};
  content.resize(content.size() + length, 'M');
  // Covers the header and the filler, so it must be computed before its own two bytes are
  // appended, low byte first.
  const uint16_t crc = proto::crc16(content);
  content.push_back(static_cast<uint8_t>(crc & 0xFF));
  content.push_back(static_cast<uint8_t>(crc >> 8));
  std::vector<uint8_t> wire(proto::stuffedSizeBound(content.size()));
  wire.resize(proto::stuff(content, wire));
  return wire;
}

}  // namespace

uint64_t Rng::next() {
  // SplitMix64: the state moves by a fixed odd step modulo 2^64, so a zero seed works too.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool Rng::chance(double p) {
  // Returns without drawing, so a disabled fault does not shift the random sequence.
  if (p <= 0) return false;
  // The top 53 bits become a double in [0, 1), so p = 1 always succeeds.
  return static_cast<double>(next() >> 11) * 0x1.0p-53 < p;
}

std::vector<uint8_t> hostileWireBytes(proto::Frame reply, Hostile hostile) {
  switch (hostile) {
    case Hostile::Oversized: {
      std::vector<uint8_t> bytes(4 * proto::kMaxWireFrame, kOversizedByte);
      bytes.push_back(0x00);
      return bytes;
    }
    case Hostile::HugeModel:
      if (reply.type == proto::FrameType::ModelReply) return hugeModelReply(reply, kHugeModelBytes);
      break;
    case Hostile::BadUtf8:
      if (reply.type == proto::FrameType::ModelReply) {
        // A lone continuation byte, a truncated sequence, and bytes UTF-8 never uses.
        constexpr uint8_t kInvalid[] = {'H', 'X', '-', 0x80, 0xC3, 0x28, 0xFF, 0xFE};
        std::copy(std::begin(kInvalid), std::end(kInvalid), reply.payload.begin());
        reply.length = sizeof kInvalid;
      }
      break;
    case Hostile::WrongSeq:
      // Wraps modulo 256 and never gives the old value: 200 becomes 72.
      reply.seq = static_cast<uint8_t>(reply.seq + 128);
      break;
    case Hostile::WrongCode:
      // Only replies to function calls carry a function code; the handshake still works.
      if (reply.type == proto::FrameType::CallReply || reply.type == proto::FrameType::Error) {
        // Flips one bit of the high byte, so 0x0012 becomes 0x0112.
        reply.code = static_cast<uint16_t>(reply.code ^ 0x0100);
      }
      break;
    case Hostile::HalfReply: {
      std::vector<uint8_t> bytes = encodeFrame(reply);
      // 11 bytes are cut to 5; at least one byte is kept.
      bytes.resize(std::max<size_t>(1, bytes.size() / 2));
      return bytes;
    }
    case Hostile::Flood:
    case Hostile::None:
      break;
  }
  return encodeFrame(reply);
}

std::span<const uint8_t> floodBytes() { return kFlood; }

FaultInjector::FaultInjector(Hostile hostile, double noise, double drop, uint64_t seed)
    : hostile_(hostile), noise_(noise), drop_(drop), rng_(seed) {}

std::optional<std::vector<uint8_t>> FaultInjector::wireBytes(const proto::Frame& reply) {
  std::vector<uint8_t> bytes = hostileWireBytes(reply, hostile_);
  if (rng_.chance(drop_)) return std::nullopt;
  if (noise_ > 0) {
    for (uint8_t& byte : bytes) {
      // Works on encoded bytes, so the checksum is not recomputed: bit 3 turns 0x55 into 0x5D.
      if (rng_.chance(noise_)) byte = static_cast<uint8_t>(byte ^ (1u << rng_.below(8)));
    }
  }
  return bytes;
}

}  // namespace sim
