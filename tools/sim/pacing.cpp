#include "tools/sim/pacing.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <thread>

#include "lib/protocol/protocol.h"

namespace sim {
std::chrono::nanoseconds wireTime(size_t bytes, uint32_t baud) {
  return std::chrono::nanoseconds(proto::wireTimeNanos(bytes, baud));
}

bool sleepUntil(Clock::time_point deadline, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(std::min(deadline, now + kStopCheck));
  }
  return false;
}

bool sleepFor(std::chrono::nanoseconds duration, const std::atomic<bool>& stop) {
  return sleepUntil(Clock::now() + duration, stop);
}

bool waitUntilOnTime(Clock::time_point deadline, const std::atomic<bool>& stop) {
  if (!sleepUntil(deadline - kWatchBeforeDue, stop)) return false;
  while (Clock::now() < deadline) {
    if (stop.load()) return false;
    std::this_thread::yield();
  }
  return true;
}

// The kernel lets a sleeping thread wake up to 50 us late by default (timer slack), to batch
// wake-ups. At 2000000 baud a whole reply takes 45 us on the wire, so the pacing asks for
// wake-ups on time. Linux only; elsewhere the default stays.
void wakeUpOnTime() {
#if defined(__linux__)
  (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace sim
