// The POSIX transport's I/O (write, poll and read straight on the port's descriptor) beside
// QSerialPort's own blocking calls (write + waitForBytesWritten, waitForReadyRead + read),
// each under the same session: one device function's round trip against tk4d9p-sim
// --no-pace, and one poll's exchanges against tk4d9p-sim paced at 115200 baud. Each side has
// a simulator of its own and the two take turns call by call (poll by poll), so both see
// the same state of the machine.
//
//   bench_transport [calls]   (default 2000 round trips per side, calls / 20 polls)
//
// The QSerialPort transport lives here only: it is what the library would be without the
// descriptor I/O, kept to measure that choice.
#include <QCoreApplication>
#include <QSerialPort>
#include <QString>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "device/vzlib.h"
#include "lib/port/transport.h"
#include "lib/vz/serial_session.h"
#include "tests/support/sim_process.h"

namespace {

constexpr int kWarmUpCalls = 300;
constexpr int kWarmUpPolls = 5;
constexpr int kPollsPerCall = 20;  // poll ticks measured per `calls / kPollsPerCall`
constexpr int kMinPolls = 20;
constexpr std::chrono::milliseconds kTimeout{500};

int remainingMillis(vz::Clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - vz::Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// QSerialPort opened as the library opens a port, written and read only through its own
// blocking API.
class QtBlockingTransport final : public vz::Transport {
 public:
  QtBlockingTransport(const std::string& path, uint32_t baud) : baud_(baud) {
    port_.setPortName(QString::fromStdString(path));
    port_.setBaudRate(static_cast<qint32>(baud));
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
      throw std::runtime_error("QSerialPort cannot open " + path + ": " +
                               port_.errorString().toStdString());
    }
  }

  uint32_t baud() const override { return baud_; }

  Io write(std::span<const uint8_t> bytes, vz::Clock::time_point deadline) override {
    const auto size = static_cast<qint64>(bytes.size());
    if (port_.write(reinterpret_cast<const char*>(bytes.data()), size) != size) return Io::Lost;
    while (port_.bytesToWrite() > 0) {
      const int left = remainingMillis(deadline);
      if (left == 0) return Io::TimedOut;
      if (!port_.waitForBytesWritten(left) && failed()) return Io::Lost;
    }
    return Io::Ok;
  }

  Io read(std::span<uint8_t> into, size_t& got, vz::Clock::time_point deadline) override {
    got = 0;
    for (;;) {
      if (port_.bytesAvailable() > 0) {
        const qint64 n =
            port_.read(reinterpret_cast<char*>(into.data()), static_cast<qint64>(into.size()));
        if (n <= 0) return Io::Lost;
        got = static_cast<size_t>(n);
        return Io::Ok;
      }
      const int left = remainingMillis(deadline);
      if (left == 0) return Io::TimedOut;
      if (!port_.waitForReadyRead(left) && failed()) return Io::Lost;
    }
  }

  void discardInput() override { port_.clear(QSerialPort::Input); }
  void discardOutput() override { port_.clear(QSerialPort::Output); }

 private:
  // A wait that ended for any reason but its time running out.
  bool failed() {
    const QSerialPort::SerialPortError error = port_.error();
    port_.clearError();
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
  }

  QSerialPort port_;
  uint32_t baud_;
};

enum class Kind { Descriptor, QtBlocking };

// A simulator and a session on it over one kind of transport.
class Side {
 public:
  Side(Kind kind, const std::vector<std::string>& simArgs, uint32_t baud)
      : context_{sim_.start(simArgs), baud, {}, {}, nullptr} {
    std::unique_ptr<vz::Transport> transport;
    if (kind == Kind::Descriptor) {
      transport = vz::openTransport(context_.port, baud, context_);
    } else {
      transport = std::make_unique<QtBlockingTransport>(context_.port, baud);
    }
    session_.setTimeout(kTimeout);
    session_.start(std::move(transport), context_);
  }

