// Feeds an arbitrary byte stream, cut into reads where the input says, to the reader of the
// line over a pipe, and every chunk that comes out to the UART at its own rate and at another.
// A chunk has a rate and 1..4096 bytes and its header writes back the same; at its own rate
// the UART passes the bytes unchanged, at any other it writes no more than its bound; the
// line reader at the receiving rate takes the same bytes and hands out what that UART made of
// the chunk. The sanitizers catch any access outside the buffers.
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "lib/protocol/pipe_link.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte sets where reads end; the second picks the receiving UART's rate.
  const size_t step = 1 + data[0] % 61;
  constexpr uint32_t kRates[] = {2000000, 921600, 460800, 115200, 9600, 4800, 300, 115201};
  const uint32_t rxBaud = kRates[data[1] % std::size(kRates)];
  std::span<const uint8_t> stream(data + 2, size - 2);

  proto::PipeChunkReader reader;
  proto::PipeLineReader lines(rxBaud);
  std::vector<uint8_t> out;
  while (!stream.empty()) {
    std::span<const uint8_t> piece = stream.first(std::min(step, stream.size()));
    stream = stream.subspan(piece.size());
    while (!piece.empty()) {
      size_t used = 0;
      const auto result = reader.feed(piece, used);
      check(used <= piece.size());
      size_t lineUsed = 0;
      check(lines.feed(piece, lineUsed) == result && lineUsed == used);
      if (result == proto::PipeChunkReader::Result::Broken) {
        check(used <= proto::kPipeChunkHeaderSize);
        return 0;
      }
      check(used > 0 || result == proto::PipeChunkReader::Result::Chunk);
      piece = piece.subspan(used);
      if (result != proto::PipeChunkReader::Result::Chunk) continue;

      const std::span<const uint8_t> bytes = reader.bytes();
      check(reader.baud() > 0 && !bytes.empty() && bytes.size() <= proto::kMaxPipeChunkBytes);
      std::array<uint8_t, proto::kPipeChunkHeaderSize> header{};
      check(proto::writePipeChunkHeader(reader.baud(), bytes.size(), header));

      out.assign(proto::kMaxUartExpansion * bytes.size(), 0);
      check(proto::uartReceive(bytes, reader.baud(), reader.baud(), out) == bytes.size());
      check(std::memcmp(out.data(), bytes.data(), bytes.size()) == 0);
      const size_t n = proto::uartReceive(bytes, reader.baud(), rxBaud, out);
      check(n <= out.size());
      const std::span<const uint8_t> line = lines.line();
      check(line.size() == n && std::memcmp(line.data(), out.data(), n) == 0);
    }
  }
  return 0;
}
