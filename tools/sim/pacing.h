// The simulator's sense of time: the wire time of bytes at the line speed, and sleeps that
// wake up on time and give way to a stop request. Internal to tk4d9p-sim.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

using Clock = std::chrono::steady_clock;

// Longest wait before the stop flag is looked at again, in poll and in every sleep.
inline constexpr std::chrono::milliseconds kStopCheck{50};

// A real module answers the moment its UART has the bytes; a sleeping process wakes up late,
// by tens of microseconds on an idle machine and by hundreds on a virtual one, which the
// pacing would add to every call on top of the wire time. So, with pacing, the simulator
// watches the clock for the last stretch before a reply is due instead of sleeping through
// it, and after a reply keeps looking for the next request for a while before it sleeps in
// poll (a client's next request usually follows within that). It yields the processor on
// every turn. This costs the simulator CPU time only while a client is talking to it.
inline constexpr std::chrono::microseconds kWatchBeforeDue{250};
inline constexpr std::chrono::microseconds kWatchAfterReply{1000};

// How long `bytes` take on the wire at `baud` (8N1).
std::chrono::nanoseconds wireTime(size_t bytes, uint32_t baud);

// Sleeps until `deadline` in slices, so a stop request is seen. False if stopped first.
bool sleepUntil(Clock::time_point deadline, const std::atomic<bool>& stop);
bool sleepFor(std::chrono::nanoseconds duration, const std::atomic<bool>& stop);

// Sleeps until kWatchBeforeDue before `deadline`, then yields until it. False if stopped.
bool waitUntilOnTime(Clock::time_point deadline, const std::atomic<bool>& stop);

// Asks the kernel to wake the calling thread on time rather than batching its wake-ups: the
// pseudo-terminal server's, on POSIX systems, defined per system (pacing_<system>.cpp).
void wakeUpOnTime();

// When bytes would have crossed the wire in each direction. Requests arrive byte by byte at
// the line speed; a reply leaves no earlier than the wire is free of the previous one.
class LinePacing {
 public:
  explicit LinePacing(uint32_t baud) : baud_(baud), byteTime_(wireTime(1, baud)) {}

  // Where the next received byte's arrival is counted from, for a chunk read at `now`.
  Clock::time_point chunkStart(Clock::time_point now) const { return std::max(inbound_, now); }
  std::chrono::nanoseconds byteTime() const { return byteTime_; }
  // The last byte of the chunk read arrived (in wire time) at `arrival`.
  void chunkEnd(Clock::time_point arrival) { inbound_ = arrival; }

  // When the last of `bytes` reply bytes reaches the client, for a reply that may leave at
  // `earliest`; the wire is taken until then.
  Clock::time_point replyArrives(Clock::time_point earliest, size_t bytes) {
    outbound_ = std::max(earliest, outbound_) + wireTime(bytes, baud_);
    return outbound_;
  }

 private:
  uint32_t baud_;
  std::chrono::nanoseconds byteTime_;
  Clock::time_point inbound_{};
  Clock::time_point outbound_{};
};

}  // namespace sim
