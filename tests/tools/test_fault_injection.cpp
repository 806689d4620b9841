// The simulator's fault injection on its own: what each hostile mode makes of a reply, and
// the seeded noise and drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "device/commands.h"
#include "lib/protocol/protocol.h"
#include "tools/sim/fault_injection.h"

namespace {

using Bytes = std::vector<uint8_t>;
using proto::Frame;
using proto::FrameType;
using sim::Hostile;
namespace F = DeviceFunction;

// Encodes into a buffer of the largest wire size and returns only the bytes used, so that tests
// can compare sizes and contents directly.
Bytes wireOf(const Frame& frame) {
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  const size_t size = proto::encode(frame, wire);
  return {wire.begin(), wire.begin() + static_cast<ptrdiff_t>(size)};
}

// Every frame a receiver gets out of `bytes`, and whether it dropped anything as too long.
struct Received {
  std::vector<Frame> frames;
  int bad = 0;
  int overflows = 0;
};
// Feeds one decoder from start to end, as a receiver on the line would. Bytes that stop in the
// middle of a frame end on NeedMore and leave no trace in the result, so an unfinished reply shows
// up as no frame and no error.
Received receive(const Bytes& bytes) {
  Received received;
  proto::Decoder decoder;
  Frame frame;
  for (uint8_t byte : bytes) {
    switch (decoder.feed(byte, frame)) {
      case proto::Decoder::Result::Frame:
        received.frames.push_back(frame);
        break;
      case proto::Decoder::Result::Bad:
        ++received.bad;
        break;
      case proto::Decoder::Result::Overflow:
        ++received.overflows;
        break;
      case proto::Decoder::Result::NeedMore:
        break;
    }
  }
  return received;
}

// The payload must fit the frame's fixed array, since the copy does not check. Function codes are
// signed in the device interface and unsigned in the frame; the cast keeps their bits.
Frame callReply(uint8_t seq, int16_t code, std::vector<uint8_t> payload) {
  Frame frame;
  frame.type = FrameType::CallReply;
  frame.seq = seq;
  frame.code = static_cast<uint16_t>(code);
  frame.length = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), frame.payload.begin());
  return frame;
}

Frame modelReply(uint8_t seq, const std::string& model) {
  Frame frame;
  frame.type = FrameType::ModelReply;
  frame.seq = seq;
  frame.length = static_cast<uint8_t>(model.size());
  std::copy(model.begin(), model.end(), frame.payload.begin());
  return frame;
}

// Starts from a hello request and changes the type alone, so the other fields are whatever
// makeHello() set.
Frame helloReply(uint8_t seq) {
  Frame frame = proto::makeHello(seq);
  frame.type = FrameType::HelloReply;
  return frame;
}

// Takes the frame by value, so the original stays usable as the unbent reply in the same table
// row.
Frame withSeq(Frame frame, uint8_t seq) {
  frame.seq = seq;
  return frame;
}
Frame withCode(Frame frame, uint16_t code) {
  frame.code = code;
  return frame;
}

// Compares the payload only up to the length, because what lies behind it in the array is not part
// of the message. The lengths are compared first, so a.length holds for both frames by the time
// the payloads are read.
bool sameFrame(const Frame& a, const Frame& b) {
  return a.type == b.type && a.seq == b.seq && a.code == b.code && a.length == b.length &&
         std::equal(a.payload.begin(), a.payload.begin() + a.length, b.payload.begin());
}

