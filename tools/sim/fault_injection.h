// What the simulator does to its replies on their way to the wire: the hostile modes that
// bend every reply, dropped replies and flipped bits. Pure: no I/O, no clock, and for a given
// seed the same faults in the same order on every platform. Internal to tk4d9p-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/protocol/protocol.h"
#include "tools/sim/options.h"

namespace sim {

// splitmix64: small, fast, and the same sequence on every platform for a given seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // True with probability p; p <= 0 is always false and draws nothing.
  bool chance(double p);
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  uint64_t state_;
};

// Length of the model id in a huge-model reply, far beyond what a frame may carry.
inline constexpr size_t kHugeModelBytes = size_t{64} * 1024;

// The bytes that go on the wire for `reply`, bent as `hostile` says (Flood bends nothing
// here: it replaces the replies by a stream, see floodBytes).
std::vector<uint8_t> hostileWireBytes(proto::Frame reply, Hostile hostile);

// What a flooding module sends, chunk after chunk, after its first request: no delimiter.
std::span<const uint8_t> floodBytes();

class FaultInjector {
 public:
  FaultInjector(Hostile hostile, double noise, double drop, uint64_t seed);
  explicit FaultInjector(const Options& options)
      : FaultInjector(options.hostile, options.noise, options.drop, options.seed) {}

  // Whether the module answers its first request with an endless stream instead of a reply.
  bool floods() const { return hostile_ == Hostile::Flood; }

  // The bytes to send for `reply`: bent by the hostile mode, then dropped with probability
  // `drop` (nullopt), else each byte given one flipped bit with probability `noise`.
  std::optional<std::vector<uint8_t>> wireBytes(const proto::Frame& reply);

 private:
  Hostile hostile_;
  double noise_;
  double drop_;
  Rng rng_;
};

}  // namespace sim
