// A minimal client of module-sim for its tests: opens the pty raw at any line speed
// (termios2, custom rates included) and sends and receives frames without the device library.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/protocol/protocol.h"

class RawClient {
 public:
  // Opens `path` raw at `baud`; ok() says whether that worked.
  RawClient(const std::string& path, uint32_t baud);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool setSpeed(uint32_t baud);

  void send(const proto::Frame& frame);
  // All of `frames` in one write, so that the module finds them in its input together.
  void send(const std::vector<proto::Frame>& frames);
  // The next frame that passes every check, or nullopt after `timeout` or a hang-up.
  std::optional<proto::Frame> receive(std::chrono::milliseconds timeout);
  // A request and its answer.
  std::optional<proto::Frame> exchange(const proto::Frame& request,
                                       std::chrono::milliseconds timeout = kReplyTimeout);
  // Every byte that arrives until `quiet` passes without one, `limit` bytes have come, or a
  // zero byte ends a frame when `untilDelimiter`.
  std::vector<uint8_t> receiveBytes(std::chrono::milliseconds quiet, size_t limit = 1 << 20,
                                    bool untilDelimiter = false);
  // Waits up to `timeout` for the port to hang up (the cable was pulled).
  bool waitForHangup(std::chrono::milliseconds timeout);

  static constexpr std::chrono::milliseconds kReplyTimeout{1000};

 private:
  int fd_ = -1;
  proto::Decoder decoder_;
};
