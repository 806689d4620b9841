// The serial session (handshake, reply matching, error replies, the time-out) against an
// in-memory scripted transport: every way a module or a line can misbehave, without a port
// and without waiting.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/port/serial_errors.h"
#include "lib/protocol/protocol.h"
#include "lib/vz/serial_session.h"
#include "lib/vz/vz_string_impl.h"
#include "tests/vz/scripted_transport.h"

using namespace std::chrono_literals;
using proto::ErrorCode;
using proto::FrameType;
using scripted::Behaviour;
using scripted::Line;
using vz::SerialContext;
using vz::SerialFailure;

namespace {

// The message of the VZException* that f raised; empty when it raised nothing.
template <class Fn>
std::string failureOf(Fn&& f) {
  try {
    f();
  } catch (VZException* e) {
    ExceptionRef guard(e);
    const std::string message = vz::utf8Of(e->GetMsg());
    return message.empty() ? "(empty message)" : message;
  }
  return {};
}

std::string expected(SerialFailure failure, const SerialContext& c,
                     const std::string& detail = {}) {
  return vz::serialFailureMessage(failure, c, detail);
}

SerialContext portAt(uint32_t baud) {
  return SerialContext{"/dev/ttyTEST0", baud, {}, {}, nullptr};
}

std::vector<uint8_t> wireOf(const proto::Frame& frame) {
  std::vector<uint8_t> wire(proto::kMaxWireFrame);
  wire.resize(proto::encode(frame, wire));
  if (wire.empty()) ADD_FAILURE() << "the script built a frame that cannot be sent";
  return wire;
}

// A frame with a flipped bit: it fails its CRC.
std::vector<uint8_t> corrupted(const proto::Frame& frame) {
  std::vector<uint8_t> wire = wireOf(frame);
  wire[2] ^= 0x10;
  return wire;
}

Behaviour nothing() {
  return [](const proto::Frame&, Line&) {};
}

Behaviour send(std::function<std::vector<uint8_t>(const proto::Frame&)> bytes) {
  return [bytes](const proto::Frame& request, Line& line) { line.sendBytes(bytes(request)); };
}

Behaviour then(Behaviour first, Behaviour second) {
  return [first, second](const proto::Frame& request, Line& line) {
    first(request, line);
    second(request, line);
  };
}

Behaviour lose() {
  return [](const proto::Frame&, Line& line) { line.lose(); };
}

// ---- Handshake ---------------------------------------------------------------------------

TEST(SessionHandshake, AnswersFailuresAndTheirMessages) {
  struct Case {
    const char* name;
    uint32_t baud;
    std::vector<Behaviour> script;  // one per Hello
    SerialFailure failure;          // when `message` is not empty
    std::string detail;
    bool connects;
    size_t hellos;  // Hellos the session sent
  };
  const auto helloReply = [](uint8_t version, int seqOffset = 0) {
    return send([=](const proto::Frame& hello) {
      proto::Frame f = scripted::replyTo(hello);
      f.payload[0] = version;
      f.seq = static_cast<uint8_t>(hello.seq + seqOffset);
      return wireOf(f);
    });
  };
  const auto garbled =
      send([](const proto::Frame& hello) { return corrupted(scripted::replyTo(hello)); });
  const std::string twice34 = "2 x 34 ms";
  const std::vector<Case> cases = {
      {"answered at once", 115200, {scripted::answer()}, {}, {}, true, 1},
      {"late answer to the first Hello counts during the second",
       115200,
       {then(scripted::stall(), scripted::answer()), nothing()},
       {},
       {},
       true,
       2},
      {"one garbled answer, then a good one",
       115200,
       {garbled, scripted::answer()},
       {},
       {},
       true,
       2},
      {"answers to Hellos never sent are skipped",
       115200,
       {helloReply(proto::kVersion, 5), helloReply(proto::kVersion, 9)},
       SerialFailure::NoHandshake,
       twice34,
       false,
       2},
      {"silent at 115200", 115200, {}, SerialFailure::NoHandshake, twice34, false, 2},
      {"silent at 4800: a longer deadline",
       4800,
       {},
       SerialFailure::NoHandshake,
       "2 x 105 ms",
       false,
       2},
      {"garbled twice",
       115200,
       {garbled, garbled},
       SerialFailure::HandshakeGarbled,
       twice34,
       false,
       2},
      {"another version", 115200, {helloReply(2)}, SerialFailure::VersionMismatch, "2", false, 1},
      {"refuses our version",
       115200,
       {scripted::errorReply(ErrorCode::BadVersion)},
       SerialFailure::VersionMismatch,
       {},
       false,
       1},
      {"another error reply",
       115200,
       {scripted::errorReply(ErrorCode::MalformedRequest)},
       SerialFailure::MalformedRequest,
       {},
       false,
       1},
      {"port lost in the middle of the answer",
       115200,
       {scripted::cutAnswer(4, [](const proto::Frame&, Line& line) { line.lose(); })},
       SerialFailure::Disconnected,
       {},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    line.script.assign(c.script.begin(), c.script.end());
    vz::SerialSession session;
    const SerialContext context = portAt(c.baud);
    const std::string failure =
        failureOf([&] { session.start(line.transport(context.baud), context); });
    if (c.connects) {
      EXPECT_EQ(failure, "");
      EXPECT_TRUE(session.isOpen());
    } else {
      EXPECT_EQ(failure, expected(c.failure, context, c.detail));
      EXPECT_FALSE(session.isOpen());
      EXPECT_TRUE(line.destroyed) << "a failed handshake must close the port";
    }
    ASSERT_EQ(line.requests.size(), c.hellos);
    for (size_t i = 0; i < line.requests.size(); ++i) {
      EXPECT_EQ(line.requests[i].type, FrameType::Hello);
      EXPECT_EQ(line.requests[i].payload[0], proto::kVersion);
      if (i > 0) {
        EXPECT_NE(line.requests[i].seq, line.requests[0].seq) << "a resend needs its own seq";
      }
    }
  }
}

TEST(SessionHandshake, StaleInputBeforeTheFirstHelloIsDropped) {
  Line line;
  // A reply with the seq the first Hello will carry, left from an earlier connection.
  proto::Frame stale = proto::makeHello(1);
  stale.type = FrameType::HelloReply;
  line.send(stale);
  line.script = {nothing(), nothing()};
  vz::SerialSession session;
  const SerialContext context = portAt(115200);
  EXPECT_EQ(failureOf([&] { session.start(line.transport(context.baud), context); }),
            expected(SerialFailure::NoHandshake, context, "2 x 34 ms"));
  EXPECT_GE(line.discardedInput, 1);
}

TEST(SessionHandshake, AStuckLineFailsAfterOneAttempt) {
  Line line;
  line.writeTimesOut = true;
  vz::SerialSession session;
  const SerialContext context = portAt(115200);
  EXPECT_EQ(failureOf([&] { session.start(line.transport(context.baud), context); }),
            expected(SerialFailure::NoHandshake, context, "34 ms"));
  EXPECT_TRUE(line.destroyed);
}

// The waits are timed by the rate the transport was opened with; the context only names it
// in messages, and one built without a rate changes nothing.
TEST(SessionHandshake, ItsDeadlineComesFromTheTransportsRate) {
  struct Case {
    uint32_t transportBaud;
    uint32_t contextBaud;
    const char* detail;
  };
  for (const Case& c : {Case{115200, 0, "2 x 34 ms"}, Case{4800, 0, "2 x 105 ms"},
                        Case{4800, 115200, "2 x 105 ms"}}) {
    SCOPED_TRACE(std::to_string(c.transportBaud) + " / " + std::to_string(c.contextBaud));
    Line line;
    line.script = {nothing(), nothing()};
    vz::SerialSession session;
    const SerialContext context = portAt(c.contextBaud);
    EXPECT_EQ(failureOf([&] { session.start(line.transport(c.transportBaud), context); }),
              expected(SerialFailure::NoHandshake, context, c.detail));
  }
}

TEST(SessionHandshake, ATransportWithoutARateIsRefusedBeforeAnythingIsSent) {
  Line line;
  vz::SerialSession session;
  const SerialContext context = portAt(115200);
  EXPECT_EQ(failureOf([&] { session.start(line.transport(0), context); }),
            expected(SerialFailure::RateNotSupported, context));
  EXPECT_TRUE(line.requests.empty());
  EXPECT_TRUE(line.destroyed);
  EXPECT_FALSE(session.isOpen());
}

// ---- Calls -------------------------------------------------------------------------------

SerialContext callContext(int16_t code, int32_t argument) {
  SerialContext c = portAt(115200);
  c.code = code;
  c.argument = argument;
  return c;
}

// Hands `session` a transport on `line` and does the handshake, then forgets its requests.
void startOn(Line& line, vz::SerialSession& session) {
  line.script = {scripted::answer()};
  session.start(line.transport(115200), portAt(115200));
  session.setTimeout(500ms);
  line.requests.clear();
}

// Runs FunExec's request; returns the failure message (empty if none) and the payload.
std::string call(vz::SerialSession& session, int16_t code, int32_t argument,
                 std::vector<uint8_t>* payload = nullptr) {
  return failureOf([&] {
    const proto::Frame& reply = session.transact(proto::makeCall(0, code, argument),
                                                 FrameType::CallReply, callContext(code, argument));
    if (payload != nullptr) payload->assign(reply.data().begin(), reply.data().end());
  });
}

// A session that has done its handshake on the scripted line.
class SessionCall : public ::testing::Test {
 protected:
  void SetUp() override { startOn(line_, session_); }

  std::string call(int16_t code, int32_t argument, std::vector<uint8_t>* payload = nullptr) {
    return ::call(session_, code, argument, payload);
  }

  Line line_;  // declared first: outlives the session that owns its transport
  vz::SerialSession session_;
};

TEST(SessionCalls, RepliesAndFailuresOfOneCall) {
  constexpr int16_t kCode = 22;
  constexpr int32_t kArgument = 300;
  const SerialContext c = callContext(kCode, kArgument);
  const auto reply = [](std::vector<uint8_t> payload, int seqOffset, int codeOffset,
                        FrameType type = FrameType::CallReply) {
    return send([=](const proto::Frame& request) {
      proto::Frame f = scripted::replyTo(request, payload);
      f.type = type;
      f.seq = static_cast<uint8_t>(request.seq + seqOffset);
      f.code = static_cast<uint16_t>(request.code + codeOffset);
      return wireOf(f);
    });
  };
  const auto unknownError = send([](const proto::Frame& request) {
    const uint8_t content[] = {static_cast<uint8_t>(FrameType::Error), request.seq,
                               static_cast<uint8_t>(request.code & 0xFF),
                               static_cast<uint8_t>(request.code >> 8), 9};
    std::vector<uint8_t> wire(proto::kMaxWireFrame);
    wire.resize(proto::encodeContent(content, wire));
    return wire;
  });
  const auto cutThenSilence = scripted::cutAnswer(5, [](const proto::Frame&, Line&) {});
  const auto cutThenNextFrame = scripted::cutAnswer(5, scripted::answer({7}));

  struct Case {
    const char* name;
    Behaviour module;
    std::string failure;  // empty: the call returns `payload`
    std::vector<uint8_t> payload;
    bool staysOpen;
  };
  const std::vector<Case> cases = {
      {"answer", scripted::answer({1, 2, 3}), {}, {1, 2, 3}, true},
      {"empty answer", scripted::answer(), {}, {}, true},
      {"late reply to an earlier call first",
       then(reply({9}, -1, 0), scripted::answer({4})),
       {},
       {4},
       true},
      {"chatter for other requests, then the answer",
       scripted::chatterThenAnswer({5, 6}),
       {},
       {5, 6},
       true},
      {"our seq echoed in a frame of another type is skipped",
       then(reply({8}, 0, 0, FrameType::Call), scripted::answer({4})),
       {},
       {4},
       true},
      {"reply to another code only",
       reply({1}, 0, 1),
       expected(SerialFailure::Timeout, c, "500 ms"),
       {},
       true},
      {"reply to another seq only",
       reply({1}, 1, 0),
       expected(SerialFailure::Timeout, c, "500 ms"),
       {},
       true},
      {"stall", scripted::stall(), expected(SerialFailure::Timeout, c, "500 ms"), {}, true},
      {"cut frame, then silence",
       cutThenSilence,
       expected(SerialFailure::Timeout, c, "500 ms"),
       {},
       true},
      {"cut frame, then the next frame",
       cutThenNextFrame,
       expected(SerialFailure::Garbled, c),
       {},
       true},
      {"garbled answer",
       send([](const proto::Frame& r) { return corrupted(scripted::replyTo(r)); }),
       expected(SerialFailure::Garbled, c),
       {},
       true},
      {"error: not supported",
       scripted::errorReply(ErrorCode::NotSupported),
       expected(SerialFailure::NotSupported, c),
       {},
       true},
      {"error: bad argument",
       scripted::errorReply(ErrorCode::BadArgument),
       expected(SerialFailure::BadArgument, c),
       {},
       true},
      {"error: malformed request",
       scripted::errorReply(ErrorCode::MalformedRequest),
       expected(SerialFailure::MalformedRequest, c),
       {},
       true},
      {"error: the module could not store its settings",
       scripted::errorReply(ErrorCode::StoreFailed),
       expected(SerialFailure::StoreFailed, c),
       {},
       true},
      {"error: bad version, which no call expects",
       scripted::errorReply(ErrorCode::BadVersion),
       expected(SerialFailure::UnexpectedError, c, "3"),
       {},
       true},
      {"error: a code the protocol does not define is a garbled frame",
       unknownError,
       expected(SerialFailure::Garbled, c),
       {},
       true},
      {"port lost in the middle of the reply",
       scripted::cutAnswer(4, [](const proto::Frame&, Line& line) { line.lose(); }),
       expected(SerialFailure::Disconnected, c),
       {},
       false},
      {"port lost before the reply", lose(), expected(SerialFailure::Disconnected, c), {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Line line;
    vz::SerialSession session;
    startOn(line, session);
    line.script = {k.module};
    std::vector<uint8_t> payload{0xCC};
    EXPECT_EQ(call(session, kCode, kArgument, &payload), k.failure);
    if (k.failure.empty()) {
      EXPECT_EQ(payload, k.payload);
    }
    // What a copy of the request can mend (no reply, a damaged one) is asked for again until
    // the time-out, with the same frame; nothing else is.
    const bool mendable = k.failure == expected(SerialFailure::Timeout, c, "500 ms") ||
                          k.failure == expected(SerialFailure::Garbled, c);
    ASSERT_FALSE(line.requests.empty());
    EXPECT_EQ(line.requests.size() > 1, mendable) << line.requests.size() << " requests";
    for (const proto::Frame& sent : line.requests) {
      EXPECT_EQ(sent.seq, line.requests[0].seq);
      EXPECT_EQ(sent.code, kCode);
      EXPECT_EQ(proto::decodeArgument(sent.data()), kArgument);
    }
    EXPECT_EQ(session.isOpen(), k.staysOpen);
    EXPECT_EQ(line.destroyed, !k.staysOpen);
  }
}

// A reply that did not come, or came damaged, is asked for again with the same frame, and the
// copy's reply is the call's answer. What is left of a cut reply must not spoil it.
TEST(SessionCalls, ACopyOfTheRequestMendsALostOrDamagedReply) {
  const Behaviour garbled =
      send([](const proto::Frame& r) { return corrupted(scripted::replyTo(r, {9})); });
  const Behaviour leftoverThenReplyInPieces = [](const proto::Frame& r, Line& line) {
    line.sendBytes(corrupted(scripted::replyTo(r, {9})));
    std::vector<uint8_t> reply = wireOf(scripted::replyTo(r, {4}));
    line.sendBytes({reply.begin(), reply.begin() + 4});
    line.stall();
    line.sendBytes({reply.begin() + 4, reply.end()});
  };
  struct Case {
    const char* name;
    std::vector<Behaviour> module;  // one behaviour per copy of the request
    size_t copies;
  };
  const Case cases[] = {
      {"no reply, then one", {nothing(), scripted::answer({4})}, 2},
      {"garbled, then good", {garbled, scripted::answer({4})}, 2},
      {"cut short, then good", {scripted::cutAnswer(5, nothing()), scripted::answer({4})}, 2},
      {"silent twice, then good", {nothing(), nothing(), scripted::answer({4})}, 3},
      // The first copy's reply comes after the wait, once the second copy has gone out.
      {"a late reply to the first copy", {then(scripted::stall(), scripted::answer({4}))}, 2},
      // A bad frame too soon to be the reply cuts the wait short; the reply then on its way
      // (here in two pieces) is not dropped as a leftover when the copy goes out.
      {"a leftover bad frame, then the reply in pieces", {leftoverThenReplyInPieces}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Line line;
    vz::SerialSession session;
    startOn(line, session);
    line.script.assign(k.module.begin(), k.module.end());
    std::vector<uint8_t> payload;
    EXPECT_EQ(call(session, 22, 0, &payload), "");
    EXPECT_EQ(payload, std::vector<uint8_t>{4});
    ASSERT_EQ(line.requests.size(), k.copies);
    for (const proto::Frame& sent : line.requests) EXPECT_EQ(sent.seq, line.requests[0].seq);
    // A reply to an earlier copy that comes after the answer is not the next call's.
    if (k.copies > 1) line.send(scripted::replyTo(line.requests[0], {9}));
    line.script = {scripted::answer({5})};
    EXPECT_EQ(call(session, 22, 0, &payload), "");
    EXPECT_EQ(payload, std::vector<uint8_t>{5});
  }
}

// A body one byte longer than the longest frame is no damaged reply that a copy could mend:
// the module sent it, and would send it again. The call fails at once, with no copy; the
// longest body a frame may have is only a bad frame, which a copy does mend.
TEST(SessionCalls, ABodyLongerThanAnyFrameFailsAtOnce) {
  const auto bodyOf = [](size_t size) {
    return send([size](const proto::Frame&) {
      std::vector<uint8_t> bytes(size, 0x5A);
      bytes.push_back(0x00);
      return bytes;
    });
  };
  const SerialContext c = callContext(22, 0);
  struct Case {
    const char* name;
    size_t body;
    size_t writes;
  };
  const Case cases[] = {
      {"one byte too long", proto::kMaxWireFrame, 1},
      {"far too long", 4 * proto::kMaxWireFrame, 1},
      {"the longest a frame may be", proto::kMaxWireFrame - 1, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Line line;
    vz::SerialSession session;
    startOn(line, session);
    line.writeDeadlines.clear();
    line.script = {bodyOf(k.body), scripted::answer({4})};
    std::vector<uint8_t> payload;
    const std::string failure = call(session, 22, 0, &payload);
    EXPECT_EQ(line.writeDeadlines.size(), k.writes);
    if (k.writes == 1) {
      EXPECT_EQ(failure, expected(SerialFailure::Garbled, c));
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(payload, std::vector<uint8_t>{4});
    }
    EXPECT_TRUE(session.isOpen());
  }
}

// Noise that eats the delimiter of the first request leaves its body in the module's decoder.
// The copy's leading delimiter ends that body, so the module reads the first request and then
// the copy: one copy mends it. Without that delimiter the module reads both bodies as one
// damaged frame and only a second copy gets through.
TEST_F(SessionCall, ACopyEndsWhatANoisyLineLeftOfTheFirstRequest) {
  line_.writeDeadlines.clear();
  line_.noise = [](size_t write, std::vector<uint8_t>& bytes) {
    if (write == 0 && !bytes.empty() && bytes.back() == 0x00) bytes.pop_back();
  };
  line_.script = {scripted::answer({4})};
  std::vector<uint8_t> payload;
  EXPECT_EQ(call(22, 0, &payload), "");
  EXPECT_EQ(payload, std::vector<uint8_t>{4});
  EXPECT_EQ(line_.writeDeadlines.size(), 2u) << "the request and one copy";
  EXPECT_EQ(line_.requests.size(), 2u) << "the first request, ended by the copy, and the copy";
}

// The wait before a copy covers the longest reply the request can get at the line's rate,
// plus the margin for an adapter that holds bytes: at 4800 a full model id and its request
// take 175 ms on the wire, against 33 ms with the shortest reply. A reply that comes within that
// wait gets no copy of its request; one that comes later does, and is still the answer.
TEST(SessionCalls, ATimelyReplyGetsNoCopyAt4800) {
  constexpr uint32_t kBaud = 4800;
  // What an FTDI adapter may hold received bytes for (its default latency timer).
  constexpr auto kAdapterHold = 16ms;
  proto::Frame getModel;
  getModel.type = FrameType::GetModel;
  const std::vector<uint8_t> longestModel(proto::kMaxPayload, 'M');
  struct Case {
    const char* name;
    proto::Frame request;
    FrameType replyType;
    std::vector<uint8_t> payload;
    std::chrono::milliseconds late;  // after the wire time of the request and the reply
    size_t writes;
  };
  const Case cases[] = {
      {"a full model id, held by the adapter", getModel, FrameType::ModelReply, longestModel,
       kAdapterHold, 1},
      {"a full call reply, held by the adapter", proto::makeCall(0, 9, 0), FrameType::CallReply,
       std::vector<uint8_t>(proto::kMaxReplyPayload, 7), kAdapterHold, 1},
      {"a one-byte reply, held by the adapter",
       proto::makeCall(0, 22, 0),
       FrameType::CallReply,
       {5},
       kAdapterHold,
       1},
      {"a full model id 60 ms after its wire time", getModel, FrameType::ModelReply, longestModel,
       60ms, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Line line;
    line.script = {scripted::answer()};
    vz::SerialSession session;
    SerialContext c = portAt(kBaud);
    session.start(line.transport(kBaud), c);
    session.setTimeout(500ms);
    line.writeDeadlines.clear();
    const std::vector<uint8_t> payload = k.payload;
    const auto late = k.late;
    line.script = {[payload, late](const proto::Frame& request, Line& l) {
      const proto::Frame reply = scripted::replyTo(request, payload);
      const size_t bytes = wireOf(request).size() + wireOf(reply).size();
      l.sendAfter(reply, std::chrono::nanoseconds(proto::wireTimeNanos(bytes, kBaud)) + late);
    }};
    c.request = "request";
    std::vector<uint8_t> got;
    EXPECT_EQ(failureOf([&] {
                const proto::Frame& reply = session.transact(k.request, k.replyType, c);
                got.assign(reply.data().begin(), reply.data().end());
              }),
              "");
    EXPECT_EQ(got, k.payload);
    EXPECT_EQ(line.writeDeadlines.size(), k.writes);
  }
}

// The module's answer `late` after the wire time of the request and the reply, as behind a
// USB adapter that holds small replies.
Behaviour lateAnswer(std::chrono::milliseconds late, uint32_t baud) {
  return [late, baud](const proto::Frame& request, Line& line) {
    const proto::Frame reply = scripted::replyTo(request, {4});
    const size_t bytes = wireOf(request).size() + wireOf(reply).size();
    line.sendAfter(reply, std::chrono::nanoseconds(proto::wireTimeNanos(bytes, baud)) + late);
  };
}

// The wait before a copy learns the link's delay per connection: a slow but lossless adapter
// gets no copies, a reply lost on any link is still asked for again soon. On the line's own
// clock, so that the timeline is exact.
TEST(SessionCalls, TheWaitBeforeACopyLearnsTheLinksDelay) {
  constexpr uint32_t kBaud = 115200;
  constexpr int kCalls = 8;
  constexpr int kNone = -1;
  struct Case {
    const char* name;
    std::chrono::milliseconds helloLate;
    std::chrono::milliseconds callsLate;
    int lost;                          // the call whose first reply is lost, or kNone
    std::vector<size_t> copies;        // per call
    std::chrono::milliseconds copyBy;  // the lost reply's copy goes out this soon at the latest
  };
  const std::vector<size_t> none(kCalls, 0);
  const Case cases[] = {
      {"a quick line", 0ms, 0ms, kNone, none, {}},
      {"an adapter holding replies 16 ms", 16ms, 16ms, kNone, none, {}},
      {"an adapter holding replies 32 ms", 32ms, 32ms, kNone, none, {}},
      // FTDI's 16 ms latency timer on Windows' 15.6 ms timer tick, and a busy machine.
      {"an adapter holding replies 40 ms", 40ms, 40ms, kNone, none, {}},
      // The handshake's deadline ends before the first reply: it answers the first Hello
      // during the second attempt, and is timed from the first.
      {"replies 60 ms late from the start", 60ms, 60ms, kNone, none, {}},
      // Nothing to learn from the handshake: the first call's copy goes out before its reply
      // comes, the next call waits twice as long and its reply is timed.
      {"calls slower than the handshake", 0ms, 60ms, kNone, {1, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"a reply lost on a quick line", 0ms, 0ms, 2, {0, 0, 1, 0, 0, 0, 0, 0}, 36ms},
      {"a reply lost behind an adapter holding 32 ms",
       32ms,
       32ms,
       4,
       {0, 0, 0, 0, 1, 0, 0, 0},
       100ms},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Line line;
    line.clock = vz::Clock::now();
    line.script = {lateAnswer(k.helloLate, kBaud), lateAnswer(k.helloLate, kBaud)};
    vz::SerialSession session;
    session.setTimeout(500ms);
    session.start(line.transport(kBaud), portAt(kBaud));
    for (int i = 0; i < kCalls; ++i) {
      SCOPED_TRACE("call " + std::to_string(i));
      line.script.clear();
      if (i == k.lost) line.script.push_back(nothing());
      for (int copy = 0; copy < 4; ++copy) line.script.push_back(lateAnswer(k.callsLate, kBaud));
      const size_t writesBefore = line.writeTimes.size();
      EXPECT_EQ(call(session, 22, 0), "");
      const size_t writes = line.writeTimes.size() - writesBefore;
      EXPECT_EQ(writes - 1, k.copies[static_cast<size_t>(i)]);
      if (i == k.lost && writes > 1) {
        const auto copyAfter = line.writeTimes[writesBefore + 1] - line.writeTimes[writesBefore];
        EXPECT_LE(copyAfter, k.copyBy);
        // Not before a reply of the link's own delay could have come.
        EXPECT_GT(copyAfter, k.callsLate);
      }
    }
  }
}

// A copy goes out only while a reply to it can still come before the call's deadline: one sent
// in the last stretch would only reach the module after the call had given up, and its reply
// would meet the next call. On the line's own clock, over a range of time-outs that end at
// every point of the copies' timeline, at a slow and a quick rate.
TEST(SessionCalls, NoCopyGoesOutWhenItsReplyCouldNotComeInTime) {
  size_t copies = 0;
  for (const uint32_t baud : {4800u, 115200u}) {
    for (int timeout = 20; timeout <= 400; ++timeout) {
      SCOPED_TRACE(std::to_string(baud) + " baud, time-out " + std::to_string(timeout) + " ms");
      Line line;
      line.clock = vz::Clock::now();
      line.script = {scripted::answer()};
      vz::SerialSession session;
      session.start(line.transport(baud), portAt(baud));
      session.setTimeout(std::chrono::milliseconds(timeout));
      line.script.clear();  // the module is silent from here
      line.requests.clear();
      const size_t first = line.writeTimes.size();
      EXPECT_NE(call(session, 22, 0), "");
      ASSERT_FALSE(line.requests.empty());
      const proto::Frame& request = line.requests.front();
      const auto soonestReply = std::chrono::nanoseconds(proto::wireTimeNanos(
          wireOf(request).size() + wireOf(scripted::replyTo(request)).size(), baud));
      for (size_t i = first + 1; i < line.writeTimes.size(); ++i) {
        EXPECT_GE(line.writeDeadlines[i] - line.writeTimes[i], soonestReply) << "copy " << i;
        ++copies;
      }
    }
  }
  EXPECT_GT(copies, 0u) << "no copy went out at all";
}

// After a failed call the session goes on: what the failed call left on the line (its late
// reply) never answers the next one.
TEST_F(SessionCall, AFailedCallLeavesNothingForTheNext) {
  line_.script = {scripted::stall()};
  EXPECT_NE(call(22, 0), "");
  // The module answers the timed-out call late, with the seq and code the next call will use
  // (a module that lost count), before the next call goes out.
  proto::Frame late = scripted::replyTo(line_.requests.back(), {0xEE});
  late.seq = static_cast<uint8_t>(late.seq + 1);
  line_.send(late);
  line_.script = {scripted::answer({1})};
  std::vector<uint8_t> payload;
  EXPECT_EQ(call(22, 0, &payload), "");
  EXPECT_EQ(payload, std::vector<uint8_t>{1});
  EXPECT_NE(line_.requests.front().seq, line_.requests.back().seq);
}

TEST_F(SessionCall, ARequestThatCannotBeSentIsDroppedFromTheLine) {
  line_.writeTimesOut = true;
  EXPECT_EQ(call(22, 0), expected(SerialFailure::WriteTimeout, callContext(22, 0), "500 ms"));
  EXPECT_EQ(line_.discardedOutput, 1) << "the unsent request must not reach the module later";
  EXPECT_TRUE(session_.isOpen());
  line_.writeTimesOut = false;
  line_.script = {scripted::answer({3})};
  EXPECT_EQ(call(22, 0), "");
}

TEST_F(SessionCall, TheTimeOutIsTheDeadlineOfEachCall) {
  struct Case {
    std::chrono::milliseconds set;
    std::chrono::milliseconds used;
  };
  for (const Case c : {Case{250ms, 250ms}, Case{0ms, 1ms}, Case{-5ms, 1ms}}) {
    SCOPED_TRACE(c.set.count());
    session_.setTimeout(c.set);
    line_.script = {scripted::stall()};
    line_.writeDeadlines.clear();
    const auto before = vz::Clock::now();
    EXPECT_EQ(call(22, 0), expected(SerialFailure::Timeout, callContext(22, 0),
                                    std::to_string(c.used.count()) + " ms"));
    const auto after = vz::Clock::now();
    ASSERT_FALSE(line_.writeDeadlines.empty());
    // The call started between the two readings of the clock, however slow the machine.
    for (const vz::Clock::time_point deadline : line_.writeDeadlines) {  // copies included
      EXPECT_GE(deadline - before, c.used);
      EXPECT_LE(deadline - after, c.used);
    }
  }
}

TEST_F(SessionCall, RequestsWithoutACodeGetTheirOwnReplyType) {
  SerialContext c = portAt(115200);
  c.request = "model id request";
  proto::Frame getModel;
  getModel.type = FrameType::GetModel;
  // An InitReply with the same seq and code 0 is not the model id.
  line_.script = {then(send([](const proto::Frame& r) {
                         proto::Frame f = scripted::replyTo(r);
                         f.type = FrameType::InitReply;
                         return wireOf(f);
                       }),
                       scripted::answer({'H', 'X'}))};
  const std::string failure = failureOf([&] {
    const proto::Frame& reply = session_.transact(getModel, FrameType::ModelReply, c);
    EXPECT_EQ(std::string(reply.data().begin(), reply.data().end()), "HX");
  });
  EXPECT_EQ(failure, "");
  line_.script = {scripted::stall()};
  EXPECT_EQ(failureOf([&] { session_.transact(getModel, FrameType::ModelReply, c); }),
            expected(SerialFailure::Timeout, c, "500 ms"));
}

TEST_F(SessionCall, AClosedOrLostSessionIsNotOpen) {
  const SerialContext c = callContext(22, 0);
  line_.script = {lose()};
  EXPECT_EQ(call(22, 0), expected(SerialFailure::Disconnected, c));
  EXPECT_EQ(call(22, 0), expected(SerialFailure::NotOpen, c));
  EXPECT_NO_THROW(session_.close());

  vz::SerialSession never;
  EXPECT_EQ(failureOf([&] { never.transact(proto::makeCall(0, 22, 0), FrameType::CallReply, c); }),
            expected(SerialFailure::NotOpen, c));
}

}  // namespace

// A module that keeps sending (frames that answer nothing, or bytes that never make a frame)
// faster than the session reads holds no call past its deadline: the flood is all there at
// once and each read takes 100 us, so a session that reads on after the deadline ends when
// the whole flood is read, two seconds later.
TEST(SessionFlood, AFloodedLineEndsEachWaitAtItsDeadline) {
  using namespace std::chrono_literals;
  constexpr uint32_t kBaud = 115200;
  constexpr int kFloodItems = 20000;
  const auto flood = [](std::function<std::vector<uint8_t>(const proto::Frame&)> item) {
    return [item](const proto::Frame& request, Line& line) {
      for (int i = 0; i < kFloodItems; ++i) line.sendBytes(item(request));
    };
  };
  const auto foreignReply = [](const proto::Frame& request) {
    proto::Frame other = scripted::replyTo(request);
    other.seq = static_cast<uint8_t>(request.seq + 100);
    return wireOf(other);
  };
  const auto zeros = [](const proto::Frame&) { return std::vector<uint8_t>(16, 0x00); };
  struct Row {
    const char* name;
    std::function<std::vector<uint8_t>(const proto::Frame&)> item;
  };
  for (const Row& row : {Row{"replies to other requests", foreignReply}, Row{"bytes", zeros}}) {
    SCOPED_TRACE(row.name);
    {  // the handshake: each attempt ends at its own deadline
      Line line;
      line.clock = vz::Clock::now();
      line.readTakes = 100us;
      const vz::Clock::time_point start = *line.clock;
      line.script = {flood(row.item), flood(row.item)};
      vz::SerialSession session;
      const SerialContext context = portAt(kBaud);
      EXPECT_NE(failureOf([&] { session.start(line.transport(kBaud), context); }), "");
      EXPECT_LE(*line.clock - start, 2 * 34ms + 2ms);
    }
    {  // a call: its time-out is the deadline
      Line line;
      line.clock = vz::Clock::now();
      line.script = {scripted::answer()};
      vz::SerialSession session;
      session.start(line.transport(kBaud), portAt(kBaud));
      session.setTimeout(500ms);
      line.readTakes = 100us;
      line.script = {flood(row.item), flood(row.item), flood(row.item)};
      const vz::Clock::time_point start = *line.clock;
      EXPECT_NE(call(session, 22, 0), "");
      EXPECT_LE(*line.clock - start, 500ms + 2ms);
    }
  }
}
