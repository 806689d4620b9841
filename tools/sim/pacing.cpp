#include "tools/sim/pacing.h"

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

}  // namespace sim
