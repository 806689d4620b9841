// The scripted peer's behaviours, on the bytes they send and over a real pseudo-terminal: a
// behaviour that quietly does something else would make every test built on it pass for the
// wrong reason.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/commands.h"
#include "lib/protocol/protocol.h"
#include "tests/support/raw_client.h"
#include "tests/support/scripted_peer.h"

namespace {

using namespace std::chrono_literals;
using support::Behaviour;
using support::Bytes;
using support::Exchange;
using FT = proto::FrameType;

// What one reply's bytes decode to: the frame, or nothing if they fail or never end.
std::optional<proto::Frame> decoded(const Bytes& bytes) {
  proto::Decoder decoder;
  proto::Frame frame;
  for (const uint8_t b : bytes) {
    if (decoder.feed(b, frame) == proto::Decoder::Result::Frame) return frame;
  }
  return std::nullopt;
}

// Feeds `requests` to a fresh script; the exchanges in order.
std::vector<Exchange> run(std::vector<Behaviour> behaviours,
                          const std::vector<proto::Frame>& requests) {
  support::Script script(std::move(behaviours));
  std::vector<Exchange> all;
  for (const proto::Frame& r : requests) {
    for (Exchange& e : script.take(support::wire(r))) all.push_back(std::move(e));
  }
  return all;
}

const proto::Frame kHello = proto::makeHello(1);
const proto::Frame kGear = proto::makeCall(2, DeviceFunction::GetGear, 0);
const proto::Frame kNextGear = proto::makeCall(3, DeviceFunction::GetGear, 0);

struct Case {
  const char* name;
  std::vector<Behaviour> behaviours;
  std::vector<proto::Frame> requests;
  // Per request: how many replies, and whether they decode (false: spoiled or cut).
  std::vector<size_t> replies;
  bool callRepliesDecode;
};

[[maybe_unused]] void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScriptBehaviour : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptBehaviour, RepliesAsNamedAndLeavesTheHandshakeAlone) {
  const Case& c = GetParam();
  const std::vector<Exchange> exchanges = run(c.behaviours, c.requests);
  ASSERT_EQ(exchanges.size(), c.requests.size());
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const Exchange& e = exchanges[i];
    SCOPED_TRACE("request " + std::to_string(i));
    ASSERT_EQ(e.replies.size(), c.replies[i]);
    for (const Bytes& bytes : e.replies) {
      const auto reply = decoded(bytes);
      if (!e.isCall()) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, FT::HelloReply);
        EXPECT_EQ(reply->seq, e.request.seq);
        continue;
      }
      EXPECT_EQ(reply.has_value(), c.callRepliesDecode);
      if (reply) {
        EXPECT_EQ(reply->type, FT::CallReply);
        EXPECT_EQ(reply->seq, e.request.seq);
        EXPECT_EQ(reply->code, e.request.code);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Named, ScriptBehaviour,
    ::testing::Values(
        Case{"answer", {support::answer()}, {kHello, kGear}, {1, 1}, true},
        Case{"answer_hello_only", {support::answerHello()}, {kHello, kGear}, {1, 0}, true},
        // The resend (the same frame again) is answered, a new request is eaten again.
        Case{"eat_first_reply",
             {support::answer(), support::eatFirstReply()},
             {kHello, kGear, kGear, kNextGear},
             {1, 0, 1, 0},
             true},
        Case{"answer_twice",
             {support::answer(), support::answerTwice()},
             {kHello, kGear},
             {1, 2},
             true},
        Case{"garble_one_byte",
             {support::answer(), support::garbleOneByte()},
             {kHello, kGear},
             {1, 1},
             false},
        Case{"cut", {support::answer(), support::cut()}, {kHello, kGear}, {1, 1}, false},
        Case{"flood",
             {support::answerHello(), support::flood(support::garbage())},
             {kHello, kGear},
             {1, 0},
             true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScriptBehaviour, AnswersTheModelIdAndNamesEachResend) {
  support::Answers answers;
  answers.model = "HX-TN7D9P";
  proto::Frame model;
  model.type = FT::GetModel;
  model.seq = 4;
  const auto exchanges = run({support::answer(answers)}, {model, kGear, kGear, kGear, kNextGear});
  ASSERT_EQ(exchanges.size(), 5u);
  const auto reply = decoded(exchanges[0].replies.at(0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.begin() + reply->length),
            "HX-TN7D9P");
  std::vector<int> occurrences;
  for (const Exchange& e : exchanges) occurrences.push_back(e.occurrence);
  EXPECT_EQ(occurrences, (std::vector<int>{1, 1, 2, 3, 1}));
  // A cut reply never ends, so the next frame after it does not decode as one either.
  const auto cut = run({support::answer(), support::cut()}, {kGear});
  EXPECT_EQ(cut.at(0).replies.at(0).size(), 3u);
  EXPECT_NE(cut.at(0).replies.at(0).back(), 0x00);
}

// Over the pseudo-terminal: the flood starts with the first call, each burst ends on a whole
// frame, and the line is answered again afterwards.
TEST(ScriptedPeer, ChatterBurstsEndOnAFrameAndTheHandshakeIsAnsweredAfterwards) {
  support::ScriptedPeer peer({support::answerHello(), support::chatter(100ms)});
  support::RawClient client(peer.path(), 115200);
  ASSERT_TRUE(client.ok());
  const auto hello = client.request(proto::makeHello(0));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->type, FT::HelloReply);

  client.send(kGear);
  // The burst comes faster than it can be kept: count it a chunk at a time until it stops.
  size_t total = 0;
  uint8_t last = 0xFF;
  for (Bytes chunk; !(chunk = client.receiveBytes(300ms, 1 << 16)).empty();) {
    total += chunk.size();
    last = chunk.back();
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(static_cast<int64_t>(total), peer.floodedBytes());
  EXPECT_EQ(last, 0x00) << "the burst ended inside a frame";
  EXPECT_EQ(total % support::chatterFrame().size(), 0u);
  EXPECT_EQ(peer.calls(), 1);

  const auto again = client.request(proto::makeHello(0));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->type, FT::HelloReply);
}

TEST(ScriptedPeer, EatsTheFirstReplyOverThePortAndAnswersTheResend) {
  support::ScriptedPeer peer({support::answer(), support::eatFirstReply()});
  support::RawClient client(peer.path(), 115200);
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client.exchange(kGear, 100ms));
  const auto resent = client.exchange(kGear, 1000ms);
  ASSERT_TRUE(resent);
  EXPECT_EQ(resent->seq, kGear.seq);
  EXPECT_EQ(peer.calls(), 2);
}

}  // namespace
