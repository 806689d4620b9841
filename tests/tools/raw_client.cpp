/*
 * Sends and receives protocol frames over a non-blocking terminal descriptor, with poll() doing
 * the waiting. Outgoing frames are encoded into one buffer and written from there; incoming bytes
 * go through a decoder that lives as long as the client, so a frame cut off by one timeout can be
 * completed by a later receive(). receiveBytes() and waitForHangup() bypass that decoder, and what
 * they read is gone for receive(). Callers check ok() first, since the descriptor is -1 after a
 * failed open or speed change in the constructor.
 */
#include "tests/tools/raw_client.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

using Clock = std::chrono::steady_clock;

namespace {

// Rounds up, so 0.3 ms left becomes 1 and poll() sleeps instead of spinning at 0. A passed
// deadline gives 0, because a negative timeout would make poll() wait forever.
int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

RawClient::RawClient(const std::string& path, uint32_t baud) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ >= 0 && !setSpeed(baud)) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::setSpeed(uint32_t baud) {
  struct termios2 settings {};
  if (::ioctl(fd_, TCGETS2, &settings) != 0) return false;
  settings.c_iflag = 0;
  settings.c_oflag = 0;
  settings.c_lflag = 0;
  // BOTHER makes the kernel take the rate from c_ispeed and c_ospeed as plain numbers, so rates
  // without a B constant work too.
  settings.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
  settings.c_ispeed = baud;
  settings.c_ospeed = baud;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return ::ioctl(fd_, TCSETS2, &settings) == 0;
}

void RawClient::send(const proto::Frame& frame) { send(std::vector<proto::Frame>{frame}); }

void RawClient::send(const std::vector<proto::Frame>& frames) {
  std::vector<uint8_t> bytes;
  for (const proto::Frame& frame : frames) {
    std::array<uint8_t, proto::kMaxWireFrame> wire{};
    const size_t size = proto::encode(frame, wire);
    bytes.insert(bytes.end(), wire.begin(), wire.begin() + static_cast<ptrdiff_t>(size));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::optional<proto::Frame> RawClient::receive(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, millisLeft(deadline)) <= 0 || (pfd.revents & POLLIN) == 0) {
      return std::nullopt;
    }
    // One byte at a time, so that bytes after this frame stay in the kernel for the next call.
    uint8_t byte = 0;
    if (::read(fd_, &byte, 1) != 1) return std::nullopt;
    proto::Frame frame;
    if (decoder_.feed(byte, frame) == proto::Decoder::Result::Frame) return frame;
  }
}

std::optional<proto::Frame> RawClient::exchange(const proto::Frame& request,
                                                std::chrono::milliseconds timeout) {
  send(request);
  return receive(timeout);
}

std::vector<uint8_t> RawClient::receiveBytes(std::chrono::milliseconds quiet, size_t limit,
                                             bool untilDelimiter) {
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 4096> chunk{};
  while (bytes.size() < limit) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(quiet.count())) <= 0 || (pfd.revents & POLLIN) == 0) {
      break;
    }
    // Stays within the limit: with a limit of 5000 and 4096 bytes in hand, it asks for at most 904
    // more.
    const size_t want = untilDelimiter ? 1 : std::min(chunk.size(), limit - bytes.size());
    const ssize_t n = ::read(fd_, chunk.data(), want);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    if (untilDelimiter && bytes.back() == 0x00) break;
  }
  return bytes;
}

bool RawClient::waitForHangup(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    pollfd pfd{fd_, POLLIN, 0};
    const int rc = ::poll(&pfd, 1, millisLeft(deadline));
    if (rc <= 0) return false;
    if ((pfd.revents & (POLLHUP | POLLERR)) != 0) return true;
    // Pending input is drained, or poll() would keep returning at once.
    std::array<uint8_t, 256> chunk{};
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n == 0 || (n < 0 && errno == EIO)) return true;
  }
}