  void call(int16_t code) {
    session_.transact(proto::makeCall(0, code, 0), proto::FrameType::CallReply, context_);
  }

  void poll() {
    for (const bench::PollRead& read : bench::pollReads()) call(read.code);
  }

 private:
  support::SimProcess sim_;  // before the session, which opens its port
  vz::SerialContext context_;
  vz::SerialSession session_;
};

// Runs `calls` of each side's `step` in turn, the side that goes first alternating; returns
// the samples of each side, in microseconds.
template <class Step>
std::pair<std::vector<double>, std::vector<double>> alternate(int warmUp, int calls, Step&& step,
                                                              Side& a, Side& b) {
  std::vector<double> as, bs, ignored;
  const auto timed = [&](std::vector<double>& into, Side& side) {
    const auto start = bench::Clock::now();
    step(side);
    into.push_back(bench::millisSince(start) * 1000);
  };
  for (int i = 0; i < warmUp; ++i) {
    timed(ignored, a);
    timed(ignored, b);
  }
  for (int i = 0; i < calls; ++i) {
    if (i % 2 == 0) {
      timed(as, a);
      timed(bs, b);
    } else {
      timed(bs, b);
      timed(as, a);
    }
  }
  return {as, bs};
}

void printSide(const char* what, const char* name, const std::vector<double>& us, double scale,
               const char* unit) {
  std::printf("%s, %-28s median %8.2f %s  p99 %8.2f %s  (%zu samples)\n", what, name,
              bench::median(us) / scale, unit, bench::percentile(us, 0.99) / scale, unit,
              us.size());
}

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  const int polls = std::max(kMinPolls, calls / kPollsPerCall);
  constexpr uint32_t kBaud = 115200;

  try {
    const auto roundTrip = [](Side& side) { side.call(DeviceFunction::GetGear); };
    const auto poll = [](Side& side) { side.poll(); };
    std::vector<double> fdTrip, qtTrip, fdPoll, qtPoll;
    {
      Side fd(Kind::Descriptor, {"--no-pace", "--no-publish"}, kBaud);
      Side qt(Kind::QtBlocking, {"--no-pace", "--no-publish"}, kBaud);
      std::tie(fdTrip, qtTrip) = alternate(kWarmUpCalls, calls, roundTrip, fd, qt);
    }
    {
      const std::vector<std::string> paced = {"--baud", std::to_string(kBaud), "--no-publish"};
      Side fd(Kind::Descriptor, paced, kBaud);
      Side qt(Kind::QtBlocking, paced, kBaud);
      std::tie(fdPoll, qtPoll) = alternate(kWarmUpPolls, polls, poll, fd, qt);
    }
    printSide("round trip", "descriptor write/poll/read", fdTrip, 1, "us");
    printSide("round trip", "QSerialPort waitFor* calls", qtTrip, 1, "us");
    printSide("poll @115200", "descriptor write/poll/read", fdPoll, 1000, "ms");
    printSide("poll @115200", "QSerialPort waitFor* calls", qtPoll, 1000, "ms");

    const char* ref = "descriptor I/O";
    bench::row("transport round trip, median, QSerialPort waits", bench::median(qtTrip), "us",
               bench::median(fdTrip), ref, bench::kNoTarget);
    bench::row("transport round trip, p99, QSerialPort waits", bench::percentile(qtTrip, 0.99),
               "us", bench::percentile(fdTrip, 0.99), ref, bench::kNoTarget);
    bench::row("transport poll @115200, median, QSerialPort waits", bench::median(qtPoll) / 1000,
               "ms", bench::median(fdPoll) / 1000, ref, bench::kNoTarget);
    bench::row("transport poll @115200, p99, QSerialPort waits",
               bench::percentile(qtPoll, 0.99) / 1000, "ms", bench::percentile(fdPoll, 0.99) / 1000,
               ref, bench::kNoTarget);
  } catch (VZException* e) {
    std::fprintf(stderr, "a library call failed\n");
    VZExceptionFactory::Recycle(&e);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
