/*
 * Turns received bytes into timed replies. receive() feeds the decoder byte by byte while
 * advancing a wire-time clock, and hands each complete frame to respond(), which asks the module,
 * applies the faults and waits until the reply is due. The mutex covers the module and the answer
 * count but is released before any wait or write, so a slow line does not hold up accessors on
 * other threads.
 */
#include "tools/sim/responder.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "tools/sim/eeprom.h"

namespace sim {
namespace {

Settings initialSettings(const Options& options) {
  return options.eepromPath.empty() ? Settings{} : openEeprom(options.eepromPath);
}

Module::StoreHook storeHook(const Options& options) {
  if (options.eepromPath.empty()) return {};
  return eepromStoreHook(options.eepromPath);
}

}  // namespace

// The later members read options_, declared first, because the parameter has already been moved
// from.
Responder::Responder(Options options)
    : options_(std::move(options)),
      faults_(options_),
      pacing_(options_.baud),
      module_(options_, initialSettings(options_), storeHook(options_)) {}

void Responder::reconnect() {
  decoder_.reset();
  flooding_ = false;
  std::lock_guard lock(mutex_);
  calls_ = 0;
}

void Responder::garbled() { decoder_.reset(); }

void Responder::receive(std::span<const uint8_t> bytes, Clock::time_point readAt, Wire& wire,
                        const std::atomic<bool>& stop) {
  if (flooding_) return;
  Clock::time_point arrival = pacing_.chunkStart(readAt);
  for (const uint8_t byte : bytes) {
    // At 115200 baud a byte takes about 87 us, so an 8-byte request read in one go counts as
    // complete about 694 us after its start.
    if (options_.pace) arrival += pacing_.byteTime();
    proto::Frame request;
    if (decoder_.feed(byte, request) != proto::Decoder::Result::Frame) continue;
    respond(request, arrival, wire, stop);
    if (stop.load()) return;
    // Unlike a stop, this leaves through chunkEnd(), so the wire time used so far is kept.
    if (flooding_ || vanishDue()) break;
  }
  pacing_.chunkEnd(arrival);
}

// With pacing, the reply is written in one piece at the moment its last byte would reach the
// client: after the request is in, any --delay, and the reply's own wire time, and not
// before the wire is free of the previous reply. One sleep per reply, so no wake-up is paid
// twice.
void Responder::respond(const proto::Frame& request, Clock::time_point arrival, Wire& wire,
                        const std::atomic<bool>& stop) {
  std::optional<proto::Frame> answer;
  {
    std::lock_guard lock(mutex_);
    answer = module_.handle(request);
    // Counted before the faults apply, so a reply they withhold still counts towards vanishAfter.
    if (answer) ++calls_;
  }
  if (!answer) return;
  if (faults_.floods()) {
    flooding_ = true;
    nextFlood_ = Clock::now();
    return;
  }
  const std::optional<std::vector<uint8_t>> bytes = faults_.wireBytes(*answer);
  if (!bytes) return;
  const auto delay = std::chrono::milliseconds(options_.delayMs);
  if (options_.pace) {
    if (!waitUntilOnTime(pacing_.replyArrives(arrival + delay, bytes->size()), stop)) return;
    wire.write(*bytes, stop);
    watchInputUntil_ = Clock::now() + kWatchAfterReply;
    return;
  }
  if (options_.delayMs > 0 && !sleepFor(delay, stop)) return;
  wire.write(*bytes, stop);
}

bool Responder::vanishDue() const {
  std::lock_guard lock(mutex_);
  // With vanishAfter 0 this is true before the first request.
  return options_.vanishAfter >= 0 && calls_ >= options_.vanishAfter;
}

void Responder::floodSent(size_t bytes, Clock::time_point now) {
  if (bytes > 0 && options_.pace) {
    // Starting from the later of the two times means a late write is not made up for by a burst.
    nextFlood_ = std::max(nextFlood_, now) + wireTime(bytes, options_.baud);
  } else {
    nextFlood_ = now;
  }
}

Settings Responder::working() const {
  std::lock_guard lock(mutex_);
  return module_.working();
}

Settings Responder::stored() const {
  std::lock_guard lock(mutex_);
  return module_.stored();
}

int64_t Responder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

Effects Responder::effects() const {
  std::lock_guard lock(mutex_);
  return module_.effects();
}

}  // namespace sim
