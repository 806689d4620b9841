/*
 * Speaks frames or plain bytes over a non-blocking descriptor, with poll() supplying the waits.
 * fill() appends what has arrived to pending_, and receive() and receiveBytes() take it from there
 * by moving pendingAt_, so bytes read beyond one frame stay for the next call. receiveExactly()
 * empties that buffer first and then reads straight into the caller's span. call() leads to
 * request(), which numbers the frame, and on to exchange(), which sends it and returns the next
 * decoded frame without comparing sequence numbers.
 */
#include "tests/support/raw_client.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 256;

// Rounds up, so that 0.4 ms left becomes 1 and the loops do not spin on zero waits before the
// deadline. A deadline already passed gives 0, since a negative timeout would make poll() wait for
// ever.
int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

RawClient::RawClient(const std::string& path, uint32_t baud) {
  if (baud == 0) return;
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ >= 0 && !setSpeed(baud)) {
    ::close(fd_);
    // Makes ok() false and keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::setSpeed(uint32_t baud) {
  if (baud == 0) return false;
  struct termios2 settings {};
  if (::ioctl(fd_, TCGETS2, &settings) != 0) return false;
  settings.c_iflag = 0;
  settings.c_oflag = 0;
  settings.c_lflag = 0;
  // BOTHER has the kernel take the rate as a plain number from the speed fields instead of a fixed
  // B-constant. CLOCAL ignores the modem control lines.
  settings.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
  settings.c_ispeed = baud;
  settings.c_ospeed = baud;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return ::ioctl(fd_, TCSETS2, &settings) == 0;
}

bool RawClient::sendBytes(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    // The output is full. Each such wait gets the whole timeout again, so the limit is on a
    // standstill and not on the transfer.
    if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, static_cast<int>(kReplyTimeout.count())) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void RawClient::send(const proto::Frame& frame) { send(std::vector<proto::Frame>{frame}); }

void RawClient::send(const std::vector<proto::Frame>& frames) {
  std::vector<uint8_t> bytes;
  for (const proto::Frame& frame : frames) {
    std::array<uint8_t, proto::kMaxWireFrame> wire{};
    const size_t size = proto::encode(frame, wire);
    bytes.insert(bytes.end(), wire.begin(), wire.begin() + static_cast<ptrdiff_t>(size));
  }
  sendBytes(bytes);
}

bool RawClient::fill(int timeoutMs) {
  // Emptied only once everything is handed out; otherwise new bytes go behind the unread ones and
  // pendingAt_ stays valid.
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMs) <= 0 || (pfd.revents & POLLIN) == 0) return false;
  std::array<uint8_t, kReadChunk> chunk{};
  const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
  // Nothing was read, yet the port has not failed: true lets the caller's loop wait again.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + n);
  return true;
}

std::optional<proto::Frame> RawClient::receive(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    // Buffered bytes come before any wait, so a frame already here is returned even with a zero
    // timeout. decoder_ keeps a half-received frame from one call to the next.
    while (pendingAt_ < pending_.size()) {
      proto::Frame frame;
      if (decoder_.feed(pending_[pendingAt_++], frame) == proto::Decoder::Result::Frame) {
        return frame;
      }
    }
    if (!fill(millisLeft(deadline))) return std::nullopt;
  }
}

std::optional<proto::Frame> RawClient::exchange(const proto::Frame& request,
                                                std::chrono::milliseconds timeout) {
  send(request);
  return receive(timeout);
}

std::optional<proto::Frame> RawClient::request(proto::Frame request,
                                               std::chrono::milliseconds timeout) {
  // Counts from 1 and wraps from 255 to 0.
  request.seq = ++seq_;
  return exchange(request, timeout);
}

std::optional<proto::Frame> RawClient::call(int16_t code, int32_t argument,
                                            std::chrono::milliseconds timeout) {
  return request(proto::makeCall(0, code, argument), timeout);
}

std::vector<uint8_t> RawClient::receiveBytes(std::chrono::milliseconds quiet, size_t limit,
                                             bool untilDelimiter) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < limit) {
    if (pendingAt_ == pending_.size() && !fill(static_cast<int>(quiet.count()))) break;
    const auto from = pending_.begin() + static_cast<ptrdiff_t>(pendingAt_);
    // With a limit of 10, 8 bytes collected and 5 pending, this takes 2 and leaves 3 for the next
    // call.
    auto to = pending_.begin() +
              static_cast<ptrdiff_t>(pendingAt_ +
                                     std::min(pending_.size() - pendingAt_, limit - bytes.size()));
    if (untilDelimiter) {
      // The zero byte is handed out too: from 05 07 00 09 the caller gets 05 07 00, and 09 stays
      // pending.
      const auto delimiter = std::find(from, to, uint8_t{0});
      if (delimiter != to) to = delimiter + 1;
    }
    bytes.insert(bytes.end(), from, to);
    pendingAt_ += static_cast<size_t>(to - from);
    if (untilDelimiter && !bytes.empty() && bytes.back() == 0x00) break;
  }
  return bytes;
}

bool RawClient::receiveExactly(std::span<uint8_t> into, std::chrono::milliseconds timeout) {
  size_t got = std::min(into.size(), pending_.size() - pendingAt_);
  std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pendingAt_), got, into.begin());
  pendingAt_ += got;
  while (got < into.size()) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    const ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool RawClient::waitForHangup(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // Unread input no longer matters here.
  pending_.clear();
  pendingAt_ = 0;
  while (true) {
    pollfd pfd{fd_, POLLIN, 0};
    const int rc = ::poll(&pfd, 1, millisLeft(deadline));
    if (rc <= 0) return false;
    if ((pfd.revents & (POLLHUP | POLLERR)) != 0) return true;
    // Input is read and thrown away; left in place, it would make each poll() return at once.
    std::array<uint8_t, kReadChunk> chunk{};
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    // A terminal whose other end is gone may show it as end of file or EIO.
    if (n == 0 || (n < 0 && errno == EIO)) return true;
  }
}

}  // namespace support
