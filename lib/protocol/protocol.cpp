#include "lib/protocol/protocol.h"

#include <algorithm>

namespace proto {
namespace {

// A COBS block of 254 data bytes (code 0xFF) needs more content than a frame can hold, so a
// valid body never contains that code; rejecting it costs nothing on the wire.
constexpr uint8_t kCobsLongBlock = 0xFF;
constexpr size_t kMaxBody = kMaxContent + 1;

bool isKnownType(uint8_t type) {
  return type >= static_cast<uint8_t>(FrameType::Hello) &&
         type <= static_cast<uint8_t>(FrameType::InitReply);
}

// Payload limits per frame type; the same rule holds for encoding and decoding, so we never
// send what the other side would drop.
bool payloadFits(FrameType type, size_t length) {
  switch (type) {
    case FrameType::Hello:
    case FrameType::HelloReply:
    case FrameType::Error:
      return length == 1;
    case FrameType::Call:
      return length <= kMaxArgumentBytes;
    case FrameType::CallReply:
      return length <= kMaxReplyPayload;
    case FrameType::GetModel:
    case FrameType::Init:
    case FrameType::InitReply:
      return length == 0;
    case FrameType::ModelReply:
      return length <= kMaxPayload;
  }
  return false;
}

}  // namespace

uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

size_t encode(const Frame& frame, std::span<uint8_t> out) {
  if (!isKnownType(static_cast<uint8_t>(frame.type)) || frame.length > kMaxPayload ||
      !payloadFits(frame.type, frame.length)) {
    return 0;
  }
  std::array<uint8_t, kMaxContent> content{};
  size_t n = 0;
  content[n++] = static_cast<uint8_t>(frame.type);
  content[n++] = frame.seq;
  content[n++] = static_cast<uint8_t>(frame.code & 0xFF);
  content[n++] = static_cast<uint8_t>(frame.code >> 8);
  std::copy_n(frame.payload.begin(), frame.length, content.begin() + static_cast<ptrdiff_t>(n));
  n += frame.length;
  const uint16_t crc = crc16({content.data(), n});
  content[n++] = static_cast<uint8_t>(crc & 0xFF);
  content[n++] = static_cast<uint8_t>(crc >> 8);

  // Content is shorter than 254 bytes, so COBS adds exactly one byte.
  const size_t wireSize = n + 2;
  if (out.size() < wireSize) {
    return 0;
  }
  size_t codeAt = 0;
  size_t w = 1;
  uint8_t run = 1;
  for (size_t i = 0; i < n; ++i) {
    if (content[i] == 0) {
      out[codeAt] = run;
      codeAt = w++;
      run = 1;
    } else {
      out[w++] = content[i];
      ++run;
    }
  }
  out[codeAt] = run;
  out[w++] = 0x00;
  return w;
}

bool decodeBody(std::span<const uint8_t> body, Frame& out) {
  if (body.empty() || body.size() > kMaxBody) {
    return false;
  }
  std::array<uint8_t, kMaxContent> content{};
  size_t n = 0;
  size_t in = 0;
  while (in < body.size()) {
    const uint8_t code = body[in++];
    if (code == 0 || code == kCobsLongBlock || code - 1u > body.size() - in) {
      return false;
    }
    for (size_t k = 1; k < code; ++k) {
      const uint8_t byte = body[in++];
      if (byte == 0) {
        return false;
      }
      content[n++] = byte;
    }
    if (in < body.size()) {
      content[n++] = 0;  // the zero this block stood for; the last block has none
    }
  }
  // n == body.size() - 1 <= kMaxContent here.

  if (n < kHeaderSize + kCrcSize) {
    return false;
  }
  const size_t length = n - kHeaderSize - kCrcSize;
  const uint8_t type = content[0];
  if (!isKnownType(type) || length > kMaxPayload ||
      !payloadFits(static_cast<FrameType>(type), length)) {
    return false;
  }
  const uint16_t sent = static_cast<uint16_t>(content[n - 2] | (content[n - 1] << 8));
  if (crc16({content.data(), n - kCrcSize}) != sent) {
    return false;
  }
  out.type = static_cast<FrameType>(type);
  out.seq = content[1];
  out.code = static_cast<uint16_t>(content[2] | (content[3] << 8));
  out.length = static_cast<uint8_t>(length);
  out.payload.fill(0);
  std::copy_n(content.begin() + kHeaderSize, length, out.payload.begin());
  return true;
}

uint8_t encodeArgument(int32_t argument, std::span<uint8_t, kMaxArgumentBytes> out) {
  const auto bits = static_cast<uint32_t>(argument);
  uint8_t count = 0;
  if (argument != 0) {
    count = kMaxArgumentBytes;
    for (uint8_t bytes = 1; bytes < kMaxArgumentBytes; ++bytes) {
      const int32_t lowest = -(int32_t{1} << (8 * bytes - 1));
      if (argument >= lowest && argument < -lowest) {
        count = bytes;
        break;
      }
    }
  }
  for (uint8_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  return count;
}

int32_t decodeArgument(std::span<const uint8_t> bytes) {
  const size_t count = std::min(bytes.size(), kMaxArgumentBytes);
  if (count == 0) {
    return 0;
  }
  uint32_t bits = 0;
  for (size_t i = 0; i < count; ++i) {
    bits |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  }
  if (count < kMaxArgumentBytes && (bytes[count - 1] & 0x80) != 0) {
    bits |= ~uint32_t{0} << (8 * count);  // sign-extend
  }
  return static_cast<int32_t>(bits);
}

Frame makeHello(uint8_t seq) {
  Frame frame;
  frame.type = FrameType::Hello;
  frame.seq = seq;
  frame.length = 1;
  frame.payload[0] = kVersion;
  return frame;
}

Frame makeCall(uint8_t seq, int16_t code, int32_t argument) {
  Frame frame;
  frame.type = FrameType::Call;
  frame.seq = seq;
  frame.code = static_cast<uint16_t>(code);
  frame.length = encodeArgument(
      argument, std::span<uint8_t, kMaxArgumentBytes>(frame.payload.data(), kMaxArgumentBytes));
  return frame;
}

Frame makeError(uint8_t seq, uint16_t code, ErrorCode error) {
  Frame frame;
  frame.type = FrameType::Error;
  frame.seq = seq;
  frame.code = code;
  frame.length = 1;
  frame.payload[0] = static_cast<uint8_t>(error);
  return frame;
}

Decoder::Result Decoder::feed(uint8_t byte, Frame& out) {
  if (byte != 0x00) {
    if (overflowed_) {
      return Result::NeedMore;
    }
    if (used_ == kMaxBody) {
      overflowed_ = true;
      used_ = 0;
      return Result::Overflow;
    }
    buf_[used_++] = byte;
    return Result::NeedMore;
  }
  // Delimiter.
  if (overflowed_) {
    overflowed_ = false;
    return Result::NeedMore;  // the overflow was already reported
  }
  if (used_ == 0) {
    return Result::NeedMore;  // empty body: two delimiters in a row
  }
  const size_t size = used_;
  used_ = 0;
  return decodeBody({buf_.data(), size}, out) ? Result::Frame : Result::Bad;
}

void Decoder::reset() {
  used_ = 0;
  overflowed_ = false;
}

}  // namespace proto
