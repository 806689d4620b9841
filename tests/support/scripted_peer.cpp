/*
 * Plays a module on the master side of a pseudo-terminal, on a thread of its own, with its answers
 * put together from a list of behaviours. serve() reads bytes and gives them to Script::take(),
 * which decodes and counts the requests and passes an Exchange for each through the behaviours in
 * list order. Each behaviour edits what the earlier ones left, so one that answers must stand
 * before those that cut, garble, repeat or drop replies. serve() then writes the replies and
 * starts a flood if the Exchange holds a unit for one.
 */
#include "tests/support/scripted_peer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "device/commands.h"

namespace support {

namespace {

constexpr int kPollMs = 20;  // how often the serving thread looks at its stop flag
constexpr size_t kFloodChunk = 4096;
constexpr uint8_t kForeignSeq = 0xEE;

// Tells a request sent again from a new one. Only the first `length` payload bytes count; what
// lies behind them in the array is ignored.
bool sameFrame(const proto::Frame& a, const proto::Frame& b) {
  return a.type == b.type && a.seq == b.seq && a.code == b.code && a.length == b.length &&
         std::equal(a.payload.begin(), a.payload.begin() + a.length, b.payload.begin());
}

// Applies `change` to every reply of a call.
Behaviour onCallReplies(std::function<void(Bytes&)> change) {
  return [change = std::move(change)](Exchange& e) {
    if (!e.isCall()) return;
    for (Bytes& r : e.replies) change(r);
  };
}

}  // namespace

Bytes wire(const proto::Frame& f) {
  Bytes out(proto::kMaxWireFrame);
  out.resize(proto::encode(f, out));
  return out;
}

proto::Frame frame(proto::FrameType type, uint8_t seq, uint16_t code,
                   std::vector<uint8_t> payload) {
  proto::Frame f;
  f.type = type;
  f.seq = seq;
  f.code = code;
  // A payload longer than a frame can hold is cut to kMaxPayload without an error.
  f.length = static_cast<uint8_t>(std::min(payload.size(), proto::kMaxPayload));
  std::copy_n(payload.begin(), f.length, f.payload.begin());
  return f;
}

Behaviour answerHello() {
  return [](Exchange& e) {
    if (e.request.type != proto::FrameType::Hello) return;
    e.reply(frame(proto::FrameType::HelloReply, e.request.seq, 0, {proto::kVersion}));
  };
}

Behaviour answer(Answers answers) {
  return [answers = std::move(answers), hello = answerHello()](Exchange& e) {
    const proto::Frame& r = e.request;
    switch (r.type) {
      case proto::FrameType::Hello:
        hello(e);
        break;
      case proto::FrameType::GetModel:
        e.reply(frame(proto::FrameType::ModelReply, r.seq, 0,
                      {answers.model.begin(), answers.model.end()}));
        break;
      case proto::FrameType::Init:
        e.reply(frame(proto::FrameType::InitReply, r.seq, 0, {}));
        break;
      case proto::FrameType::Call:
        e.reply(frame(proto::FrameType::CallReply, r.seq, r.code,
                      std::vector<uint8_t>(answers.callReplyBytes, 0)));
        break;
      default:
        break;
    }
  };
}

// The flood takes the place of the call's replies. A burst of zero has no end, and an empty unit
// starts no flood, which leaves the call unanswered.
Behaviour flood(Bytes unit, std::chrono::milliseconds burst) {
  return [unit = std::move(unit), burst](Exchange& e) {
    if (!e.isCall()) return;
    e.replies.clear();
    e.floodUnit = unit;
    e.floodFor = burst;
  };
}

Behaviour chatter(std::chrono::milliseconds burst) { return flood(chatterFrame(), burst); }

// At least the last byte goes, so the frame never arrives whole: a 12-byte reply keeps 4 bytes for
// `keep` 4, but 11 for `keep` 20.
Behaviour cut(size_t keep) {
  return onCallReplies([keep](Bytes& r) {
    if (!r.empty()) r.resize(std::min(keep, r.size() - 1));
  });
}

Behaviour garbleOneByte(size_t at) {
  return onCallReplies([at](Bytes& r) {
    if (r.size() < 2) return;
    // The index stops short of the last byte, the delimiter: in a 12-byte reply, `at` 50 means
    // index 10. There 0x35 becomes 0x25, while 0x10 becomes 0x11.
    uint8_t& b = r[std::min(at, r.size() - 2)];
    // Stuffed bytes are never 0x00; the flip must not make one, or it would end the frame
    // instead of spoiling it.
    b ^= (b ^ 0x10) != 0 ? 0x10 : 0x01;
  });
}

// Only an identical frame sent again gets through. A retry under a new sequence number counts as a
// first occurrence and loses its reply too.
Behaviour eatFirstReply() {
  return [](Exchange& e) {
    if (e.isCall() && e.occurrence == 1) e.replies.clear();
  };
}

Behaviour answerTwice() {
  return [](Exchange& e) {
    if (!e.isCall()) return;
    // A copy, because a vector's insert() must not be given a range of that same vector.
    const std::vector<Bytes> once = e.replies;
    e.replies.insert(e.replies.end(), once.begin(), once.end());
  };
}

// Holds no zero byte, so it does not end a frame by itself.
Bytes garbage() { return Bytes(64, 0xA5); }

Bytes chatterFrame() {
  return wire(frame(proto::FrameType::CallReply, kForeignSeq,
                    static_cast<uint16_t>(DeviceFunction::GetStatusWord), {0, 0, 0, 0}));
}

Script::Script(std::vector<Behaviour> behaviours) : behaviours_(std::move(behaviours)) {}

// A request may be split over several calls: decoder_ keeps the part that has come so far.
std::vector<Exchange> Script::take(std::span<const uint8_t> bytes) {
  std::vector<Exchange> done;
  for (const uint8_t byte : bytes) {
    proto::Frame request;
    if (decoder_.feed(byte, request) != proto::Decoder::Result::Frame) continue;
    // Compares with the previous request only, so the calls A A B A get occurrences 1 2 1 1 and
    // add 4 to calls_ and 3 to distinctCalls_. The test for zero keeps the first request from
    // matching the blank last_.
    occurrence_ = occurrence_ > 0 && sameFrame(request, last_) ? occurrence_ + 1 : 1;
    last_ = request;
    ++requests_;
    if (request.type == proto::FrameType::Call) {
      ++calls_;
      if (occurrence_ == 1) ++distinctCalls_;
    }
    Exchange e;
    e.request = request;
    e.occurrence = occurrence_;
    for (const Behaviour& b : behaviours_) b(e);
    done.push_back(std::move(e));
  }
  return done;
}

ScriptedPeer::ScriptedPeer(std::vector<Behaviour> behaviours) : script_(std::move(behaviours)) {
  // Before the thread starts, since writeAll() can look at stop_ only if a write to a full line
  // returns.
  pty_.setMasterNonBlocking();
  thread_ = std::thread([this] { serve(); });
}

// The join comes before the members are destroyed, so the thread does not use the pair after it is
// closed.
ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  thread_.join();
}

