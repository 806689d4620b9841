// The module behind a wire, for any server: decoding requests from the bytes a port gave,
// answering them through the module (with the EEPROM behind it), bending the replies as the
// fault options say, and sending each at the moment the line speed allows. No port, no
// platform call: the pseudo-terminal server (simulator.h) and a named-pipe server each read
// their port, hand the bytes here, and write what comes back through a Wire.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "lib/protocol/protocol.h"
#include "tools/sim/fault_injection.h"
#include "tools/sim/module.h"
#include "tools/sim/options.h"
#include "tools/sim/pacing.h"

namespace sim {

// Where a responder's replies go: the server's port.
class Wire {
 public:
  virtual ~Wire() = default;
  // Sends all of `bytes`, or gives up when the port fails, nobody reads it for a while, or
  // `stop` becomes true. A reply that cannot be delivered is lost, as on a real wire.
  virtual void write(std::span<const uint8_t> bytes, const std::atomic<bool>& stop) = 0;
};

// Not copyable. working(), stored(), calls() and effects() are safe to call from another
// thread while the server's thread feeds bytes; everything else belongs to that thread.
class Responder {
 public:
  // Opens options.eepromPath (see openEeprom; throws EepromError) and stores through it.
  explicit Responder(Options options);
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  const Options& options() const { return options_; }

  // A new connection or the cable plugged back in: no half-received frame, no flood, and the
  // count of answered requests starts again from 0.
  void reconnect();

  // Bytes that arrived at another line speed than ours: noise, nothing is understood. Drops
  // any half-received frame.
  void garbled();

  // `bytes` were read from the port at `readAt`. Answers every request they complete, each
  // through `wire` at the moment its last byte would reach the client (with pacing). Returns
  // early when `stop` becomes true, once flooding begins, or when vanishDue() turns true (the
  // rest of the bytes is lost with the cable).
  void receive(std::span<const uint8_t> bytes, Clock::time_point readAt, Wire& wire,
               const std::atomic<bool>& stop);

  // Whether --vanish-after's count of answered requests is reached: the server pulls the
  // cable.
  bool vanishDue() const;

  // Until when the server should look for input without sleeping (see kWatchAfterReply).
  Clock::time_point watchInputUntil() const { return watchInputUntil_; }

  // --hostile flood: once flooding, the server sends floodBytes() whenever the port takes
  // them, not before nextFlood(), and reports each write with floodSent().
  bool flooding() const { return flooding_; }
  Clock::time_point nextFlood() const { return nextFlood_; }
  void floodSent(size_t bytes, Clock::time_point now);

  Settings working() const;
  Settings stored() const;
  int64_t calls() const;    // requests answered since the last reconnect()
  Effects effects() const;  // since the responder was made; reconnects do not reset them

 private:
  void respond(const proto::Frame& request, Clock::time_point arrival, Wire& wire,
               const std::atomic<bool>& stop);

  Options options_;
  FaultInjector faults_;
  LinePacing pacing_;
  proto::Decoder decoder_;
  Clock::time_point watchInputUntil_{};
  bool flooding_ = false;
  Clock::time_point nextFlood_{};

  // Guards what the accessors read from other threads.
  mutable std::mutex mutex_;
  Module module_;
  int64_t calls_ = 0;
};

}  // namespace sim
