// The line over a pipe: chunks reassembled however the reads cut them, and what a UART at one
// rate makes of bytes sent at another.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lib/protocol/pipe_link.h"
#include "operations/baud_rates.h"
#include "tests/protocol/frame_test_support.h"
#include "tests/support/row_name.h"

namespace {

using proto_test::Bytes;

// The rates the tool probes, fastest first.
constexpr auto kProbeRates = kProbeOrder;

Bytes received(const Bytes& sent, uint32_t txBaud, uint32_t rxBaud) {
  Bytes out(proto::kMaxUartExpansion * sent.size());
  out.resize(proto::uartReceive(sent, txBaud, rxBaud, out));
  return out;
}

Bytes chunk(uint32_t baud, const Bytes& bytes) {
  Bytes out(proto::kPipeChunkHeaderSize);
  EXPECT_TRUE(proto::writePipeChunkHeader(
      baud, bytes.size(), std::span<uint8_t, proto::kPipeChunkHeaderSize>(out.data(), out.size())));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Every chunk in `stream`, fed `step` bytes at a time: (rate, bytes) pairs.
std::vector<std::pair<uint32_t, Bytes>> readAll(const Bytes& stream, size_t step) {
  proto::PipeChunkReader reader;
  std::vector<std::pair<uint32_t, Bytes>> chunks;
  size_t pos = 0;
  while (pos < stream.size()) {
    const size_t end = std::min(stream.size(), pos + step);
    std::span<const uint8_t> piece(stream.data() + pos, end - pos);
    while (!piece.empty()) {
      size_t used = 0;
      const auto result = reader.feed(piece, used);
      EXPECT_NE(result, proto::PipeChunkReader::Result::Broken);
      if (result == proto::PipeChunkReader::Result::Chunk) {
        chunks.emplace_back(reader.baud(), Bytes(reader.bytes().begin(), reader.bytes().end()));
      }
      piece = piece.subspan(used);
    }
    pos = end;
  }
  return chunks;
}

TEST(PipeChunks, ComeThroughWhateverTheReadsCut) {
  Bytes big(proto::kMaxPipeChunkBytes);
  std::iota(big.begin(), big.end(), uint8_t{0});
  Bytes stream = chunk(115200, {0x87, 0x03, 0x00});
  const Bytes second = chunk(4800, big);
  stream.insert(stream.end(), second.begin(), second.end());
  const Bytes third = chunk(2000000, {0x00});
  stream.insert(stream.end(), third.begin(), third.end());

  for (size_t step : {size_t{1}, size_t{5}, size_t{7}, size_t{256}, stream.size()}) {
    SCOPED_TRACE("read " + std::to_string(step) + " bytes at a time");
    const auto chunks = readAll(stream, step);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], std::make_pair(uint32_t{115200}, Bytes{0x87, 0x03, 0x00}));
    EXPECT_EQ(chunks[1], std::make_pair(uint32_t{4800}, big));
    EXPECT_EQ(chunks[2], std::make_pair(uint32_t{2000000}, Bytes{0x00}));
  }
}

struct BadHeader {
  const char* name;
  Bytes header;
};

class PipeChunkHeaders : public testing::TestWithParam<BadHeader> {};

// A peer that does not speak the link breaks it for good: nothing after it is taken as line
// bytes, until the reader is reset for a new peer.
TEST_P(PipeChunkHeaders, ThatNoSenderWritesBreakTheLink) {
  proto::PipeChunkReader reader;
  Bytes stream = GetParam().header;
  const Bytes good = chunk(9600, {1, 2, 3});
  stream.insert(stream.end(), good.begin(), good.end());
  size_t used = 0;
  EXPECT_EQ(reader.feed(stream, used), proto::PipeChunkReader::Result::Broken);
  EXPECT_EQ(reader.feed(good, used), proto::PipeChunkReader::Result::Broken);
  EXPECT_EQ(used, 0u);

  reader.reset();
  EXPECT_EQ(reader.feed(good, used), proto::PipeChunkReader::Result::Chunk);
  EXPECT_EQ(used, good.size());
  EXPECT_EQ(reader.baud(), 9600u);
}

INSTANTIATE_TEST_SUITE_P(Refused, PipeChunkHeaders,
                         testing::Values(BadHeader{"RateZero", {0, 0, 0, 0, 1, 0}},
                                         BadHeader{"CountZero", {0x00, 0xC2, 0x01, 0x00, 0, 0}},
                                         BadHeader{"CountAboveTheLimit",
                                                   {0x00, 0xC2, 0x01, 0x00, 0x01, 0x10}}),
                         RowName{});

