#include "lib/protocol/pipe_link.h"

#include <algorithm>
#include <numeric>

#include "lib/protocol/protocol.h"

namespace proto {

bool writePipeChunkHeader(uint32_t baud, size_t count,
                          std::span<uint8_t, kPipeChunkHeaderSize> out) {
  if (baud == 0 || count == 0 || count > kMaxPipeChunkBytes) return false;
  for (size_t k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(baud >> (8 * k));
  out[4] = static_cast<uint8_t>(count);
  out[5] = static_cast<uint8_t>(count >> 8);
  return true;
}

PipeChunkReader::Result PipeChunkReader::feed(std::span<const uint8_t> in, size_t& used) {
  used = 0;
  if (broken_) return Result::Broken;
  if (complete_) {  // the previous chunk has been handed out
    complete_ = false;
    headerUsed_ = 0;
    count_ = 0;
    used_ = 0;
  }
  while (headerUsed_ < kPipeChunkHeaderSize) {
    if (used == in.size()) return Result::NeedMore;
    header_[headerUsed_++] = in[used++];
    if (headerUsed_ < kPipeChunkHeaderSize) continue;
    baud_ = 0;
    for (size_t k = 0; k < 4; ++k) baud_ |= static_cast<uint32_t>(header_[k]) << (8 * k);
    count_ = static_cast<size_t>(header_[4]) | static_cast<size_t>(header_[5]) << 8;
    if (baud_ == 0 || count_ == 0 || count_ > kMaxPipeChunkBytes) {
      broken_ = true;
      count_ = 0;
      return Result::Broken;
    }
  }
  const size_t take = std::min(count_ - used_, in.size() - used);
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(used), take, data_.begin() + used_);
  used_ += take;
  used += take;
  if (used_ < count_) return Result::NeedMore;
  complete_ = true;
  return Result::Chunk;
}

void PipeChunkReader::reset() { *this = PipeChunkReader(); }

PipeLineReader::Result PipeLineReader::feed(std::span<const uint8_t> in, size_t& used) {
  const Result result = chunks_.feed(in, used);
  complete_ = result == Result::Chunk;
  converted_ = complete_ && chunks_.baud() != rxBaud_;
  receivedCount_ =
      converted_ ? uartReceive(chunks_.bytes(), chunks_.baud(), rxBaud_, received_) : 0;
  return result;
}

void PipeLineReader::reset() {
  chunks_.reset();
  complete_ = converted_ = false;
  receivedCount_ = 0;
}

std::span<const uint8_t> PipeLineReader::line() const {
  if (!complete_) return {};
  if (!converted_) return chunks_.bytes();
  return {received_.data(), receivedCount_};
}

namespace {

// The sender's line, bit time by bit time: start bit (low), eight data bits from the lowest,
// stop bit (high), the next byte at once; high before the first and after the last byte.
class SentLine {
 public:
  explicit SentLine(std::span<const uint8_t> sent) : sent_(sent) {}

  int64_t bits() const { return static_cast<int64_t>(sent_.size()) * kWireBitsPerByte; }

  bool high(int64_t bit) const {
    if (bit < 0 || bit >= bits()) return true;
    const auto byte = static_cast<size_t>(bit / kWireBitsPerByte);
    const int64_t k = bit % kWireBitsPerByte;
    if (k == 0) return false;
    if (k == kWireBitsPerByte - 1) return true;
    return ((sent_[byte] >> (k - 1)) & 1) != 0;
  }

 private:
  std::span<const uint8_t> sent_;
};

}  // namespace

size_t uartReceive(std::span<const uint8_t> sent, uint32_t txBaud, uint32_t rxBaud,
                   std::span<uint8_t> out) {
  if (txBaud == 0 || rxBaud == 0 || out.size() < kMaxUartExpansion * sent.size()) return 0;
  // Time in units of 1 / (2 * tx * rx) s (after removing their common factor): a sent bit
  // lasts txBit units and a received one rxBit, and half a received bit is a whole unit count.
  const int64_t common = std::gcd(int64_t{txBaud}, int64_t{rxBaud});
  const int64_t txBit = 2 * (rxBaud / common);
  const int64_t rxBit = 2 * (txBaud / common);
  const SentLine line(sent);
  const auto levelAt = [&](int64_t time) { return line.high(time / txBit); };

  size_t received = 0;
  int64_t bit = 0;  // the first sent bit boundary where a falling edge may start a byte
  while (bit < line.bits()) {
    if (!(line.high(bit - 1) && !line.high(bit))) {
      ++bit;
      continue;
    }
    const int64_t start = bit * txBit + rxBit / 2;  // the middle of the start bit
    if (levelAt(start)) {                           // a glitch, not a start bit
      ++bit;
      continue;
    }
    uint8_t value = 0;
    for (int k = 0; k < 8; ++k) {
      if (levelAt(start + (k + 1) * rxBit)) value = static_cast<uint8_t>(value | (1u << k));
    }
    out[received++] = value;
    // The next byte starts at a falling edge after the middle of this one's stop bit.
    const int64_t stop = start + 9 * rxBit;
    bit = std::max(bit + 1, (stop + txBit - 1) / txBit);
  }
  return received;
}

}  // namespace proto
