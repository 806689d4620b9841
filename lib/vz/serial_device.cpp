// VZSerialDevice over Qt SerialPort: one framed request and one framed reply per call, with
// blocking waits only, so it needs no running event loop and works with or without a
// QCoreApplication. QSerialPort opens, locks and configures the port everywhere. On POSIX
// systems the request and the reply then go straight through the port's descriptor (write,
// poll, read): Qt's blocking API would add a second poll before every write, a copy through
// its buffers and signal emissions to each call. Elsewhere the calls use QSerialPort's
// waitForBytesWritten / waitForReadyRead.
#include <QFileInfo>
#include <QSerialPort>
#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "device/device_buffer.h"
#include "device/vzlib.h"
#include "lib/protocol/protocol.h"
#include "lib/vz/serial_errors.h"
#include "lib/vz/utf8.h"
#include "lib/vz/vz_string_impl.h"

#if defined(__unix__) || defined(__APPLE__)
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#define VZ_SERIAL_DIRECT_IO 1
#endif
#if defined(__linux__)
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using vz::SerialContext;
using vz::SerialFailure;

// Until SetTimeout says otherwise.
constexpr std::chrono::milliseconds kDefaultTimeout = 1000ms;

// Handshake deadline. A wrong rate must fail fast: the window tries six rates in turn, so
// waiting the full time-out at each wrong one would make connecting take seconds. A module
// that answers at the right rate needs the wire time of Hello and HelloReply (9 + 9 bytes:
// 1.6 ms at 115200, 37.5 ms at 4800) plus its own turn-around and our wake-up. We allow twice
// the wire time (the module may take the wire time itself to read our Hello before it
// answers, and adapters add gaps between bytes) plus a fixed margin that covers a USB
// adapter that batches received bytes for up to 16 ms (FTDI latency timer, where low latency
// cannot be set) and the scheduling delay of a loaded machine for both ends. That gives
// 34 ms per attempt at 115200 and 105 ms at 4800. The Hello is sent up to twice, and a late
// answer to the first one still counts during the second attempt, so one lost or garbled
// frame, or one slow wake-up, does not fail a good module; a wrong rate fails after at most
// 2 x 34 ms at 115200 (2 x 105 ms at 4800), far below the time-out.
// Measured against module-sim (paced, 15 cores): a good connect takes 2.4 ms median at 115200
// (28 ms worst of 200 with every core busy) and 39 ms at 4800 (91 ms worst loaded, 239 ms
// with two busy loops per core, still no false failure); a wrong rate fails after 64 ms at
// 2000000, 138 ms at 9600 and 212 ms at 4800.
constexpr std::chrono::milliseconds kHandshakeMargin = 30ms;
constexpr int kHandshakeWireFactor = 2;
constexpr int kHandshakeAttempts = 2;

// Bytes read from the port per read call; frames are decoded straight out of this.
constexpr size_t kReadChunk = 256;

std::chrono::milliseconds handshakeAttemptDeadline(size_t roundTripBytes, uint32_t baud) {
  const auto wire = std::chrono::microseconds(proto::wireTimeMicros(roundTripBytes, baud));
  return std::chrono::ceil<std::chrono::milliseconds>(kHandshakeWireFactor * wire) +
         kHandshakeMargin;
}

