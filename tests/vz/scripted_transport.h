// An in-memory transport for session tests: every request the session writes is decoded and
// handed to the next behaviour of a script, which queues what the "module" sends back (bytes,
// a stall until the deadline, a lost port, bytes due at a given time). Nothing waits: a stall
// returns TimedOut at once, and bytes due later than a read's deadline make that read return
// TimedOut at once, so the tests run in microseconds and never depend on the machine's load.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/port/transport.h"
#include "lib/protocol/protocol.h"

namespace scripted {

using vz::Clock;

// What the module side has queued for the session to read, in order.
struct Stall {};  // one read returns TimedOut
struct Lose {};   // this read and every later call report the port lost
// Bytes that arrive at `at`: a read whose deadline comes sooner times out and leaves them.
struct Due {
  std::vector<uint8_t> bytes;
  Clock::time_point at;
};
using Event = std::variant<std::vector<uint8_t>, Stall, Lose, Due>;

class Line;
// What the module does with one request.
using Behaviour = std::function<void(const proto::Frame& request, Line& line)>;

// The module's side, and what the session did; outlives the transport (which the session
// owns and destroys when it closes).
class Line {
 public:
  std::deque<Behaviour> script;  // one behaviour per request, in turn; then silence
  std::deque<Event> input;

  // What the line does to the bytes of each write before the module reads them (noise that
  // eats a byte, say); called with the write's index, counted from 0.
  std::function<void(size_t write, std::vector<uint8_t>& bytes)> noise;

  std::vector<proto::Frame> requests;             // every frame the session wrote, decoded
  std::vector<Clock::time_point> writeDeadlines;  // one per write: their count is the writes
  std::vector<Clock::time_point> writeTimes;      // one per write: when it began
  Clock::time_point lastWrite{};                  // when the latest write began

  // A clock of the line's own, for exact timelines: when set, the transport reads the time
  // here and only the line moves it. A read that times out moves it to the read's deadline,
  // bytes due later move it to when they arrive; nothing else takes time. Unset, the
  // transport tells the steady clock's time.
  std::optional<Clock::time_point> clock;
  // How long each read that hands out bytes takes on the line's clock: a reader slower than
  // the sender, so that a flood already queued keeps coming after a deadline.
  Clock::duration readTakes{};
  int discardedInput = 0;
  int discardedOutput = 0;
  bool writeTimesOut = false;  // every write reports TimedOut (a stuck line)
  bool destroyed = false;      // the session destroyed the transport

  void send(const proto::Frame& frame) {
    std::vector<uint8_t> wire(proto::kMaxWireFrame);
    wire.resize(proto::encode(frame, wire));
    input.emplace_back(std::move(wire));
  }
  void sendBytes(std::vector<uint8_t> bytes) { input.emplace_back(std::move(bytes)); }
  // `frame`, arriving `after` the start of the write that carried the request.
  void sendAfter(const proto::Frame& frame, Clock::duration after) {
    std::vector<uint8_t> wire(proto::kMaxWireFrame);
    wire.resize(proto::encode(frame, wire));
    input.emplace_back(Due{std::move(wire), lastWrite + after});
  }
  void stall() { input.emplace_back(Stall{}); }
  void lose() { input.emplace_back(Lose{}); }

  // A transport on this line, opened at `baud`.
  std::unique_ptr<vz::Transport> transport(uint32_t baud);
};

class ScriptedTransport final : public vz::Transport {
 public:
  ScriptedTransport(Line& line, uint32_t baud) : line_(line), baud_(baud) {}
  ~ScriptedTransport() override { line_.destroyed = true; }

  uint32_t baud() const override { return baud_; }

  Clock::time_point now() const override { return line_.clock ? *line_.clock : Clock::now(); }

  Io write(std::span<const uint8_t> bytes, Clock::time_point deadline) override {
    const size_t index = line_.writeDeadlines.size();
    line_.writeDeadlines.push_back(deadline);
    line_.lastWrite = now();
    line_.writeTimes.push_back(line_.lastWrite);
    if (lost_) return Io::Lost;
    if (line_.writeTimesOut) return Io::TimedOut;
    std::vector<uint8_t> received(bytes.begin(), bytes.end());
    if (line_.noise) line_.noise(index, received);
    for (const uint8_t byte : received) {
      proto::Frame frame;
      if (decoder_.feed(byte, frame) != proto::Decoder::Result::Frame) continue;
      line_.requests.push_back(frame);
      if (line_.script.empty()) continue;
      const Behaviour next = std::move(line_.script.front());
      line_.script.pop_front();
      next(frame, line_);
    }
    return Io::Ok;
  }

