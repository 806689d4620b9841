#include "lib/vz/serial_session.h"

#include <algorithm>
#include <string>

using namespace std::chrono_literals;

namespace vz {

namespace {

// Handshake deadline. A wrong rate must fail fast: the window tries its rates in turn, so
// waiting the full time-out at each wrong one would make connecting take seconds. A module
// that answers at the right rate needs the wire time of Hello and HelloReply (9 + 9 bytes:
// 1.6 ms at 115200, 37.5 ms at 4800) plus its own turn-around and our wake-up. We allow twice
// the wire time (the module may take the wire time itself to read our Hello before it
// answers, and adapters add gaps between bytes) plus a fixed margin that covers a USB
// adapter that batches received bytes for up to 16 ms (FTDI latency timer, where low latency
// cannot be set) and the scheduling delay of a loaded machine for both ends. That gives
// 34 ms per attempt at 115200 and 105 ms at 4800. The Hello is sent up to twice, and a late
// answer to the first one still counts during the second attempt, so one lost or garbled
// frame, or one slow wake-up, does not fail a good module; a wrong rate fails after at most
// 2 x 34 ms at 115200 (2 x 105 ms at 4800), far below the time-out.
// bench_handshake measures both against tk4d9p-sim.
constexpr std::chrono::milliseconds kHandshakeMargin = 30ms;
constexpr int kHandshakeWireFactor = 2;
constexpr int kHandshakeAttempts = 2;

std::chrono::milliseconds handshakeAttemptDeadline(size_t roundTripBytes, uint32_t baud) {
  const auto wire = std::chrono::microseconds(proto::wireTimeMicros(roundTripBytes, baud));
  return std::chrono::ceil<std::chrono::milliseconds>(kHandshakeWireFactor * wire) +
         kHandshakeMargin;
}

// Resending a call. A reply that does not come (it or its request was lost on the line) or
// that fails its checks (noise) is asked for again with the very same frame, seq included:
// the module answers a copy of the request it has just answered with the same reply and does
// not carry it out again (docs/protocol.md), and a late reply to any copy is the reply. A copy
// goes out once the wire time of the request and of the longest reply it can get has passed
// with no reply, plus the wait of the connection's ResendTimer (resend_timer.h): what the
// replies so far took beyond their wire time, learnt as TCP learns its time-out, and never
// less than a margin of the handshake's size (a USB adapter that batches received bytes, a
// late wake-up on a loaded machine): at least 34 ms at 115200 for a read, 134 ms at 4800.
// The handshake's reply is its first sample, so a slow adapter gets no copies from the first
// call on, while a reply lost on a quick line is still asked for again after the margin. A
// garbled reply is asked for again at once, but never sooner after the last copy than a reply
// to it could have come (the request's and the shortest reply's wire time): a bad frame before
// that is left over from an earlier copy. The call's time-out stays the bound of the whole
// call; a copy goes out only while a reply to it can still come in time.
// Not resent: an error reply (it is the module's answer), a lost port, and a body longer than
// any frame (a module that sends that would send it again; noise does not make one out of a
// reply, as a partial body is dropped before each copy).
constexpr std::chrono::milliseconds kResendMargin = kHandshakeMargin;

// Most bytes on the wire of a frame with `payload` payload bytes (kMaxWireFrame for the most).
constexpr size_t longestWireFrame(size_t payload) {
  const size_t content = proto::kHeaderSize + payload + proto::kCrcSize;
  return content + 2 + (content - 1) / proto::kMaxBlockData;
}
static_assert(longestWireFrame(proto::kMaxPayload) == proto::kMaxWireFrame);

// The longest reply a request expecting `replyType` can get: that type with the most payload
// it may carry, or an Error (one byte).
size_t longestReplyBytes(proto::FrameType replyType) {
  size_t payload = 1;
  if (replyType == proto::FrameType::CallReply) payload = proto::kMaxReplyPayload;
  if (replyType == proto::FrameType::ModelReply) payload = proto::kMaxPayload;
  return longestWireFrame(payload);
}

std::chrono::microseconds wireTime(size_t bytes, uint32_t baud) {
  return std::chrono::microseconds(proto::wireTimeMicros(bytes, baud));
}

std::string millisText(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

}  // namespace

void SerialSession::setTimeout(std::chrono::milliseconds timeout) {
  timeout_ = std::max(timeout, std::chrono::milliseconds(1));
}

void SerialSession::close() noexcept { transport_.reset(); }

void SerialSession::disconnected(const SerialContext& c) {
  close();
  raiseSerialFailure(SerialFailure::Disconnected, c);
}

// Drops whatever arrived before this request: late replies, noise, a partial frame.
void SerialSession::discardStale() {
  transport_->discardInput();
  decoder_.reset();
  chunkUsed_ = chunkPos_ = 0;
}

// Writes one frame and waits until the system has taken it.
Transport::Io SerialSession::send(const proto::Frame& frame, Clock::time_point deadline) {
  const size_t size = proto::encode(frame, wire_);
  if (size == 0) return Transport::Io::Lost;
  return transport_->write(std::span<const uint8_t>(wire_.data(), size), deadline);
}

// Decodes until a whole frame, a bad frame, the deadline or a lost port.
SerialSession::Next SerialSession::nextFrame(Clock::time_point deadline) {
  // Past the deadline, no more is read than a whole frame needs: a reply already on its way is
  // still taken, and a module that keeps sending cannot hold the call.
  size_t readLate = 0;
  for (;;) {
    while (chunkPos_ < chunkUsed_) {
      switch (decoder_.feed(chunk_[chunkPos_++], received_)) {
        case proto::Decoder::Result::Frame:
          return Next::Frame;
        case proto::Decoder::Result::Bad:
          return Next::Bad;
        case proto::Decoder::Result::Overflow:
          return Next::Overflow;
        case proto::Decoder::Result::NeedMore:
          break;
      }
    }
    const bool late = transport_->now() >= deadline;
    if (late && readLate >= proto::kMaxWireFrame) return Next::TimedOut;
    size_t got = 0;
    switch (transport_->read(chunk_, got, deadline)) {
      case Transport::Io::Ok:
        chunkUsed_ = std::min(got, chunk_.size());
        if (late) readLate += chunkUsed_;
        heard_ = heard_ || chunkUsed_ > 0;
        chunkPos_ = 0;
        break;
      case Transport::Io::TimedOut:
        return Next::TimedOut;
      case Transport::Io::Lost:
        return Next::Lost;
    }
  }
}

void SerialSession::raiseErrorReply(const SerialContext& c) const {
  switch (static_cast<proto::ErrorCode>(received_.payload[0])) {
    case proto::ErrorCode::NotSupported:
      raiseSerialFailure(SerialFailure::NotSupported, c);
    case proto::ErrorCode::BadArgument:
      raiseSerialFailure(SerialFailure::BadArgument, c);
    case proto::ErrorCode::MalformedRequest:
      raiseSerialFailure(SerialFailure::MalformedRequest, c);
    case proto::ErrorCode::StoreFailed:
      raiseSerialFailure(SerialFailure::StoreFailed, c);
    case proto::ErrorCode::BadVersion:
      break;
  }
  raiseSerialFailure(SerialFailure::UnexpectedError, c, std::to_string(received_.payload[0]));
}

const proto::Frame& SerialSession::transact(proto::Frame request, proto::FrameType replyType,
                                            const SerialContext& c) {
  if (!transport_) raiseSerialFailure(SerialFailure::NotOpen, c);
  discardStale();
  request.seq = nextSeq();
  const std::chrono::milliseconds budget = timeout_;
  const Clock::time_point deadline = transport_->now() + budget;

  // The request once, after a delimiter that copies send first: it ends whatever part of a
  // damaged frame the module may still hold, so that the copy is not taken as its tail.
  resend_[0] = 0x00;
  const size_t size = proto::encode(request, std::span(resend_).subspan(1));
  if (size == 0) disconnected(c);
  const auto firstSend = std::span<const uint8_t>(resend_.data() + 1, size);
  const auto copy = std::span<const uint8_t>(resend_.data(), size + 1);
  const uint32_t baud = transport_->baud();
  const auto noReplyFor = wireTime(size + longestReplyBytes(replyType), baud) +
                          resendTimer_.wait(std::chrono::microseconds(kResendMargin));
  const auto soonestReply = wireTime(size + longestWireFrame(0), baud);

  bool garbled = false;
  bool sendNow = true;
  std::span<const uint8_t> bytes = firstSend;
  Clock::time_point now = transport_->now();
  Clock::time_point firstSentAt{};
  Clock::time_point sentAt{};
  int sends = 0;
  // A copy went out after a silent wait: the link may be slower than learnt (a damaged reply
  // leaves bytes, and then the link's delay is no reason to wait longer).
  bool copiedForSilence = false;
  Clock::time_point resendAt{};
  bool fullWait = false;  // resendAt is the whole wait for a reply, not cut short by a bad frame
  for (;;) {
    if (sendNow) {
      switch (transport_->write(bytes, deadline)) {
        case Transport::Io::Ok:
          break;
        case Transport::Io::TimedOut:
          transport_->discardOutput();
          raiseSerialFailure(SerialFailure::WriteTimeout, c, millisText(budget));
        case Transport::Io::Lost:
          disconnected(c);
      }
      sentAt = std::max(transport_->now(), now);
      if (sends++ == 0) firstSentAt = sentAt;
      heard_ = false;
      resendAt = std::min(deadline, sentAt + noReplyFor);
      fullWait = true;
      bytes = copy;
      sendNow = false;
    }
    const Next next = nextFrame(resendAt);
    // Another call's reply (late, or a module that floods the line) is passed over; the
    // deadline below still holds for it.
    if (next == Next::Frame && received_.seq == request.seq && received_.code == request.code &&
        (received_.type == replyType || received_.type == proto::FrameType::Error)) {
      // Timed when it can only answer the first send: it was the only one, or the reply came
      // sooner after the copy than a reply to the copy could.
      const Clock::time_point at = transport_->now();
      if (sends == 1 || (sends == 2 && at - sentAt < soonestReply)) {
        resendTimer_.sample(std::chrono::duration_cast<std::chrono::microseconds>(
            at - firstSentAt - wireTime(size + proto::encode(received_, wire_), baud)));
      } else if (copiedForSilence) {
        resendTimer_.backOff();
      }
      if (received_.type == proto::FrameType::Error) raiseErrorReply(c);
      return received_;
    }
    now = transport_->now();
    switch (next) {
      case Next::Lost:
        disconnected(c);
      case Next::Overflow:
        raiseSerialFailure(SerialFailure::Garbled, c);
      case Next::Bad:
        garbled = true;
        resendAt = std::max(now, sentAt + soonestReply);
        fullWait = false;
        break;
      case Next::TimedOut:
        // The transport says the wait is over: taken as read, so that the timeline is the
        // same whether it blocked or (a test's) returned at once.
        now = std::max(now, resendAt);
        // After the whole wait, a partial frame is what is left of a damaged one; after a
        // short one it may be the reply on its way.
        if (fullWait) decoder_.reset();
        break;
      case Next::Frame:
        break;
    }
    if (now >= deadline) {
      if (copiedForSilence) resendTimer_.backOff();
      transport_->discardOutput();  // a copy still queued must not reach the module later
      raiseSerialFailure(garbled ? SerialFailure::Garbled : SerialFailure::Timeout, c,
                         millisText(budget));
    }
    if (now < resendAt) continue;
    // A copy only while its reply can still come in time; else the last one has the rest.
    sendNow = deadline - now >= soonestReply;
    if (sendNow && fullWait && !heard_) copiedForSilence = true;
    resendAt = deadline;
  }
}

void SerialSession::start(std::unique_ptr<Transport> transport, const SerialContext& context) {
  close();
  resendTimer_.reset();
  transport_ = std::move(transport);
  if (!transport_) raiseSerialFailure(SerialFailure::NotOpen, context);
  // Every wait is timed by the line rate; a transport without one cannot be timed.
  if (transport_->baud() == 0) {
    close();
    raiseSerialFailure(SerialFailure::RateNotSupported, context);
  }
  try {
    handshake(context);
  } catch (...) {
    close();
    throw;
  }
}

void SerialSession::handshake(const SerialContext& c) {
  discardStale();
  const proto::Frame probe = proto::makeHello(0);
  const size_t helloBytes = proto::encode(probe, wire_);
  // HelloReply has the same layout as Hello, so the same size on the wire.
  const std::chrono::milliseconds perAttempt =
      handshakeAttemptDeadline(2 * helloBytes, transport_->baud());

  std::array<uint8_t, kHandshakeAttempts> sent{};
  std::array<Clock::time_point, kHandshakeAttempts> sentAt{};
  bool garbled = false;
  for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
    const proto::Frame hello = proto::makeHello(nextSeq());
    sent[static_cast<size_t>(attempt)] = hello.seq;
    const Clock::time_point deadline = transport_->now() + perAttempt;
    switch (send(hello, deadline)) {
      case Transport::Io::Ok:
        sentAt[static_cast<size_t>(attempt)] = transport_->now();
        break;
      case Transport::Io::TimedOut:  // a port that cannot even take 9 bytes has no module
        raiseSerialFailure(SerialFailure::NoHandshake, c, millisText(perAttempt));
      case Transport::Io::Lost:
        disconnected(c);
    }
    bool next = false;
    while (!next) {
      switch (nextFrame(deadline)) {
        case Next::TimedOut:
          next = true;
          continue;
        case Next::Bad:
        case Next::Overflow:
          garbled = true;
          next = true;
          continue;
        case Next::Lost:
          disconnected(c);
        case Next::Frame:
          break;
      }
      // An answer to any Hello of this Connect will do: a late one is still a module. Frames
      // that answer none (a module that floods the line) end the attempt at its deadline.
      next = transport_->now() >= deadline;
      const auto sentEnd = sent.begin() + attempt + 1;
      const auto which = std::find(sent.begin(), sentEnd, received_.seq);
      if (which == sentEnd) continue;
      if (received_.type == proto::FrameType::HelloReply) {
        if (received_.payload[0] == proto::kVersion) {
          // Each Hello has its own seq, so the reply is timed from the one it answers: the
          // connection's first sample of the link's delay.
          const auto took = transport_->now() - sentAt[static_cast<size_t>(which - sent.begin())];
          resendTimer_.sample(std::chrono::duration_cast<std::chrono::microseconds>(
              took - wireTime(2 * helloBytes, transport_->baud())));
          return;
        }
        raiseSerialFailure(SerialFailure::VersionMismatch, c, std::to_string(received_.payload[0]));
      }
      if (received_.type == proto::FrameType::Error) {
        if (static_cast<proto::ErrorCode>(received_.payload[0]) == proto::ErrorCode::BadVersion) {
          raiseSerialFailure(SerialFailure::VersionMismatch, c);
        }
        raiseErrorReply(c);
      }
    }
  }
  raiseSerialFailure(garbled ? SerialFailure::HandshakeGarbled : SerialFailure::NoHandshake, c,
                     std::to_string(kHandshakeAttempts) + " x " + millisText(perAttempt));
}

}  // namespace vz
