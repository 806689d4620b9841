// The serial line carried over a byte pipe (the simulator's named pipe on Windows), which has
// no line rate of its own. Pure functions over bytes; no I/O, no allocation.
// docs/protocol.md ("The line over a named pipe") describes it.
//
// Every write on the pipe is one chunk: a header that names the sender's line rate, then the
// bytes the sender's UART would have put on the line, back to back:
//
//   chunk = rate (4, LE, bit/s, > 0) | count (2, LE, 1..kMaxPipeChunkBytes) | count line bytes
//
// The receiver passes a chunk sent at its own rate through as it is, and one sent at another
// rate through uartReceive(): what a UART at the receiver's rate samples from that bit stream.
// So a wrong rate is as silent or as garbled as on a real line, and a probe finds the
// simulator's rate the way it finds a module's behind a COM port.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace proto {

inline constexpr size_t kPipeChunkHeaderSize = 6;
// A chunk holds at most this many line bytes; a longer write is cut into several chunks.
inline constexpr size_t kMaxPipeChunkBytes = 4096;
inline constexpr size_t kMaxPipeChunk = kPipeChunkHeaderSize + kMaxPipeChunkBytes;

// Writes the header of a chunk of `count` line bytes sent at `baud` into `out`. False (and
// nothing written) for a rate of 0 or a count outside 1..kMaxPipeChunkBytes.
bool writePipeChunkHeader(uint32_t baud, size_t count,
                          std::span<uint8_t, kPipeChunkHeaderSize> out);

// Cuts the line bytes that a sender at `baud` writes into chunks, and hands each chunk (header
// and bytes) to `send`, a callable that takes a std::span<const uint8_t> and returns whether
// the chunk went. Stops at the first chunk that did not go, or at once for a rate of 0; true
// when every chunk went.
template <class Send>
bool sendPipeChunks(uint32_t baud, std::span<const uint8_t> bytes, Send&& send);

// Reassembles chunks from the pipe's byte stream, however the reads cut it.
class PipeChunkReader {
 public:
  enum class Result {
    NeedMore,  // every byte given was taken; no chunk complete yet
    Chunk,     // a chunk is complete: baud() and bytes() until the next feed or reset
    Broken,    // a header with rate 0 or a count outside 1..kMaxPipeChunkBytes: the peer does
               // not speak this link. Stays broken until reset().
  };

  // Takes bytes from the front of `in`, up to the end of one chunk, and sets `used` to how
  // many it took; call again with the rest.
  Result feed(std::span<const uint8_t> in, size_t& used);
  void reset();

  uint32_t baud() const { return baud_; }
  std::span<const uint8_t> bytes() const { return {data_.data(), count_}; }

 private:
  std::array<uint8_t, kPipeChunkHeaderSize> header_{};
  size_t headerUsed_ = 0;
  std::array<uint8_t, kMaxPipeChunkBytes> data_{};
  size_t count_ = 0;  // of the chunk being read
  size_t used_ = 0;   // of its bytes, read so far
  uint32_t baud_ = 0;
  bool broken_ = false;
  bool complete_ = false;
};

// A UART at `rxBaud` receives at most this many bytes per byte sent at any other rate: one per
// falling edge of the line, and a byte (8N1) has at most five.
inline constexpr size_t kMaxUartExpansion = 5;

// The line as a UART at `rxBaud` receives it from the pipe's byte stream: each chunk that
// PipeChunkReader reassembles, passed through when it was sent at `rxBaud` and through
// uartReceive otherwise.
class PipeLineReader {
 public:
  using Result = PipeChunkReader::Result;

  explicit PipeLineReader(uint32_t rxBaud) : rxBaud_(rxBaud) {}

  // As PipeChunkReader::feed; after Result::Chunk, line() holds what the UART received of it.
  Result feed(std::span<const uint8_t> in, size_t& used);
  void reset();

  // The line bytes of the last chunk (possibly none, for noise at another rate), until the
  // next feed or reset.
  std::span<const uint8_t> line() const;

 private:
  PipeChunkReader chunks_;
  uint32_t rxBaud_;
  bool complete_ = false;   // the last feed completed a chunk
  bool converted_ = false;  // and it was sent at another rate
  std::array<uint8_t, kMaxUartExpansion * kMaxPipeChunkBytes> received_{};
  size_t receivedCount_ = 0;
};

// What a UART receiving at `rxBaud` (8N1) makes of `sent`, sent back to back at `txBaud` on a
// line that idles high before and after. The receiver starts a byte at a falling edge, samples
// the start bit, the eight data bits and the stop bit in the middle of its own bit times, keeps
// the byte also when the stop bit reads low (a framing error; drivers pass such bytes on), and
// then waits for the next falling edge. At the same rate (or within the few per cent that a
// UART tolerates) the bytes come through unchanged. Writes at most kMaxUartExpansion x
// sent.size() bytes into `out` and returns their count; 0 when `out` is smaller than that or
// a rate is 0.
size_t uartReceive(std::span<const uint8_t> sent, uint32_t txBaud, uint32_t rxBaud,
                   std::span<uint8_t> out);

template <class Send>
bool sendPipeChunks(uint32_t baud, std::span<const uint8_t> bytes, Send&& send) {
  std::array<uint8_t, kMaxPipeChunk> chunk{};
  while (!bytes.empty()) {
    const size_t count = std::min(bytes.size(), kMaxPipeChunkBytes);
    const std::span<uint8_t, kPipeChunkHeaderSize> header(chunk.data(), kPipeChunkHeaderSize);
    if (!writePipeChunkHeader(baud, count, header)) return false;
    std::copy_n(bytes.begin(), count, chunk.begin() + kPipeChunkHeaderSize);
    if (!send(std::span<const uint8_t>(chunk.data(), kPipeChunkHeaderSize + count))) return false;
    bytes = bytes.subspan(count);
  }
  return true;
}

}  // namespace proto
