// A client of a module without the device library: opens a port raw at any line speed
// (termios2, custom rates included) and sends and receives frames built with lib/protocol.
// The simulator's tests use it as the far end of its port, and the benchmarks as the floor of
// the library (the same exchanges over a plain descriptor, without the library or Qt).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/protocol/protocol.h"

namespace support {

class RawClient {
 public:
  // Opens `path` raw at `baud`; ok() says whether that worked. A rate of 0 is refused (on a
  // serial line it means "hang up"); any other rate is the system's to take or refuse.
  RawClient(const std::string& path, uint32_t baud);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool setSpeed(uint32_t baud);

  // `bytes` as they are, in one write where the system takes them at once; false if the port
  // fails or stays full for kReplyTimeout.
  bool sendBytes(std::span<const uint8_t> bytes);
  void send(const proto::Frame& frame);
  // All of `frames` in one write, so that the module finds them in its input together.
  void send(const std::vector<proto::Frame>& frames);
  // The next frame that passes every check, or nullopt after `timeout` or a hang-up.
  std::optional<proto::Frame> receive(std::chrono::milliseconds timeout);
  // A request and its answer (the next frame that arrives).
  std::optional<proto::Frame> exchange(const proto::Frame& request,
                                       std::chrono::milliseconds timeout = kReplyTimeout);
  // exchange() of `request` with the client's next sequence number in place of its own.
  std::optional<proto::Frame> request(proto::Frame request,
                                      std::chrono::milliseconds timeout = kReplyTimeout);
  // request() of one device function.
  std::optional<proto::Frame> call(int16_t code, int32_t argument = 0,
                                   std::chrono::milliseconds timeout = kReplyTimeout);
  // Every byte that arrives until `quiet` passes without one, `limit` bytes have come, or a
  // zero byte ends a frame when `untilDelimiter`.
  std::vector<uint8_t> receiveBytes(std::chrono::milliseconds quiet, size_t limit = 1 << 20,
                                    bool untilDelimiter = false);
  // Fills all of `into` with the next bytes that arrive, each wait for more up to `timeout`;
  // false if they stop coming first. Reads straight into `into`: the benchmarks' floor.
  bool receiveExactly(std::span<uint8_t> into, std::chrono::milliseconds timeout);
  // Waits up to `timeout` for the port to hang up (the cable was pulled).
  bool waitForHangup(std::chrono::milliseconds timeout);

  static constexpr std::chrono::milliseconds kReplyTimeout{1000};

 private:
  // Reads what has arrived into pending_, waiting up to `timeoutMs`; false on a time-out, a
  // hang-up or an error.
  bool fill(int timeoutMs);

  int fd_ = -1;
  uint8_t seq_ = 0;
  proto::Decoder decoder_;
  std::vector<uint8_t> pending_;  // read from the port, not yet handed out
  size_t pendingAt_ = 0;
};

}  // namespace support
