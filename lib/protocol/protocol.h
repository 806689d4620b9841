// The wire protocol between the tool and a module: frame layout, encoding and a streaming
// decoder. Pure functions over bytes; no I/O, no allocation. docs/protocol.md describes it.
//
// A frame on the wire is the stuffed content followed by one 0x00 delimiter. Stuffing is COBS
// with two changes that cost no bytes on the frames of a poll: a block holds at most
// kMaxBlockData bytes, and its code byte is a codeword of the extended Hamming (8,4) code
// (any two differ in at least 4 bits, none is 0x00). Stuffing removes every 0x00 from the
// content, so a delimiter always ends a frame and a receiver is back in step at the next
// delimiter after any noise; and no error of up to 3 bits can turn a code byte into another
// code byte or into a delimiter, which plain COBS allows with one bit.
//
// content = type (1) | seq (1) | code (2, little-endian) | payload (0..kMaxPayload) | crc (2)
// crc = CRC-16/CCITT-FALSE over type..payload, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace proto {

inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kMaxPayload = 64;
inline constexpr size_t kHeaderSize = 4;
inline constexpr size_t kCrcSize = 2;
inline constexpr size_t kMaxContent = kHeaderSize + kMaxPayload + kCrcSize;
// Data bytes per stuffing block. Content of up to kMaxBlockData bytes (every frame of a poll)
// takes exactly one code byte, like plain COBS.
inline constexpr size_t kMaxBlockData = 14;
// One code byte, one more per further kMaxBlockData bytes, and the delimiter.
inline constexpr size_t kMaxWireFrame = kMaxContent + 1 + (kMaxContent - 1) / kMaxBlockData + 1;

// Frames that carry no function code have code 0.
enum class FrameType : uint8_t {
  Hello = 0x01,       // tool -> module; code 0; payload: [version]
  HelloReply = 0x02,  // module -> tool; code 0; payload: [version]
  Call = 0x03,        // tool -> module; code = function code; payload: argument, 0..4 bytes
  CallReply = 0x04,   // module -> tool; code echoed; payload: reply bytes, 0..32
  Error = 0x05,       // module -> tool; code echoed; payload: [ErrorCode]
  GetModel = 0x06,    // tool -> module; code 0; no payload
  ModelReply = 0x07,  // module -> tool; code 0; payload: model id, UTF-8
  Init = 0x08,        // tool -> module; code 0; no payload
  InitReply = 0x09,   // module -> tool; code 0; no payload
};

enum class ErrorCode : uint8_t {
  NotSupported = 1,  // the module has no such function
  BadArgument = 2,   // the argument is out of range for the function
  BadVersion = 3,    // answer to a Hello with a version the module does not speak
  MalformedRequest = 4,
  StoreFailed = 5,  // answer to SaveSettings: the module could not store its settings
};

inline constexpr size_t kMaxReplyPayload = 32;  // a CallReply fills at most the reply buffer
inline constexpr size_t kMaxArgumentBytes = 4;

struct Frame {
  FrameType type = FrameType::Call;
  uint8_t seq = 0;
  uint16_t code = 0;
  uint8_t length = 0;  // payload bytes used
  std::array<uint8_t, kMaxPayload> payload{};

  std::span<const uint8_t> data() const { return {payload.data(), length}; }
};

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final xor).
uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);

// Writes the wire form of `frame` (stuffed content and the 0x00 delimiter) into `out`.
// Returns the number of bytes written, or 0 if `out` is too small (kMaxWireFrame always
// suffices) or the frame is one that decodeBody would refuse (unknown type, payload too long
// for its type, code not 0 where the type has none, argument not in its shortest form,
// unknown error code).
size_t encode(const Frame& frame, std::span<uint8_t> out);

// Frames raw bytes (type..payload, at most kMaxContent - kCrcSize) without checking them:
// appends the CRC, stuffs and delimits. For tests and fault injection; real frames go
// through encode(). Returns the bytes written, or 0 if they do not fit.
size_t encodeContent(std::span<const uint8_t> typeToPayload, std::span<uint8_t> out);

// Stuffs `content` of any length and appends the delimiter: the wire form encodeContent
// writes, without its length limit. A body longer than kMaxWireFrame - 1 bytes is one the
// decoder drops as an overflow; fault injection sends such frames. Returns the bytes
// written, or 0 if they do not fit `out` (whose contents are then unspecified);
// stuffedSizeBound(content.size()) bytes always suffice.
size_t stuff(std::span<const uint8_t> content, std::span<uint8_t> out);
constexpr size_t stuffedSizeBound(size_t contentSize) {
  return contentSize + contentSize / kMaxBlockData + 2;
}

// Argument of a Call: the shortest little-endian two's-complement form (0 takes no bytes).
uint8_t encodeArgument(int32_t argument, std::span<uint8_t, kMaxArgumentBytes> out);
int32_t decodeArgument(std::span<const uint8_t> bytes);  // 0..4 bytes, sign-extended

// Frame builders for the common messages.
Frame makeHello(uint8_t seq);
Frame makeCall(uint8_t seq, int16_t code, int32_t argument);
Frame makeError(uint8_t seq, uint16_t code, ErrorCode error);

// Bit times per byte on the wire: 8N1, a start bit, eight data bits and a stop bit.
inline constexpr int64_t kWireBitsPerByte = 10;

// Wire time of `bytes` at `baud`, in nanoseconds (0 for baud 0).
constexpr int64_t wireTimeNanos(size_t bytes, uint32_t baud) {
  return baud == 0 ? 0 : static_cast<int64_t>(bytes) * kWireBitsPerByte * 1'000'000'000 / baud;
}
// The same in whole microseconds, rounded down.
constexpr int64_t wireTimeMicros(size_t bytes, uint32_t baud) {
  return wireTimeNanos(bytes, baud) / 1000;
}

// Streaming decoder: feed received bytes one by one. Never reads or writes outside its own
// fixed buffer whatever the input.
class Decoder {
 public:
  enum class Result {
    NeedMore,  // no complete frame yet
    Frame,     // `out` holds a valid frame
    Bad,       // a delimited frame failed its checks (stuffing, length, type, CRC); dropped
    Overflow,  // a body longer than any frame (kMaxWireFrame - 1 bytes); reported once, and
               // everything up to the next delimiter is dropped
  };

  Result feed(uint8_t byte, Frame& out);
  // Forgets any partial frame (after flushing a port, for example).
  void reset();

 private:
  std::array<uint8_t, kMaxWireFrame> buf_{};
  size_t used_ = 0;
  bool overflowed_ = false;
};

// Decodes one complete wire frame body (the bytes before its delimiter, without it).
// Returns false if it fails any check; it accepts only the form encode() writes, so a decoded
// frame re-encodes to the same bytes.
bool decodeBody(std::span<const uint8_t> body, Frame& out);

}  // namespace proto
