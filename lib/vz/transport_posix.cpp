// The serial transport on POSIX systems. QSerialPort opens, locks and configures the port;
// the bytes then go straight through the port's descriptor (write, poll, read): Qt's blocking
// API would add a second poll before every write, a copy through its buffers and signal
// emissions to each call.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSerialPort>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <climits>

#include "lib/vz/transport.h"
#if defined(__linux__)
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace vz {

namespace {

int remainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// The device node behind `path` (links resolved), so that the lock file and the exclusive
// open guard one port however it is named; empty when nothing is there.
std::string systemPathOf(const std::string& path) {
  const QString canonical = QFileInfo(QString::fromUtf8(path.c_str())).canonicalFilePath();
  return canonical.toUtf8().toStdString();
}

class PosixTransport final : public Transport {
 public:
  PosixTransport() = default;
  ~PosixTransport() override {
    try {
      if (port_.isOpen()) port_.close();
    } catch (...) {
    }
  }

  void open(const std::string& path, uint32_t baud, const SerialContext& c);

  Io write(std::span<const uint8_t> bytes, Clock::time_point deadline) override;
  Io read(std::span<uint8_t> into, size_t& got, Clock::time_point deadline) override;
  void discardInput() override;
  void discardOutput() override;

 private:
  enum class Wait { Ready, TimedOut, HungUp, Failed };

  Wait waitFor(short events, Clock::time_point deadline) const;
  void requestLowLatency() const;
  // A port that an event loop (where there is one) or a failed discard found broken.
  bool failed() const {
    return lost_ || !port_.isOpen() || port_.error() == QSerialPort::ResourceError;
  }

  QSerialPort port_;
  int fd_ = -1;          // the open port's descriptor (owned by port_; non-blocking)
  bool hungUp_ = false;  // poll saw a hang-up: what is still there is read, then it is lost
  bool lost_ = false;
};

// Waits until the descriptor is ready for `events`, the deadline passes, or the port hangs up
// (the cable or the device is gone). HungUp may come with readable bytes still there.
PosixTransport::Wait PosixTransport::waitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    const int left = remainingMillis(deadline);
    if (left == 0) return Wait::TimedOut;
    pollfd pfd{fd_, events, 0};
    const int rc = ::poll(&pfd, 1, left);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (rc == 0) continue;  // the deadline check above decides
    if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Wait::HungUp;
    if ((pfd.revents & events) != 0) return Wait::Ready;
  }
}

Transport::Io PosixTransport::write(std::span<const uint8_t> bytes, Clock::time_point deadline) {
  if (failed()) return Io::Lost;
  port_.clearError();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Io::Lost;
    switch (waitFor(POLLOUT, deadline)) {  // the output queue is full
      case Wait::Ready:
        break;
      case Wait::TimedOut:
        return Io::TimedOut;
      case Wait::HungUp:
      case Wait::Failed:
        return Io::Lost;
    }
  }
  return Io::Ok;
}

Transport::Io PosixTransport::read(std::span<uint8_t> into, size_t& got,
                                   Clock::time_point deadline) {
  got = 0;
  if (lost_) return Io::Lost;
  for (;;) {
    // Waits first: a reply is never there the moment the request has gone out. The port is
    // non-blocking and, as QSerialPort sets it up, a read with nothing to read returns 0.
    bool readable = false;
    if (!hungUp_) {
      switch (waitFor(POLLIN, deadline)) {
        case Wait::Ready:
          readable = true;
          break;
        case Wait::TimedOut:
          return Io::TimedOut;
        case Wait::HungUp:
          hungUp_ = true;  // take what is still there, then report the port lost
          break;
        case Wait::Failed:
          lost_ = true;
          return Io::Lost;
      }
    }
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n > 0) {
      got = static_cast<size_t>(n);
      return Io::Ok;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing from a port that poll called readable (or hung up) is an end of file.
    if (hungUp_ || (n == 0 && readable) || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      lost_ = true;
      return Io::Lost;
    }
  }
}

void PosixTransport::discardInput() {
  port_.clear(QSerialPort::Input);
  if (port_.error() == QSerialPort::ResourceError) lost_ = true;  // the next write says so
  port_.clearError();
}

void PosixTransport::discardOutput() {
  port_.clear(QSerialPort::Output);
  port_.clearError();
}

void PosixTransport::open(const std::string& path, uint32_t baud, const SerialContext& c) {
  std::string systemPath = path;
  if (!path.empty() && path.front() == '/') {
    systemPath = systemPathOf(path);
    if (systemPath.empty()) raiseSerialFailure(SerialFailure::NoSuchPort, c);
    struct stat info {};
    if (::stat(systemPath.c_str(), &info) == 0 && !S_ISCHR(info.st_mode)) {
      raiseSerialFailure(SerialFailure::NotASerialPort, c);
    }
  }
  if (baud == 0 || baud > static_cast<uint32_t>(INT32_MAX)) {
    raiseSerialFailure(SerialFailure::RateNotSupported, c);
  }
  port_.setPortName(QString::fromUtf8(systemPath.c_str()));
  port_.setBaudRate(static_cast<qint32>(baud));
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  port_.clearError();
  // QSerialPort opens exclusively: TIOCEXCL on the descriptor and a lock file, so no other
  // program can take the port while we have it (the lock file also stops a program run by
  // root, which TIOCEXCL does not).
  if (!port_.open(QIODevice::ReadWrite)) {
    const QSerialPort::SerialPortError error = port_.error();
    const std::string reason = port_.errorString().toUtf8().toStdString();
    port_.clearError();
    switch (error) {
      case QSerialPort::DeviceNotFoundError:
        raiseSerialFailure(SerialFailure::NoSuchPort, c);
      case QSerialPort::PermissionError:
        // The system says the same for "no right to open" and "someone else has it".
        if (::access(systemPath.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
          raiseSerialFailure(SerialFailure::PermissionDenied, c, owningGroup(systemPath));
        }
        raiseSerialFailure(SerialFailure::PortInUse, c);
      case QSerialPort::UnsupportedOperationError:
        raiseSerialFailure(SerialFailure::RateNotSupported, c);
      default:
        raiseSerialFailure(SerialFailure::OpenFailed, c, reason);
    }
  }
  fd_ = static_cast<int>(port_.handle());
  if (fd_ < 0) raiseSerialFailure(SerialFailure::OpenFailed, c, "no descriptor");
  requestLowLatency();
}

// Asks a USB serial driver to hand received bytes to the reader at once instead of batching
// them for up to 16 ms (the FTDI latency timer), which would eat most of the handshake margin
// and slow every call. Best effort: ports that do not support it (pseudo-terminals, many
// drivers) are left as they are.
void PosixTransport::requestLowLatency() const {
#if defined(__linux__)
  struct serial_struct info {};
  if (::ioctl(fd_, TIOCGSERIAL, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) == 0) {
    info.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd_, TIOCSSERIAL, &info);
  }
#endif
}

}  // namespace

std::unique_ptr<Transport> openSerialTransport(const std::string& path, uint32_t baud,
                                               const SerialContext& context) {
  auto transport = std::make_unique<PosixTransport>();
  transport->open(path, baud, context);
  return transport;
}

}  // namespace vz
