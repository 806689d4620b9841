// A module played by a script of named behaviours, for what the simulator does not do on
// purpose: replies for other requests, a cut or garbled reply, a first reply that never comes,
// a reply sent twice, a line that floods or stalls.
//
// A script is a list of behaviours applied in order to each request: the first ones decide
// the replies (answer(), or a test's own lambda), the later ones change them (eatFirstReply(),
// garbleOneByte(), ...). Behaviours are plain functions of an Exchange, so a test combines the
// named ones with its own:
//
//   support::ScriptedPeer peer({support::answer(), support::eatFirstReply()});
//   device.Connect(peer.path(), 115200);   // the first Call of each request is never answered
//
// Script is the byte-level part without a port (bytes in, replies out), for an in-memory
// transport; ScriptedPeer serves a Script on the master side of a PtyPair from its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/protocol/protocol.h"
#include "tests/support/pty_pair.h"

namespace support {

using Bytes = std::vector<uint8_t>;

// The wire form of `frame`; empty if the protocol refuses to encode it.
Bytes wire(const proto::Frame& frame);
// A frame with `payload` (at most proto::kMaxPayload bytes).
proto::Frame frame(proto::FrameType type, uint8_t seq, uint16_t code, std::vector<uint8_t> payload);

// One request as the peer received it, and what it sends in answer.
struct Exchange {
  proto::Frame request;
  // 1 for a new request, 2 when the same frame (type, sequence number, code, payload) comes
  // again right after it (a resend), and so on.
  int occurrence = 1;
  // Wire bytes written in order, one write each.
  std::vector<Bytes> replies;
  // Set by flood(): from this request on the peer sends floodUnit over and over (for
  // floodFor, or without end when it is zero) and answers nothing meanwhile.
  Bytes floodUnit;
  std::chrono::milliseconds floodFor{0};

  // Anything but the handshake: the behaviours that spoil replies leave the Hello alone, so
  // that the connection itself goes through.
  bool isCall() const { return request.type != proto::FrameType::Hello; }
  void reply(const proto::Frame& answer) { replies.push_back(wire(answer)); }
};

using Behaviour = std::function<void(Exchange&)>;

// What answer() replies.
struct Answers {
  std::string model = "HX-TK4D9P";
  // Zero bytes in each CallReply: a status word of 0, channels and values of 0.
  uint8_t callReplyBytes = 8;
};

// The handshake (with this protocol's version), the model id, Init, and every Call.
Behaviour answer(Answers answers = {});
// Only the handshake; every other request goes unanswered.
Behaviour answerHello();
// From the first request after the handshake on, `unit` over and over instead of replies;
// with a `burst`, each request after the handshake starts a flood of that length instead of
// one without end.
Behaviour flood(Bytes unit, std::chrono::milliseconds burst = std::chrono::milliseconds::zero());
// Bursts of valid frames meant for someone else (status replies with sequence number 0xEE,
// which no request of a short test carries), each `burst` long.
Behaviour chatter(std::chrono::milliseconds burst);
// Each reply to a call ends after its first `keep` bytes: no delimiter, the frame never ends.
Behaviour cut(size_t keep = 3);
// Each reply to a call has one bit flipped in its byte `at` (clamped to the frame's last byte
// before the delimiter): the CRC no longer matches.
Behaviour garbleOneByte(size_t at = 2);
// The replies to the first occurrence of each call are never sent; a resend is answered.
Behaviour eatFirstReply();
// Each reply to a call is sent twice.
Behaviour answerTwice();

// Bytes without a frame delimiter.
Bytes garbage();
// One status reply with sequence number 0xEE.
Bytes chatterFrame();

// Decodes the bytes a peer receives and runs the behaviours over each whole request.
class Script {
 public:
  explicit Script(std::vector<Behaviour> behaviours);

  // The exchanges of the requests completed by `bytes`, in order.
  std::vector<Exchange> take(std::span<const uint8_t> bytes);

  int64_t requests() const { return requests_; }
  int64_t calls() const { return calls_; }
  // Calls without the copies that came again right after them (Exchange::occurrence 1).
  int64_t distinctCalls() const { return distinctCalls_; }

 private:
  std::vector<Behaviour> behaviours_;
  proto::Decoder decoder_;
  proto::Frame last_;
  int occurrence_ = 0;
  int64_t requests_ = 0;
  int64_t calls_ = 0;
  int64_t distinctCalls_ = 0;
};

// A Script served on a pseudo-terminal from a thread of its own, until it is destroyed.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Behaviour> behaviours);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The port the code under test opens.
  const std::string& path() const { return pty_.path(); }
  // Stops or restarts the line from the port to the peer: requests wait in the line.
  void stall(bool stalled) { pty_.stallSlaveOutput(stalled); }

  // Requests received so far, how many of them were Call frames, and how many of those were
  // not a copy of the one before. How many copies a client sends depends on how soon the
  // peer's thread gets to answer, so on a loaded machine calls() is only a lower bound of
  // what a test may expect; distinctCalls() does not depend on timing.
  int64_t requests() const { return requests_.load(); }
  int64_t calls() const { return calls_.load(); }
  int64_t distinctCalls() const { return distinctCalls_.load(); }
  int64_t floodedBytes() const { return flooded_.load(); }

 private:
  void serve();
  bool writeAll(const Bytes& bytes);

  PtyPair pty_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> requests_{0};
  std::atomic<int64_t> calls_{0};
  std::atomic<int64_t> distinctCalls_{0};
  std::atomic<int64_t> flooded_{0};
  std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace support
