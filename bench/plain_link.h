// The transport's floor for the benchmarks: the protocol's exchanges made over a plain
// descriptor (open, termios, write, poll, read), without the device library, Qt or the
// window. POSIX only, as the simulator it talks to.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "lib/protocol/protocol.h"

namespace bench {

class PlainLink {
 public:
  static constexpr int kReplyTimeoutMs = 500;

  // Opens `path` raw at `baud`; ok() tells whether that worked.
  PlainLink(const std::string& path, uint32_t baud)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios tio{};
    bool configured = fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    configured = configured && ::cfsetspeed(&tio, speedConstant(baud)) == 0 &&
                 ::tcsetattr(fd_, TCSANOW, &tio) == 0;
    if (!configured) close();
  }
  ~PlainLink() { close(); }
  PlainLink(const PlainLink&) = delete;
  PlainLink& operator=(const PlainLink&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Sends `request` (with the next sequence number) and reads until a whole frame comes back.
  bool exchange(proto::Frame request) {
    if (fd_ < 0) return false;
    request.seq = ++seq_;
    std::array<uint8_t, proto::kMaxWireFrame> wire{};
    const size_t size = proto::encode(request, wire);
    if (::write(fd_, wire.data(), size) != static_cast<ssize_t>(size)) return false;
    proto::Decoder decoder;
    proto::Frame reply;
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, kReplyTimeoutMs) <= 0) return false;
      std::array<uint8_t, 256> chunk{};
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) {
        if (decoder.feed(chunk[static_cast<size_t>(i)], reply) == proto::Decoder::Result::Frame) {
          return true;
        }
      }
    }
  }

  bool call(int16_t code) { return exchange(proto::makeCall(0, code, 0)); }

 private:
  static speed_t speedConstant(uint32_t baud) {
    switch (baud) {
      case 2000000:
        return B2000000;
      case 921600:
        return B921600;
      case 460800:
        return B460800;
      case 115200:
        return B115200;
      case 9600:
        return B9600;
      default:
        return B4800;
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  uint8_t seq_ = 0;
};

}  // namespace bench