TEST(PipeChunks, TheWriterRefusesWhatTheReaderWould) {
  std::array<uint8_t, proto::kPipeChunkHeaderSize> header{};
  EXPECT_FALSE(proto::writePipeChunkHeader(0, 1, header));
  EXPECT_FALSE(proto::writePipeChunkHeader(115200, 0, header));
  EXPECT_FALSE(proto::writePipeChunkHeader(115200, proto::kMaxPipeChunkBytes + 1, header));
  ASSERT_TRUE(proto::writePipeChunkHeader(115200, proto::kMaxPipeChunkBytes, header));
  EXPECT_EQ(header, (std::array<uint8_t, 6>{0x00, 0xC2, 0x01, 0x00, 0x00, 0x10}));
}

// The chunks sendPipeChunks hands over, and its result, when `send` takes only `accepted`.
struct Sent {
  std::vector<Bytes> chunks;
  bool allWent = false;
};

Sent sendAll(uint32_t baud, const Bytes& bytes, size_t accepted = SIZE_MAX) {
  Sent sent;
  sent.allWent = proto::sendPipeChunks(baud, bytes, [&](std::span<const uint8_t> c) {
    sent.chunks.emplace_back(c.begin(), c.end());
    return sent.chunks.size() <= accepted;
  });
  return sent;
}

