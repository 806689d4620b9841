/*
 * Turns frames into zero-delimited wire bytes and back. Sending goes from encode through
 * encodeContent, which adds the CRC, to stuff, which removes the zeros. Receiving goes through
 * Decoder::feed, which gathers bytes up to a zero, and decodeBody, which undoes the stuffing and
 * checks the result. Both directions share the code byte mapping and isValidFrame, so a change to
 * either affects what is sent and what is accepted. The make functions fill in a Frame without
 * checking it, and encode does the checking.
 */
#include "lib/protocol/protocol.h"

#include <algorithm>

namespace proto {
namespace {

constexpr size_t kMaxBody = kMaxWireFrame - 1;
// Code value of a full block: kMaxBlockData bytes and no zero after them.
constexpr uint8_t kFullBlock = kMaxBlockData + 1;

// Extended Hamming (8,4) codeword of a 4-bit value: the value, three parity bits and an
// overall parity bit. Nonzero codewords have weight 4 or 8 and differ pairwise in >= 4 bits.
constexpr uint8_t hammingCodeword(uint8_t value) {
  // Each of the three parity bits covers a different trio of data bits, and bit 7 makes the count
  // of ones even. Value 1 sets parity bits 4 and 5, giving 0x31 with three ones, so bit 7 turns it
  // into 0xB1.
  const int d0 = value & 1;
  const int d1 = (value >> 1) & 1;
  const int d2 = (value >> 2) & 1;
  const int d3 = (value >> 3) & 1;
  int word = value | (d0 ^ d1 ^ d3) << 4 | (d0 ^ d2 ^ d3) << 5 | (d1 ^ d2 ^ d3) << 6;
  int ones = 0;
  for (int bit = 0; bit < 7; ++bit) ones += (word >> bit) & 1;
  word |= (ones & 1) << 7;
  return static_cast<uint8_t>(word);
}

constexpr std::array<uint8_t, 256> makeCodeValues() {
  std::array<uint8_t, 256> values{};  // 0: not a code byte
  // Starts at 1 because the codeword of 0 is 0x00, the delimiter. Entries left at 0 let decodeBody
  // reject a damaged code byte.
  for (uint8_t value = 1; value <= kFullBlock; ++value) values[hammingCodeword(value)] = value;
  return values;
}
constexpr std::array<uint8_t, 256> kCodeValue = makeCodeValues();

static_assert(kFullBlock <= 15, "a block's code value must fit the four data bits");

uint8_t codeByte(size_t value) { return hammingCodeword(static_cast<uint8_t>(value)); }

bool isKnownType(uint8_t type) {
  // The range test relies on the FrameType values having no gaps.
  return type >= static_cast<uint8_t>(FrameType::Hello) &&
         type <= static_cast<uint8_t>(FrameType::InitReply);
}

bool isShortestArgument(std::span<const uint8_t> bytes) {
  std::array<uint8_t, kMaxArgumentBytes> shortest{};
  // Comparing lengths is enough: 05 00 decodes to 5, which encodes to one byte, so the two-byte
  // form is refused.
  return encodeArgument(decodeArgument(bytes), shortest) == bytes.size();
}

// What a frame of each type may hold. encode() and decodeBody() apply the same rule, so we
// never send what the other side drops; and the tighter it is, the less likely a frame
// damaged on the line passes for another.
bool isValidFrame(FrameType type, uint16_t code, std::span<const uint8_t> payload) {
  const size_t length = payload.size();
  switch (type) {
    case FrameType::Hello:
    case FrameType::HelloReply:
      return code == 0 && length == 1;
    case FrameType::Call:
      return length <= kMaxArgumentBytes && isShortestArgument(payload);
    case FrameType::CallReply:
      return length <= kMaxReplyPayload;
    case FrameType::Error:
      return length == 1 && payload[0] >= static_cast<uint8_t>(ErrorCode::NotSupported) &&
             payload[0] <= static_cast<uint8_t>(ErrorCode::StoreFailed);
    case FrameType::GetModel:
    case FrameType::Init:
    case FrameType::InitReply:
      return code == 0 && length == 0;
    case FrameType::ModelReply:
      return code == 0 && length <= kMaxPayload;
  }
  // Reached when the value is none of the enumerators, which a cast can produce.
  return false;
}

}  // namespace

uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t byte : bytes) {
    // The byte enters at the top, highest bit first. Passing an earlier result as crc continues it
    // over more bytes; empty input returns crc unchanged.
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

size_t stuff(std::span<const uint8_t> content, std::span<uint8_t> out) {
  // One code byte ahead of each block, filled in once the block's length is known.
  size_t codeAt = 0;
  // From here on, out[codeAt] is reserved for the open block's code byte, w is the next free
  // position and run counts the block's data bytes.
  size_t w = 1;
  size_t run = 0;
  if (out.empty()) {
    return 0;
  }
  for (size_t i = 0; i < content.size(); ++i) {
    // Either branch below takes one position, so this one check covers both; a full block needs a
    // second position and checks again.
    if (w == out.size()) {
      return 0;
    }
    if (content[i] == 0) {
      // The code byte says how many data bytes follow and also stands for the zero after them. The
      // content 11 00 22 becomes D2 11 D2 22 00, where D2 is the codeword of 2.
      out[codeAt] = codeByte(run + 1);
      codeAt = w++;
      run = 0;
      continue;
    }
    out[w++] = content[i];
    // A full block at the very end needs no next one.
    if (++run == kMaxBlockData && i + 1 < content.size()) {
      if (w == out.size()) {
        return 0;
      }
      out[codeAt] = codeByte(kFullBlock);
      codeAt = w++;
      run = 0;
    }
  }
  if (w == out.size()) {
    return 0;
  }
  // Closes the last block, which may be empty or full; with 14 data bytes, run + 1 equals
  // kFullBlock. Its code stands for no zero, as the delimiter follows.
  out[codeAt] = codeByte(run + 1);
  out[w++] = 0x00;
  return w;
}

size_t encodeContent(std::span<const uint8_t> typeToPayload, std::span<uint8_t> out) {
  // Keeps the copy and the two CRC bytes inside the fixed buffer.
  if (typeToPayload.size() > kMaxContent - kCrcSize) {
    return 0;
  }
  std::array<uint8_t, kMaxContent> content{};
  std::copy(typeToPayload.begin(), typeToPayload.end(), content.begin());
  size_t n = typeToPayload.size();
  const uint16_t crc = crc16(typeToPayload);
  content[n++] = static_cast<uint8_t>(crc & 0xFF);
  content[n++] = static_cast<uint8_t>(crc >> 8);
  return stuff({content.data(), n}, out);
}

size_t encode(const Frame& frame, std::span<uint8_t> out) {
  // The length test must come first: data() spans length bytes, and a length above kMaxPayload
  // would reach past the payload array.
  if (frame.length > kMaxPayload || !isKnownType(static_cast<uint8_t>(frame.type)) ||
      !isValidFrame(frame.type, frame.code, frame.data())) {
    return 0;
  }
  std::array<uint8_t, kHeaderSize + kMaxPayload> bytes{};
  bytes[0] = static_cast<uint8_t>(frame.type);
  bytes[1] = frame.seq;
  bytes[2] = static_cast<uint8_t>(frame.code & 0xFF);
  bytes[3] = static_cast<uint8_t>(frame.code >> 8);
  std::copy_n(frame.payload.begin(), frame.length, bytes.begin() + kHeaderSize);
  return encodeContent({bytes.data(), kHeaderSize + frame.length}, out);
}

bool decodeBody(std::span<const uint8_t> body, Frame& out) {
  if (body.empty() || body.size() > kMaxBody) {
    return false;
  }
  std::array<uint8_t, kMaxContent> content{};
  size_t n = 0;
  size_t in = 0;
  bool previousFull = false;
  while (in < body.size()) {
    const uint8_t value = kCodeValue[body[in++]];
    // Wraps to a huge number when value is 0, which the next test rejects before data is used.
    const size_t data = value - 1u;
    if (value == 0 || data > body.size() - in) {
      return false;
    }
    const bool last = in + data == body.size();
    // The encoder never ends a frame with an empty block after a full one.
    if (last && data == 0 && previousFull) {
      return false;
    }
    for (size_t k = 0; k < data; ++k) {
      const uint8_t byte = body[in++];
      // A zero inside a block cannot come from stuff. Decoder never passes one on, but a direct
      // caller could.
      if (byte == 0 || n == kMaxContent) {
        return false;
      }
      content[n++] = byte;
    }
    previousFull = value == kFullBlock;
    // The last block and a full block stand for no zero, so nothing is added after them.
    if (!last && !previousFull) {
      if (n == kMaxContent) {
        return false;
      }
      content[n++] = 0;  // the zero this block stood for
    }
  }

  // Without this check the subtraction below would wrap around for short content.
  if (n < kHeaderSize + kCrcSize) {
    return false;
  }
  const size_t length = n - kHeaderSize - kCrcSize;
  const uint8_t type = content[0];
  const auto code = static_cast<uint16_t>(content[2] | (content[3] << 8));
  const std::span<const uint8_t> payload(content.data() + kHeaderSize, length);
  if (!isKnownType(type) || length > kMaxPayload ||
      !isValidFrame(static_cast<FrameType>(type), code, payload)) {
    return false;
  }
  const auto sent = static_cast<uint16_t>(content[n - 2] | (content[n - 1] << 8));
  // The CRC is the last check, and out is written only after it passes, so a refused body leaves
  // the caller's frame as it was.
  if (crc16({content.data(), n - kCrcSize}) != sent) {
    return false;
  }
  out.type = static_cast<FrameType>(type);
  out.seq = content[1];
  out.code = code;
  out.length = static_cast<uint8_t>(length);
  // Clears what an earlier, longer frame may have left behind the new payload.
  out.payload.fill(0);
  std::copy(payload.begin(), payload.end(), out.payload.begin());
  return true;
}

uint8_t encodeArgument(int32_t argument, std::span<uint8_t, kMaxArgumentBytes> out) {
  const auto bits = static_cast<uint32_t>(argument);
  uint8_t count = 0;
  if (argument != 0) {
    count = kMaxArgumentBytes;
    for (uint8_t bytes = 1; bytes < kMaxArgumentBytes; ++bytes) {
      // The smallest value that fits in this many bytes: -128 for one, -32768 for two. So 127
      // takes one byte but 128 takes two, 80 00, since 80 alone would read as -128. If none of the
      // three sizes fits, count stays at four.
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
  // Bytes beyond the fourth are ignored.
  const size_t count = std::min(bytes.size(), kMaxArgumentBytes);
  if (count == 0) {
    return 0;
  }
  uint32_t bits = 0;
  for (size_t i = 0; i < count; ++i) {
    bits |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  }
  // The count test also keeps the shift below 32, where it would be undefined. The bytes 7F FF
  // give 0x0000FF7F, and filling the upper half with ones makes that -129.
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
  // A negative code keeps its 16-bit pattern, so -1 travels as 0xFFFF.
  frame.code = static_cast<uint16_t>(code);
  // Writes straight into the front of the payload; the unused bytes stay zero.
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
    // Fires on the first byte past the longest body, so a body of exactly kMaxBody bytes still
    // gets decoded.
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
    // This delimiter ends the oversized body, and the next byte starts a fresh one.
    overflowed_ = false;
    return Result::NeedMore;  // the overflow was already reported
  }
  if (used_ == 0) {
    return Result::NeedMore;  // empty body: two delimiters in a row
  }
  const size_t size = used_;
  // Cleared before decoding, so a bad body cannot leak into the next frame.
  used_ = 0;
  return decodeBody({buf_.data(), size}, out) ? Result::Frame : Result::Bad;
}

void Decoder::reset() {
  // The old bytes may stay in buf_, since used_ limits what is read. After a reset in mid-frame,
  // the rest of that frame is taken as a body of its own.
  used_ = 0;
  overflowed_ = false;
}

}  // namespace proto