// The modes that send one well-formed frame, changed in one field or not at all.
TEST(HostileModes, BendOneFieldOfTheRepliesTheyAreAbout) {
  const Frame channels = callReply(7, F::GetInputChannels, {1, 2, 3, 4, 5, 6, 7, 8});
  const Frame error =
      proto::makeError(9, static_cast<uint16_t>(F::GetCh1Max), proto::ErrorCode::NotSupported);
  const Frame model = modelReply(3, "HX-TK4D9P");
  // A wrong sequence number is the right one plus 128, modulo 256: 7 becomes 135, 1 becomes 129,
  // and 200 becomes 328 - 256 = 72. A wrong code has bit 0x0100 toggled, so its low byte still
  // matches the request. Rows where reply and expected are the same pin down which replies a mode
  // must leave alone.
  const struct {
    const char* name;
    Hostile mode;
    Frame reply;
    Frame expected;
  } cases[] = {
      {"none leaves a call reply", Hostile::None, channels, channels},
      {"none leaves a model reply", Hostile::None, model, model},
      {"wrong-seq on a call reply", Hostile::WrongSeq, channels, withSeq(channels, 135)},
      {"wrong-seq wraps around", Hostile::WrongSeq, withSeq(model, 200), withSeq(model, 72)},
      {"wrong-seq on the handshake", Hostile::WrongSeq, helloReply(1), withSeq(helloReply(1), 129)},
      {"wrong-code on a call reply", Hostile::WrongCode, channels,
       withCode(channels, static_cast<uint16_t>(F::GetInputChannels ^ 0x0100))},
      {"wrong-code on an error", Hostile::WrongCode, error,
       withCode(error, static_cast<uint16_t>(F::GetCh1Max ^ 0x0100))},
      {"wrong-code spares the handshake", Hostile::WrongCode, helloReply(1), helloReply(1)},
      {"wrong-code spares the model id", Hostile::WrongCode, model, model},
      {"bad-utf8 spares a call reply", Hostile::BadUtf8, channels, channels},
      {"huge-model spares a call reply", Hostile::HugeModel, channels, channels},
      {"flood leaves the reply itself alone", Hostile::Flood, channels, channels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Received received = receive(sim::hostileWireBytes(c.reply, c.mode));
    // Stops here on any other count, because the next line reads the first frame.
    ASSERT_EQ(received.frames.size(), 1u);
    EXPECT_TRUE(sameFrame(received.frames[0], c.expected));
  }
}

TEST(HostileModes, BadUtf8SendsAModelIdThatIsNotUtf8) {
  const Received received =
      receive(sim::hostileWireBytes(modelReply(4, "HX-TK4D9P"), Hostile::BadUtf8));
  ASSERT_EQ(received.frames.size(), 1u);
  const Frame& frame = received.frames[0];
  EXPECT_EQ(frame.type, FrameType::ModelReply);
  EXPECT_EQ(frame.seq, 4);
  const Bytes id(frame.payload.begin(), frame.payload.begin() + frame.length);
  // The text breaks UTF-8 in three ways after a good start: 0x80 is a continuation byte with no
  // lead, 0xC3 is a lead byte followed by 0x28 instead of a continuation, and 0xFF and 0xFE occur
  // nowhere in UTF-8. The frame around it decodes normally, so only a check of the text itself can
  // notice.
  EXPECT_EQ(id, (Bytes{'H', 'X', '-', 0x80, 0xC3, 0x28, 0xFF, 0xFE}));
}

// The modes whose bytes no receiver can take for a frame.
TEST(HostileModes, HalfAndOversizedRepliesNeverDecode) {
  const Frame reply = callReply(5, F::GetOutputChannels, {9, 8, 7, 6, 5, 4, 3, 2});
  const Bytes whole = wireOf(reply);

  const Bytes half = sim::hostileWireBytes(reply, Hostile::HalfReply);
  EXPECT_EQ(half, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2)));
  EXPECT_EQ(std::count(half.begin(), half.end(), 0), 0) << "no delimiter";

  const Bytes oversized = sim::hostileWireBytes(reply, Hostile::Oversized);
  EXPECT_GT(oversized.size(), proto::kMaxWireFrame);
  // The single zero is the last byte, so the receiver sees one frame that is too long and not
  // several short ones. The overflow is then expected once for the whole frame, not once for each
  // surplus byte.
  EXPECT_EQ(std::count(oversized.begin(), oversized.end(), 0), 1);
  EXPECT_EQ(oversized.back(), 0);
  const Received received = receive(oversized);
  EXPECT_TRUE(received.frames.empty());
  EXPECT_EQ(received.overflows, 1);
}

// The huge model id is stuffed as every frame is, so that it differs from a good reply in its
// length alone: a receiver drops it as too long, not for its stuffing.
TEST(HostileModes, HugeModelIsAProperlyStuffedFrameThatIsTooLong) {
  const Bytes huge = sim::hostileWireBytes(modelReply(6, "HX-TK4D9P"), Hostile::HugeModel);
  EXPECT_GT(huge.size(), sim::kHugeModelBytes);
  EXPECT_EQ(std::count(huge.begin(), huge.end(), 0), 1);
  EXPECT_EQ(huge.back(), 0);
  const Received received = receive(huge);
  EXPECT_TRUE(received.frames.empty());
  EXPECT_EQ(received.bad, 0);
  EXPECT_EQ(received.overflows, 1);

  // Stuffing depends only on the bytes before, so the huge reply starts with the same blocks
  // as a good model reply of as many 'M's as fill four full blocks. The header (type, seq and
  // the code's two zeros) takes four bytes on the wire, each full block one more than it holds.
  constexpr size_t kBlocks = 4;
  const Bytes good = wireOf(modelReply(6, std::string(kBlocks * proto::kMaxBlockData, 'M')));
  const size_t prefix = 4 + kBlocks * (proto::kMaxBlockData + 1);
  // Keeps the range compared below inside the good reply, which goes on after the full blocks. The
  // comparison ends there because the two replies differ in what follows.
  ASSERT_GT(good.size(), prefix);
  EXPECT_EQ(Bytes(huge.begin(), huge.begin() + static_cast<ptrdiff_t>(prefix)),
            Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(prefix)));
}