  // Hands out queued bytes in pieces of at most into.size(), as a port would.
  Io read(std::span<uint8_t> into, size_t& got, Clock::time_point deadline) override {
    got = 0;
    if (lost_) return Io::Lost;
    if (line_.input.empty()) return waitedUntil(deadline);
    Event& next = line_.input.front();
    if (auto* due = std::get_if<Due>(&next)) {
      if (due->at > deadline) return waitedUntil(deadline);
      if (line_.clock) line_.clock = std::max(*line_.clock, due->at);
      std::vector<uint8_t> arrived = std::move(due->bytes);
      next = std::move(arrived);
    }
    if (std::holds_alternative<Stall>(next)) {
      line_.input.pop_front();
      return waitedUntil(deadline);
    }
    if (std::holds_alternative<Lose>(next)) {
      lost_ = true;
      return Io::Lost;
    }
    auto& bytes = std::get<std::vector<uint8_t>>(next);
    got = std::min(bytes.size(), into.size());
    std::copy_n(bytes.begin(), got, into.begin());
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
    if (bytes.empty()) line_.input.pop_front();
    if (got > 0 && line_.clock) *line_.clock += line_.readTakes;
    return got > 0 ? Io::Ok : read(into, got, deadline);
  }

  void discardInput() override {
    ++line_.discardedInput;
    // A queued loss is the port's state, not data: it stays.
    std::erase_if(line_.input, [](const Event& e) { return !std::holds_alternative<Lose>(e); });
  }

  void discardOutput() override { ++line_.discardedOutput; }

 private:
  // A read that timed out: on the line's clock, the wait took until the deadline.
  Io waitedUntil(Clock::time_point deadline) {
    if (line_.clock) line_.clock = std::max(*line_.clock, deadline);
    return Io::TimedOut;
  }

  Line& line_;
  uint32_t baud_;
  proto::Decoder decoder_;
  bool lost_ = false;
};

inline std::unique_ptr<vz::Transport> Line::transport(uint32_t baud) {
  return std::make_unique<ScriptedTransport>(*this, baud);
}

// ---- Named behaviours --------------------------------------------------------------------

// The reply a good module gives: the request's type answered with its seq and code.
inline proto::Frame replyTo(const proto::Frame& request, std::vector<uint8_t> payload = {}) {
  proto::Frame reply;
  reply.seq = request.seq;
  reply.code = request.code;
  switch (request.type) {
    case proto::FrameType::Hello:
      reply.type = proto::FrameType::HelloReply;
      payload = {proto::kVersion};
      break;
    case proto::FrameType::GetModel:
      reply.type = proto::FrameType::ModelReply;
      break;
    case proto::FrameType::Init:
      reply.type = proto::FrameType::InitReply;
      break;
    default:
      reply.type = proto::FrameType::CallReply;
      break;
  }
  reply.length = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), reply.payload.begin());
  return reply;
}

inline Behaviour answer(std::vector<uint8_t> payload = {}) {
  return
      [payload](const proto::Frame& request, Line& line) { line.send(replyTo(request, payload)); };
}

// The module keeps quiet until the deadline.
inline Behaviour stall() {
  return [](const proto::Frame&, Line& line) { line.stall(); };
}

// Frames that are not for this request come first (another seq, another code, another
// type), then the answer.
inline Behaviour chatterThenAnswer(std::vector<uint8_t> payload) {
  return [payload](const proto::Frame& request, Line& line) {
    proto::Frame otherSeq = replyTo(request, {0xEE});
    otherSeq.seq = static_cast<uint8_t>(request.seq + 7);
    line.send(otherSeq);
    proto::Frame otherCode = replyTo(request, {0xEE});
    otherCode.code = static_cast<uint16_t>(request.code + 1);
    line.send(otherCode);
    line.send(proto::makeError(static_cast<uint8_t>(request.seq + 1), request.code,
                               proto::ErrorCode::BadArgument));
    line.send(replyTo(request, payload));
  };
}

inline Behaviour errorReply(proto::ErrorCode code) {
  return [code](const proto::Frame& request, Line& line) {
    line.send(proto::makeError(request.seq, request.code, code));
  };
}

// The first `keep` bytes of the answer, then `after` (a stall, a loss, another frame).
inline Behaviour cutAnswer(size_t keep, std::function<void(const proto::Frame&, Line&)> after) {
  return [keep, after](const proto::Frame& request, Line& line) {
    std::vector<uint8_t> wire(proto::kMaxWireFrame);
    wire.resize(proto::encode(replyTo(request, {1, 2, 3, 4}), wire));
    wire.resize(std::min(keep, wire.size()));
    line.sendBytes(std::move(wire));
    after(request, line);
  };
}

}  // namespace scripted
