// How long a request waits for its reply before a copy of it goes out, learnt from the
// replies of one connection as TCP learns its retransmission time-out (RFC 6298): a smoothed
// delay and four times its variation (at least a clock tick), never below a floor, doubled
// after a copy that went out for want of a reply until a reply can be timed again. Internal
// to lib/vz.
//
// The delay is what a reply takes beyond the wire time of the request and the reply: the
// module's turn-around, a USB adapter that holds small replies (FTDI's latency timer, 16 ms
// by default, more with Windows' 15.6 ms timer tick), the scheduling of both ends. Without
// it, each reply of a slow but lossless adapter came after its copy had gone out, and the
// copies took the module's time from the next requests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vz {

class ResendTimer {
 public:
  using Duration = std::chrono::microseconds;

  // Forgets what was learnt: a new connection.
  void reset() { *this = ResendTimer(); }

  // The delay of one reply, timed from a request that went out once: the reply to a request
  // sent again cannot be told from the reply to its copy (Karn's rule).
  void sample(Duration delay) {
    delay = std::max(delay, Duration::zero());
    if (!measured_) {
      smoothed_ = delay;
      variation_ = delay / 2;
      measured_ = true;
    } else {
      const Duration error(std::abs((smoothed_ - delay).count()));
      variation_ = (3 * variation_ + error) / 4;  // beta = 1/4
      smoothed_ = (7 * smoothed_ + delay) / 8;    // alpha = 1/8
    }
    backoffs_ = 0;
  }

  // A copy went out because no reply came in time, and no reply could be timed: the next
  // request waits twice as long, up to kMaxBackoffs doublings.
  void backOff() { backoffs_ = std::min(backoffs_ + 1, kMaxBackoffs); }

  // The wait beyond the wire time before a copy goes out: at least `floor`.
  Duration wait(Duration floor) const {
    const Duration learned =
        measured_ ? smoothed_ + std::max(kGranularity, 4 * variation_) : Duration::zero();
    return std::max(floor, learned) * (1 << backoffs_);
  }

  static constexpr int kMaxBackoffs = 3;
  // RFC 6298's clock granularity G, the least that is added to the smoothed delay: one tick
  // of Windows' timer (15.6 ms), which every wait there is rounded to, and of FTDI's latency
  // timer. Steady replies shrink the variation towards 0; without it, a reply one tick later
  // than the others would get a copy.
  static constexpr Duration kGranularity{16000};

 private:
  bool measured_ = false;
  Duration smoothed_{0};
  Duration variation_{0};
  int backoffs_ = 0;
};

}  // namespace vz
