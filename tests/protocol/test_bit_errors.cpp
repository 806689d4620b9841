// Every error of 1, 2 or 3 flipped bits anywhere in the wire form of a frame (code bytes,
// data, CRC and the delimiter) must never make the decoder deliver a frame other than the one
// that was sent. The CRC alone guarantees this only for errors that stay inside the content;
// the code bytes must keep stuffing errors (a moved zero, a frame cut in two, a lost
// delimiter) from reaching it as larger errors.
#include <gtest/gtest.h>

#include <string>

#include "frame_test_support.h"

namespace {

using proto::Frame;
using proto::FrameType;
using proto_test::Bytes;
using proto_test::makeFrame;
using proto_test::wireOf;

struct Sample {
  const char* name;
  Frame frame;
};

void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.name; }

// One frame of every kind the tool and a module exchange.
const Sample kSamples[] = {
    {"CallReadNoArgument", proto::makeCall(0, static_cast<int16_t>(0xFEFF), 0)},
    {"CallFourByteArgument", proto::makeCall(255, static_cast<int16_t>(0xFEEF), INT32_MIN)},
    {"CallOneByteArgument", proto::makeCall(17, 0x0010, -1)},
    {"CallReplyOneByte", makeFrame(FrameType::CallReply, 0, 0xFEFF, {0x01})},
    {"CallReplyFourBytes", makeFrame(FrameType::CallReply, 3, 0xFEEF, {0x10, 0, 0, 0})},
    {"CallReplyEightBytes",
     makeFrame(FrameType::CallReply, 200, 0x0102, {1, 0x80, 0x7F, 0xFF, 0, 0, 0, 0x81})},
    {"Error", proto::makeError(5, 0xFEFF, proto::ErrorCode::NotSupported)},
    {"Hello", proto::makeHello(0)},
    {"HelloReply", makeFrame(FrameType::HelloReply, 0, 0, {proto::kVersion})},
    {"ModelReply",
     makeFrame(FrameType::ModelReply, 2, 0, {'H', 'X', '-', 'T', 'K', '4', 'D', '9', 'P'})},
    {"GetModel", makeFrame(FrameType::GetModel, 1, 0, {})},
    {"Init", makeFrame(FrameType::Init, 4, 0, {})},
    {"InitReply", makeFrame(FrameType::InitReply, 4, 0, {})},
};

class BitErrors : public testing::TestWithParam<Sample> {};

TEST_P(BitErrors, NoErrorOfUpToThreeBitsDeliversAnotherFrame) {
  const Frame& sent = GetParam().frame;
  const Bytes wire = wireOf(sent);
  const size_t bits = wire.size() * 8;

  Bytes damaged(wire.size() + 1);
  long patterns = 0;
  long wrong = 0;
  const auto tryFlips = [&](std::initializer_list<size_t> flips) {
    std::copy(wire.begin(), wire.end(), damaged.begin());
    damaged.back() = 0x00;  // whatever follows; ends a frame whose delimiter was hit
    for (size_t bit : flips) damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    proto::Decoder decoder;
    for (uint8_t byte : damaged) {
      Frame out;
      if (decoder.feed(byte, out) == proto::Decoder::Result::Frame && !(out == sent)) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "bits " << testing::PrintToString(std::vector<size_t>(flips))
                        << " delivered " << testing::PrintToString(out);
        }
      }
    }
    ++patterns;
  };
  for (size_t a = 0; a < bits; ++a) {
    tryFlips({a});
    for (size_t b = a + 1; b < bits; ++b) {
      tryFlips({a, b});
      for (size_t c = b + 1; c < bits; ++c) tryFlips({a, b, c});
    }
  }
  const long n = static_cast<long>(bits);
  EXPECT_EQ(patterns, n + n * (n - 1) / 2 + n * (n - 1) * (n - 2) / 6);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFrameKind, BitErrors, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<Sample>& sample) {
                           return std::string(sample.param.name);
                         });

}  // namespace