// Numbers the replies by seq, so that they differ from one another. A dropped reply stays in the
// list as nullopt, so comparing two lists also compares which replies were dropped. The injector
// comes by reference and moves on through its random sequence, so a repeatable run needs a fresh
// one.
std::vector<std::optional<Bytes>> injectInto(sim::FaultInjector& faults, int replies) {
  std::vector<std::optional<Bytes>> sent;
  for (int i = 0; i < replies; ++i) {
    sent.push_back(faults.wireBytes(callReply(static_cast<uint8_t>(i), F::GetGear, {1})));
  }
  return sent;
}

TEST(FaultInjector, TheSameSeedGivesTheSameFaultsAndAnotherSeedOthers) {
  // The numbers are the chance of noise for each byte, the chance of a drop for each reply, and
  // the seed.
  sim::FaultInjector first(Hostile::None, 0.05, 0.2, 42);
  sim::FaultInjector again(Hostile::None, 0.05, 0.2, 42);
  sim::FaultInjector other(Hostile::None, 0.05, 0.2, 43);
  const auto sent = injectInto(first, 200);
  EXPECT_EQ(sent, injectInto(again, 200));
  EXPECT_NE(sent, injectInto(other, 200));
}

TEST(FaultInjector, DropsAndFlipsAtTheGivenRates) {
  constexpr int kReplies = 2000;
  const Frame reply = callReply(1, F::GetGear, {1});
  const Bytes clean = wireOf(reply);

  // The extreme rates leave nothing to chance: 0 must never act and 1 must always act, whatever
  // the seed.
  sim::FaultInjector none(Hostile::None, 0, 0, 1);
  sim::FaultInjector dropAll(Hostile::None, 0, 1, 1);
  sim::FaultInjector flipAll(Hostile::None, 1, 0, 1);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(none.wireBytes(reply), clean);
    EXPECT_EQ(dropAll.wireBytes(reply), std::nullopt);
    const std::optional<Bytes> flipped = flipAll.wireBytes(reply);
    ASSERT_TRUE(flipped);
    ASSERT_EQ(flipped->size(), clean.size());
    for (size_t k = 0; k < clean.size(); ++k) {
      // The exclusive or leaves a 1 for each bit that differs, so a count of 1 means noise flips
      // exactly one bit in a byte it hits. The closing delimiter is not spared.
      EXPECT_EQ(std::popcount(static_cast<unsigned>((*flipped)[k] ^ clean[k])), 1) << k;
    }
  }

  sim::FaultInjector some(Hostile::None, 0.1, 0.25, 7);
  int dropped = 0;
  size_t bytes = 0;
  size_t flippedBytes = 0;
  for (int i = 0; i < kReplies; ++i) {
    const std::optional<Bytes> sent = some.wireBytes(reply);
    if (!sent) {
      ++dropped;
      // A dropped reply has no bytes, so it counts towards the drop rate only and the noise rate
      // is taken over the bytes really sent.
      continue;
    }
    bytes += sent->size();
    for (size_t k = 0; k < clean.size(); ++k) flippedBytes += (*sent)[k] != clean[k] ? 1 : 0;
  }
  // With 2000 replies at 0.25, about 500 drops are expected, and 400 to 600 pass. The standard
  // deviation is near 19, so the margin is wide, and the fixed seed makes repeated runs agree.
  EXPECT_NEAR(dropped, kReplies / 4, kReplies / 20);
  EXPECT_NEAR(static_cast<double>(flippedBytes) / static_cast<double>(bytes), 0.1, 0.02);
}

// Noise falls on the bytes the hostile mode made, not on the clean reply.
TEST(FaultInjector, BendsFirstThenAddsNoise) {
  const Frame reply = callReply(3, F::GetGear, {1});
  // Noise on all bytes and no drops, so a reply must come out.
  sim::FaultInjector faults(Hostile::HalfReply, 1, 0, 5);
  const std::optional<Bytes> sent = faults.wireBytes(reply);
  ASSERT_TRUE(sent);
  // Noise changes bits but not the length, so half the clean size shows that the cut was made and
  // survived the noise.
  EXPECT_EQ(sent->size(), wireOf(reply).size() / 2);
}

}  // namespace