bool ScriptedPeer::writeAll(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !stop_) {
    const ssize_t n = ::write(pty_.master(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{pty_.master(), POLLOUT, 0};
      ::poll(&p, 1, kPollMs);
    }
  }
  // False also when stop_ cut the write short, which makes serve() return.
  return done == bytes.size();
}

void ScriptedPeer::serve() {
  using Clock = std::chrono::steady_clock;
  Bytes unit;
  Bytes flood;  // whole units, so that a write of it never ends inside one
  size_t floodAt = 0;
  bool flooding = false;
  Clock::time_point floodEnd = Clock::time_point::max();
  std::array<uint8_t, 256> in{};
  while (!stop_) {
    // A burst ends only at the end of a unit, so that what follows starts on a frame.
    const bool burstOver = Clock::now() >= floodEnd;
    if (flooding && burstOver && floodAt % unit.size() == 0) flooding = false;
    // POLLOUT is asked for only during a flood; an idle line is nearly always writable and would
    // turn the loop into a busy one.
    pollfd p{pty_.master(), static_cast<short>(POLLIN | (flooding ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    if ((p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(pty_.master(), in.data(), in.size());
      if (n > 0) {
        std::vector<Exchange> exchanges = script_.take({in.data(), static_cast<size_t>(n)});
        // Counted before any reply goes out: a client that has its reply sees its request in
        // the counts.
        requests_ = script_.requests();
        calls_ = script_.calls();
        distinctCalls_ = script_.distinctCalls();
        // Requests that arrive during a flood are taken and left unanswered.
        for (Exchange& e : exchanges) {
          // The flood may have been started by an earlier request of this same batch.
          if (flooding) continue;
          for (const Bytes& r : e.replies) {
            if (!writeAll(r)) return;
          }
          if (!e.floodUnit.empty()) {
            unit = std::move(e.floodUnit);
            flood.clear();
            // Fills up to kFloodChunk with whole units: 409 copies of a 10-byte unit make 4090
            // bytes. A unit longer than the chunk is taken once.
            while (flood.size() + unit.size() <= std::max(kFloodChunk, unit.size())) {
              flood.insert(flood.end(), unit.begin(), unit.end());
            }
            floodAt = 0;
            flooding = true;
            floodEnd = e.floodFor > std::chrono::milliseconds::zero() ? Clock::now() + e.floodFor
                                                                      : Clock::time_point::max();
          }
        }
      }
    }
    if (flooding && (p.revents & POLLOUT) != 0) {
      // From where the last write stopped, so that a partial write does not cut a unit.
      const size_t length =
          burstOver ? unit.size() - floodAt % unit.size() : flood.size() - floodAt;
      // Once the burst is over, only the rest of the current unit is sent: with 10-byte units and
      // floodAt at 23, that is 7 bytes, and at 30 the next pass ends the flood.
      const ssize_t n = ::write(pty_.master(), flood.data() + floodAt, length);
      if (n > 0) {
        flooded_ += n;
        floodAt = (floodAt + static_cast<size_t>(n)) % flood.size();
      }
    }
  }
}

}  // namespace support