TEST(PipeChunks, AWriteLongerThanAChunkGoesAsSeveralThatReadBackAsIt) {
  Bytes line(2 * proto::kMaxPipeChunkBytes + 3);
  std::iota(line.begin(), line.end(), uint8_t{1});
  const Sent sent = sendAll(460800, line);
  EXPECT_TRUE(sent.allWent);
  ASSERT_EQ(sent.chunks.size(), 3u);
  EXPECT_EQ(sent.chunks[0].size(), proto::kMaxPipeChunk);
  EXPECT_EQ(sent.chunks[2].size(), proto::kPipeChunkHeaderSize + 3);

  Bytes stream;
  for (const Bytes& c : sent.chunks) stream.insert(stream.end(), c.begin(), c.end());
  Bytes back;
  for (const auto& [rate, bytes] : readAll(stream, stream.size())) {
    EXPECT_EQ(rate, 460800u);
    back.insert(back.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(back, line);
}

TEST(PipeChunks, SendingStopsAtTheFirstChunkThatDoesNotGo) {
  const Bytes line(3 * proto::kMaxPipeChunkBytes, 0x5A);
  const Sent refused = sendAll(9600, line, 1);
  EXPECT_FALSE(refused.allWent);
  EXPECT_EQ(refused.chunks.size(), 2u);

  const Sent noRate = sendAll(0, line);
  EXPECT_FALSE(noRate.allWent);
  EXPECT_TRUE(noRate.chunks.empty());

  const Sent nothing = sendAll(9600, {});
  EXPECT_TRUE(nothing.allWent);
  EXPECT_TRUE(nothing.chunks.empty());
}

// What a PipeLineReader at `rxBaud` hands out for a chunk of `sent` at `txBaud`, fed in two
// pieces: nothing before the chunk is complete.
Bytes lineRead(const Bytes& sent, uint32_t txBaud, uint32_t rxBaud) {
  const Bytes stream = chunk(txBaud, sent);
  proto::PipeLineReader reader(rxBaud);
  size_t used = 0;
  EXPECT_EQ(reader.feed(std::span(stream).first(stream.size() - 1), used),
            proto::PipeLineReader::Result::NeedMore);
  EXPECT_TRUE(reader.line().empty());
  EXPECT_EQ(reader.feed(std::span(stream).last(1), used), proto::PipeLineReader::Result::Chunk);
  return Bytes(reader.line().begin(), reader.line().end());
}

TEST(PipeLine, AChunkAtTheReadersOwnRateIsTheLineAsItWasSent) {
  const Bytes sent = {0x87, 0x00, 0xFF, 0x12};
  EXPECT_EQ(lineRead(sent, 115200, 115200), sent);
  Bytes every(proto::kMaxPipeChunkBytes);
  std::iota(every.begin(), every.end(), uint8_t{0});
  EXPECT_EQ(lineRead(every, 4800, 4800), every);
}

// The most a UART can make of a chunk: a receiver far faster than the sender starts a byte at
// every falling edge of a whole chunk of 0x55.
TEST(PipeLine, HoldsAllThatAFarFasterReceiverMakesOfAWholeChunk) {
  const Bytes worst(proto::kMaxPipeChunkBytes, 0x55);
  const Bytes line = lineRead(worst, 4800, 2000000);
  EXPECT_EQ(line.size(), proto::kMaxUartExpansion * worst.size());
  EXPECT_EQ(line, received(worst, 4800, 2000000));
}

TEST(PipeLine, ABrokenLinkGivesNoLineUntilReset) {
  proto::PipeLineReader reader(9600);
  const Bytes good = chunk(9600, {1, 2, 3});
  size_t used = 0;
  ASSERT_EQ(reader.feed(good, used), proto::PipeLineReader::Result::Chunk);
  EXPECT_EQ(reader.feed(Bytes{0, 0, 0, 0, 1, 0}, used), proto::PipeLineReader::Result::Broken);
  EXPECT_TRUE(reader.line().empty());
  EXPECT_EQ(reader.feed(good, used), proto::PipeLineReader::Result::Broken);

  reader.reset();
  ASSERT_EQ(reader.feed(good, used), proto::PipeLineReader::Result::Chunk);
  EXPECT_EQ(Bytes(reader.line().begin(), reader.line().end()), (Bytes{1, 2, 3}));
}

TEST(Uart, PassesEveryByteAtItsOwnRateAndWithinAUartsTolerance) {
  Bytes every(256);
  std::iota(every.begin(), every.end(), uint8_t{0});
  for (uint32_t rate : kProbeRates) {
    EXPECT_EQ(received(every, rate, rate), every) << rate;
    // A receiver's clock 3 % off either way still reads every byte of a back-to-back stream.
    EXPECT_EQ(received(every, rate, rate / 100 * 97), every) << rate;
    EXPECT_EQ(received(every, rate, rate / 100 * 103), every) << rate;
  }
}

// Cases worked out by hand on the bit stream (start bit, data bits from the lowest, stop bit).
struct Garbled {
  const char* name;
  Bytes sent;
  uint32_t tx;
  uint32_t rx;
  Bytes expected;
};

class UartMismatch : public testing::TestWithParam<Garbled> {};

TEST_P(UartMismatch, SamplesTheLineAsAUartDoes) {
  const Garbled& c = GetParam();
  EXPECT_EQ(received(c.sent, c.tx, c.rx), c.expected);
}

// The pipe's reader at the receiver's rate hands out the same.
TEST_P(UartMismatch, ReachesThePipesReaderAsTheUartSamplesIt) {
  const Garbled& c = GetParam();
  EXPECT_EQ(lineRead(c.sent, c.tx, c.rx), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, UartMismatch,
    testing::Values(
        // Twice as fast: the start bit covers data bit 0 too; the rest reads high.
        Garbled{"FfAtTwiceTheRate", {0xFF}, 9600, 19200, {0xFE}},
        // Nine low sent bits are 18 received ones: a zero byte whose stop bit reads low (a
        // framing error), then the line rises and no edge follows.
        Garbled{"ZeroAtTwiceTheRate", {0x00}, 4800, 9600, {0x00}},
        // Half as fast: every falling edge is followed by a high bit where the receiver
        // samples its start bit, so it never starts a byte.
        Garbled{"AlternatingAtHalfTheRate", {0x55, 0x55}, 19200, 9600, {}},
        // Half as fast: bit k of the received byte is bit 2k + 3 of the sent stream, the
        // stop bit of the first byte from bit 3 on.
        Garbled{"ZeroAtHalfTheRate", {0x00, 0xFF}, 9600, 4800, {0xF8}}),
    RowName{});

// The frames the probe sends never reach a module at another of the probed rates as a frame,
// and a module's reply never reaches the tool as one: a wrong rate stays silent or garbled.
TEST(Uart, NoFrameCrossesBetweenTwoProbedRates) {
  const std::vector<proto::Frame> frames = {proto::makeHello(1), proto::makeHello(2),
                                            proto::makeCall(3, 22, 0), proto::makeCall(4, 25, 1)};
  for (uint32_t tx : kProbeRates) {
    for (uint32_t rx : kProbeRates) {
      if (tx == rx) continue;
      for (const proto::Frame& frame : frames) {
        const Bytes wire = proto_test::wireOf(frame);
        // Sent twice, with a delimiter before, as the session's copies go out.
        Bytes sent = {0x00};
        sent.insert(sent.end(), wire.begin(), wire.end());
        sent.insert(sent.end(), wire.begin(), wire.end());
        proto::Decoder decoder;
        EXPECT_TRUE(proto_test::decodeAll(decoder, received(sent, tx, rx)).empty())
            << tx << " -> " << rx;
      }
    }
  }
}

TEST(Uart, NeverWritesMoreThanItsBoundAndRefusesASmallerBuffer) {
  std::mt19937 random(7);
  Bytes sent(512);
  for (uint8_t& byte : sent) byte = static_cast<uint8_t>(random());
  Bytes worst(64, 0x55);  // five falling edges a byte
  for (const Bytes& input : {sent, worst}) {
    // A far faster receiver starts a byte at every falling edge.
    Bytes out(proto::kMaxUartExpansion * input.size() + 16, 0xEE);
    const size_t n = proto::uartReceive(input, 4800, 2000000, out);
    EXPECT_LE(n, proto::kMaxUartExpansion * input.size());
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(),
                            [](uint8_t b) { return b == 0xEE; }));
  }
  EXPECT_EQ(received(worst, 4800, 2000000).size(), proto::kMaxUartExpansion * worst.size());

  Bytes small(proto::kMaxUartExpansion * sent.size() - 1);
  EXPECT_EQ(proto::uartReceive(sent, 115200, 115200, small), 0u);
  EXPECT_EQ(proto::uartReceive(sent, 0, 115200, small), 0u);
}

}  // namespace
