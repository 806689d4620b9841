// One conversation with a module over an open transport: the handshake, sequence numbers,
// matching each reply to its request, error replies and the time-out. Internal to lib/vz.
//
// Knows no platform: VZSerialDevice opens the port (openTransport) and hands the
// transport over; tests hand over a scripted one. Every failure is raised as the
// VZException* of raiseSerialFailure, with the context the caller gives.
//
// Thread rule: one thread uses a session at a time. Calls block up to their deadline.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "lib/port/serial_errors.h"
#include "lib/port/transport.h"
#include "lib/protocol/protocol.h"
#include "lib/vz/resend_timer.h"

namespace vz {

class SerialSession {
 public:
  // Until setTimeout says otherwise.
  static constexpr std::chrono::milliseconds kDefaultTimeout{1000};

  SerialSession() = default;
  SerialSession(const SerialSession&) = delete;
  SerialSession& operator=(const SerialSession&) = delete;
  ~SerialSession() = default;

  // The deadline of every later request's reply; below 1 ms is taken as 1 ms.
  void setTimeout(std::chrono::milliseconds timeout);

  // Takes `transport` (open on context.port) and checks that a module answers there. Every
  // wait of the session is timed by the transport's baud(); `context` only names the port
  // and the rate in messages. Blocks up to the short handshake deadline (twice). On failure it
  // raises and the session is closed (the transport destroyed).
  void start(std::unique_ptr<Transport> transport, const SerialContext& context);

  // Sends `request` with the next seq and returns the reply of `replyType` with the request's
  // seq and code; frames for other requests are skipped. A reply that does not come soon or
  // fails its checks is asked for again with the same frame (the module carries a copy out
  // only once); the time-out bounds the whole call. Raises at once on a closed session ("not
  // open"), an error reply, a body longer than any frame or a lost port (which also closes the
  // session); after the time-out as garbled (if a bad frame came) or as no reply. The reply
  // stays valid until the next call.
  const proto::Frame& transact(proto::Frame request, proto::FrameType replyType,
                               const SerialContext& context);

  // Destroys the transport (closes the port). Never raises; a closed session stays usable for
  // start.
  void close() noexcept;

  bool isOpen() const { return transport_ != nullptr; }

  // The rate of the open transport; 0 while closed.
  uint32_t baud() const { return transport_ ? transport_->baud() : 0; }

 private:
  enum class Next { Frame, Bad, Overflow, TimedOut, Lost };

  uint8_t nextSeq() { return ++seq_; }
  [[noreturn]] void disconnected(const SerialContext& c);
  void discardStale();
  Transport::Io send(const proto::Frame& frame, Clock::time_point deadline);
  Next nextFrame(Clock::time_point deadline);
  [[noreturn]] void raiseErrorReply(const SerialContext& c) const;
  void handshake(const SerialContext& c);

  // Bytes asked of the transport per read; frames are decoded straight out of this.
  static constexpr size_t kReadChunk = 256;

  std::unique_ptr<Transport> transport_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  uint8_t seq_ = 0;
  ResendTimer resendTimer_;  // learnt anew on each start
  bool heard_ = false;       // bytes came in since the latest write of a request

  // Fixed buffers: no call allocates on its normal path.
  proto::Decoder decoder_;
  proto::Frame received_;
  std::array<uint8_t, proto::kMaxWireFrame> wire_{};
  std::array<uint8_t, 1 + proto::kMaxWireFrame> resend_{};  // a delimiter, then the request
  std::array<uint8_t, kReadChunk> chunk_{};
  size_t chunkUsed_ = 0;
  size_t chunkPos_ = 0;
};

}  // namespace vz