int remainingMillis(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

std::string millisText(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

#if defined(__unix__) || defined(__APPLE__)
// The device node behind `path` (links resolved), so that the lock file and the exclusive
// open guard one port however it is named; empty when nothing is there.
std::string systemPathOf(const std::string& path) {
  const QString canonical = QFileInfo(QString::fromUtf8(path.c_str())).canonicalFilePath();
  return canonical.toUtf8().toStdString();
}
#endif

}  // namespace

struct VZSerialDevice::Impl {
  enum class Next { Frame, Bad, TimedOut, Lost };

  QSerialPort port;
#if defined(VZ_SERIAL_DIRECT_IO)
  int fd = -1;  // the open port's descriptor (owned by `port`; non-blocking), else -1
#endif
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::string path;  // as the caller gave it, for messages
  uint32_t baud = 0;
  bool connected = false;
  uint8_t seq = 0;

  // Fixed buffers: no call allocates on its normal path.
  proto::Decoder decoder;
  proto::Frame received;
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  std::array<char, kReadChunk> chunk{};
  size_t chunkUsed = 0;
  size_t chunkPos = 0;

  SerialContext context() const { return SerialContext{path, baud, {}, {}, nullptr}; }

  uint8_t nextSeq() { return ++seq; }

  void closePort() noexcept {
    try {
      if (port.isOpen()) port.close();
    } catch (...) {
    }
#if defined(VZ_SERIAL_DIRECT_IO)
    fd = -1;
#endif
    connected = false;
  }

  [[noreturn]] void disconnected(const SerialContext& c) {
    closePort();
    vz::raiseSerialFailure(SerialFailure::Disconnected, c);
  }

  // Raises "not open" on a closed object, and "device disconnected" when the port failed
  // since the last call (an event loop, where there is one, may have noticed it first).
  void ensureOpen(const SerialContext& c) {
    if (!connected || !port.isOpen()) {
      connected = false;
      vz::raiseSerialFailure(SerialFailure::NotOpen, c);
    }
    if (port.error() == QSerialPort::ResourceError) disconnected(c);
    port.clearError();
  }

  // Drops whatever arrived before this request: late replies, noise, a partial frame.
  void discardStale(const SerialContext& c) {
    port.clear(QSerialPort::Input);
    if (port.error() == QSerialPort::ResourceError) disconnected(c);
    port.clearError();
    decoder.reset();
    chunkUsed = chunkPos = 0;
  }

  enum class Sent { Ok, TimedOut, Lost };

  // Drops what a timed-out request left unsent (in the port's buffer or the system's output
  // queue): the request has failed, so it must not reach the module later when the line
  // moves again, nor pile up behind the next requests while the line stays stuck.
  void discardUnsent() {
    port.clear(QSerialPort::Output);
    port.clearError();
  }

#if defined(VZ_SERIAL_DIRECT_IO)
  enum class Wait { Ready, TimedOut, HungUp, Failed };

  // Waits until the descriptor is ready for `events`, the deadline passes, or the port hangs
  // up (the cable or the device is gone). HungUp may come with readable bytes still there.
  Wait waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
      const int left = remainingMillis(deadline);
      if (left == 0) return Wait::TimedOut;
      pollfd pfd{fd, events, 0};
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
#endif

  // Writes one frame and waits until the system has taken it.
  Sent send(const proto::Frame& frame, Clock::time_point deadline) {
    const size_t size = proto::encode(frame, wire);
    if (size == 0) return Sent::Lost;
#if defined(VZ_SERIAL_DIRECT_IO)
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, wire.data() + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Sent::Lost;
      switch (waitFor(POLLOUT, deadline)) {  // the output queue is full
        case Wait::Ready:
          break;
        case Wait::TimedOut:
          return Sent::TimedOut;
        case Wait::HungUp:
        case Wait::Failed:
          return Sent::Lost;
      }
    }
#else
    const qint64 written =
        port.write(reinterpret_cast<const char*>(wire.data()), static_cast<qint64>(size));
    if (written != static_cast<qint64>(size)) return Sent::Lost;
    while (port.bytesToWrite() > 0) {
      const int left = remainingMillis(deadline);
      if (left == 0) return Sent::TimedOut;
      if (!port.waitForBytesWritten(left)) {
        const auto error = port.error();
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) return Sent::Lost;
        port.clearError();
      }
    }
#endif
    return Sent::Ok;
  }

  // Decodes until a whole frame, a bad frame, the deadline or a lost port.
  Next nextFrame(Clock::time_point deadline) {
#if defined(VZ_SERIAL_DIRECT_IO)
    bool hungUp = false;
#endif
    for (;;) {
      while (chunkPos < chunkUsed) {
        switch (decoder.feed(static_cast<uint8_t>(chunk[chunkPos++]), received)) {
          case proto::Decoder::Result::Frame:
            return Next::Frame;
          case proto::Decoder::Result::Bad:
          case proto::Decoder::Result::Overflow:
            return Next::Bad;
          case proto::Decoder::Result::NeedMore:
            break;
        }
      }
#if defined(VZ_SERIAL_DIRECT_IO)
      // Waits first: a reply is never there the moment the request has gone out. The port is
      // non-blocking and, as QSerialPort sets it up, a read with nothing to read returns 0.
      bool readable = false;
      if (!hungUp) {
        switch (waitFor(POLLIN, deadline)) {
          case Wait::Ready:
            readable = true;
            break;
          case Wait::TimedOut:
            return Next::TimedOut;
          case Wait::HungUp:
            hungUp = true;  // take what is still there, then report the port lost
            break;
          case Wait::Failed:
            return Next::Lost;
        }
      }
      const ssize_t got = ::read(fd, chunk.data(), chunk.size());
      if (got > 0) {
        chunkUsed = static_cast<size_t>(got);
        chunkPos = 0;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // Nothing from a port that poll called readable (or hung up) is an end of file.
      if (hungUp || (got == 0 && readable) ||
          (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        return Next::Lost;
      }
#else
      if (port.bytesAvailable() > 0) {
        const qint64 got = port.read(chunk.data(), static_cast<qint64>(chunk.size()));
        if (got < 0) return Next::Lost;
        chunkUsed = static_cast<size_t>(got);
        chunkPos = 0;
        continue;
      }
      const int left = remainingMillis(deadline);
      if (left == 0) return Next::TimedOut;
      if (!port.waitForReadyRead(left)) {
        const auto error = port.error();
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) {
          return Next::Lost;
        }
        port.clearError();
      }
#endif
    }
  }

  [[noreturn]] void raiseErrorReply(const SerialContext& c) {
    switch (static_cast<proto::ErrorCode>(received.payload[0])) {
      case proto::ErrorCode::NotSupported:
        vz::raiseSerialFailure(SerialFailure::NotSupported, c);
      case proto::ErrorCode::BadArgument:
        vz::raiseSerialFailure(SerialFailure::BadArgument, c);
      case proto::ErrorCode::MalformedRequest:
        vz::raiseSerialFailure(SerialFailure::MalformedRequest, c);
      case proto::ErrorCode::BadVersion:
        break;
    }
    vz::raiseSerialFailure(SerialFailure::UnexpectedError, c, std::to_string(received.payload[0]));
  }

  // One request, one reply of `replyType` with the request's seq and code. Frames for other
  // requests are ignored; an Error reply, a garbled frame, the time-out or a lost port raise.
  const proto::Frame& transact(proto::Frame request, proto::FrameType replyType,
                               const SerialContext& c) {
    ensureOpen(c);
    discardStale(c);
    request.seq = nextSeq();
    const std::chrono::milliseconds budget = timeout;
    const Clock::time_point deadline = Clock::now() + budget;
    switch (send(request, deadline)) {
      case Sent::Ok:
        break;
      case Sent::TimedOut:
        discardUnsent();
        vz::raiseSerialFailure(SerialFailure::WriteTimeout, c, millisText(budget));
      case Sent::Lost:
        disconnected(c);
    }
    for (;;) {
      switch (nextFrame(deadline)) {
        case Next::TimedOut:
          vz::raiseSerialFailure(SerialFailure::Timeout, c, millisText(budget));
        case Next::Lost:
          disconnected(c);
        case Next::Bad:
          vz::raiseSerialFailure(SerialFailure::Garbled, c);
        case Next::Frame:
          break;
      }
      if (received.seq != request.seq || received.code != request.code) continue;
      if (received.type == replyType) return received;
      if (received.type == proto::FrameType::Error) raiseErrorReply(c);
    }
  }

  void open(const SerialContext& c) {
    std::string systemPath = path;
#if defined(__unix__) || defined(__APPLE__)
    if (!path.empty() && path.front() == '/') {
      systemPath = systemPathOf(path);
      if (systemPath.empty()) vz::raiseSerialFailure(SerialFailure::NoSuchPort, c);
      struct stat info {};
      if (::stat(systemPath.c_str(), &info) == 0 && !S_ISCHR(info.st_mode)) {
        vz::raiseSerialFailure(SerialFailure::NotASerialPort, c);
      }
    }
#endif
    if (baud == 0 || baud > static_cast<uint32_t>(INT32_MAX)) {
      vz::raiseSerialFailure(SerialFailure::RateNotSupported, c);
    }
    port.setPortName(QString::fromUtf8(systemPath.c_str()));
    port.setBaudRate(static_cast<qint32>(baud));
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.clearError();
    // QSerialPort opens exclusively: TIOCEXCL on the descriptor and a lock file, so no other
    // program can take the port while we have it (the lock file also stops a program run by
    // root, which TIOCEXCL does not).
    if (!port.open(QIODevice::ReadWrite)) {
      const QSerialPort::SerialPortError error = port.error();
      const std::string reason = port.errorString().toUtf8().toStdString();
      port.clearError();
      switch (error) {
        case QSerialPort::DeviceNotFoundError:
          vz::raiseSerialFailure(SerialFailure::NoSuchPort, c);
        case QSerialPort::PermissionError:
          // The system says the same for "no right to open" and "someone else has it".
#if defined(__unix__) || defined(__APPLE__)
          if (::access(systemPath.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
            vz::raiseSerialFailure(SerialFailure::PermissionDenied, c,
                                   vz::permissionAdvice(systemPath));
          }
#endif
          vz::raiseSerialFailure(SerialFailure::PortInUse, c);
        case QSerialPort::UnsupportedOperationError:
          vz::raiseSerialFailure(SerialFailure::RateNotSupported, c);
        default:
          vz::raiseSerialFailure(SerialFailure::OpenFailed, c, reason);
      }
    }
    connected = true;
#if defined(VZ_SERIAL_DIRECT_IO)
    fd = static_cast<int>(port.handle());
    if (fd < 0) vz::raiseSerialFailure(SerialFailure::OpenFailed, c, "no descriptor");
#endif
    requestLowLatency();
  }

  // Asks a USB serial driver to hand received bytes to the reader at once instead of
  // batching them for up to 16 ms (the FTDI latency timer), which would eat most of the
  // handshake margin and slow every call. Best effort: ports that do not support it
  // (pseudo-terminals, many drivers) are left as they are.
  void requestLowLatency() {
#if defined(__linux__)
    const int handle = static_cast<int>(port.handle());
    struct serial_struct info {};
    if (handle >= 0 && ::ioctl(handle, TIOCGSERIAL, &info) == 0 &&
        (info.flags & ASYNC_LOW_LATENCY) == 0) {
      info.flags |= ASYNC_LOW_LATENCY;
      (void)::ioctl(handle, TIOCSSERIAL, &info);
    }
#endif
  }

  void handshake(const SerialContext& c) {
    discardStale(c);
    const proto::Frame probe = proto::makeHello(0);
    const size_t helloBytes = proto::encode(probe, wire);
    // HelloReply has the same layout as Hello, so the same size on the wire.
    const std::chrono::milliseconds perAttempt = handshakeAttemptDeadline(2 * helloBytes, baud);

    std::array<uint8_t, kHandshakeAttempts> sent{};
    bool garbled = false;
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
      const proto::Frame hello = proto::makeHello(nextSeq());
      sent[static_cast<size_t>(attempt)] = hello.seq;
      const Clock::time_point deadline = Clock::now() + perAttempt;
      switch (send(hello, deadline)) {
        case Sent::Ok:
          break;
        case Sent::TimedOut:  // a port that cannot even take 9 bytes has no module to talk to
          vz::raiseSerialFailure(SerialFailure::NoHandshake, c, millisText(perAttempt));
        case Sent::Lost:
          disconnected(c);
      }
      bool next = false;
      while (!next) {
        switch (nextFrame(deadline)) {
          case Next::TimedOut:
            next = true;
            continue;
          case Next::Bad:
            garbled = true;
            next = true;
            continue;
          case Next::Lost:
            disconnected(c);
          case Next::Frame:
            break;
        }
        // An answer to any Hello of this Connect will do: a late one is still a module.
        const bool ours = std::find(sent.begin(), sent.begin() + attempt + 1, received.seq) !=
                          sent.begin() + attempt + 1;
        if (!ours) continue;
        if (received.type == proto::FrameType::HelloReply) {
          if (received.payload[0] == proto::kVersion) return;
          vz::raiseSerialFailure(SerialFailure::VersionMismatch, c,
                                 "the module speaks version " +
                                     std::to_string(received.payload[0]) + ", this tool " +
                                     std::to_string(proto::kVersion));
        }
        if (received.type == proto::FrameType::Error) {
          if (static_cast<proto::ErrorCode>(received.payload[0]) == proto::ErrorCode::BadVersion) {
            vz::raiseSerialFailure(
                SerialFailure::VersionMismatch, c,
                "the module does not speak version " + std::to_string(proto::kVersion));
          }
          raiseErrorReply(c);
        }
      }
    }
    vz::raiseSerialFailure(garbled ? SerialFailure::HandshakeGarbled : SerialFailure::NoHandshake,
                           c, std::to_string(kHandshakeAttempts) + " x " + millisText(perAttempt));
  }
};

VZSerialDevice::VZSerialDevice() : impl_(std::make_unique<Impl>()) {}

VZSerialDevice::~VZSerialDevice() { Close(); }

// Values below 1 ms are taken as 1 ms: a call always gets a moment for its reply.
void VZSerialDevice::SetTimeout(int milliseconds) {
  impl_->timeout = std::chrono::milliseconds(std::max(milliseconds, 1));
}

void VZSerialDevice::Connect(VZString* path, uint32_t baud) {
  Close();
  if (path == nullptr) {
    vz::raiseSerialFailure(SerialFailure::NullArgument, SerialContext{}, "the port path");
  }
  impl_->path = vz::utf8Of(path);
  impl_->baud = baud;
  const SerialContext c = impl_->context();
  if (impl_->path.empty()) vz::raiseSerialFailure(SerialFailure::NoSuchPort, c);
  try {
    impl_->open(c);
    impl_->handshake(c);
  } catch (...) {
    impl_->closePort();
    throw;
  }
}

VZString* VZSerialDevice::GetModel() {
  SerialContext c = impl_->context();
  c.request = "model id request";
  proto::Frame request;
  request.type = proto::FrameType::GetModel;
  const proto::Frame& reply = impl_->transact(request, proto::FrameType::ModelReply, c);
  // The model id is at most kMaxPayload bytes by the protocol. Invalid UTF-8 and control
  // characters become U+FFFD: the id is shown on one line and compared as text, and a NUL
  // would cut it short on its way to the window ("HX-TK4D9P<NUL>X" is not an HX-TK4D9P).
  std::string id;
  vz::utf8::appendPrintable(id, reinterpret_cast<const char*>(reply.payload.data()), reply.length);
  return VZString::FromUtf8(id.data(), static_cast<int64_t>(id.size()));
}

void VZSerialDevice::FunExec(int16_t code, int32_t argument, VZSerialDeviceBuffer* buffer) {
  SerialContext c = impl_->context();
  c.code = code;
  c.argument = argument;
  if (buffer == nullptr) vz::raiseSerialFailure(SerialFailure::NullArgument, c, "the buffer");
  const proto::Frame& reply =
      impl_->transact(proto::makeCall(0, code, argument), proto::FrameType::CallReply, c);
  // The decoder caps a CallReply at kMaxReplyPayload (the buffer's size); the rest of the
  // buffer keeps what the caller put there.
  std::memcpy(buffer->bytes, reply.payload.data(),
              std::min<size_t>(reply.length, sizeof buffer->bytes));
}

void VZSerialDevice::InitDevice() {
  SerialContext c = impl_->context();
  c.request = "re-initialise request";
  proto::Frame request;
  request.type = proto::FrameType::Init;
  impl_->transact(request, proto::FrameType::InitReply, c);
}

void VZSerialDevice::Close() { impl_->closePort(); }
