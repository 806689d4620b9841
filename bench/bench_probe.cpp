// Time from a pick in the device list to "Success." (the whole handler: the window shows the
// message once it returns) against module-sim (pacing on) at each of the six rates, beside
// its floor: the wire time of the handshake and the two refreshes, plus 150 ms per rate tried
// before the right one; and beside what a 500 ms wait per wrong rate would cost. For the
// first rate (no wrong rate before it) also beside the same exchanges made over a plain
// descriptor, without the device library or the window: what the port and the simulator
// themselves take.
//
//   bench_probe [runs]        (default 3 runs per rate; prints the median)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_support.h"
#include "tools/sim-launcher/sim_process.h"

namespace {
constexpr uint32_t kRates[] = {2000000, 921600, 460800, 115200, 9600, 4800};
constexpr double kWrongRateAllowanceMs = 150;
constexpr double kTimeoutPerWrongRateMs = 500;
constexpr int kRawReplyTimeoutMs = 500;

speed_t speedConstant(uint32_t baud) {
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

// Sends `request` and reads until a whole frame comes back.
bool exchange(int fd, const proto::Frame& request) {
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  const size_t size = proto::encode(request, wire);
  if (::write(fd, wire.data(), size) != static_cast<ssize_t>(size)) return false;
  proto::Decoder decoder;
  proto::Frame reply;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kRawReplyTimeoutMs) <= 0) return false;
    std::array<uint8_t, 256> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (decoder.feed(chunk[static_cast<size_t>(i)], reply) == proto::Decoder::Result::Frame) {
        return true;
      }
    }
  }
}

// A pick's exchanges (Hello, then twice the model id and the five settings reads) over a
// plain descriptor opened and set up at `baud`, opening and closing included; -1 on failure.
double rawLinkMillis(const std::string& path, uint32_t baud) {
  const auto start = bench::Clock::now();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  bool ok = ::tcgetattr(fd, &tio) == 0;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  ok = ok && ::cfsetspeed(&tio, speedConstant(baud)) == 0 && ::tcsetattr(fd, TCSANOW, &tio) == 0;
  uint8_t seq = 0;
  ok = ok && exchange(fd, proto::makeHello(++seq));
  for (int refresh = 0; ok && refresh < 2; ++refresh) {
    proto::Frame model;
    model.type = proto::FrameType::GetModel;
    model.seq = ++seq;
    ok = exchange(fd, model);
    using namespace DeviceFunction;
    for (int16_t code : {GetInputMode, GetOutputMode, GetInputInvertMask, GetCh1Max, GetCh2Max}) {
      ok = ok && exchange(fd, proto::makeCall(++seq, code, 0));
    }
  }
  ::close(fd);
  return ok ? bench::millisSince(start) : -1;
}
}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  int failures = 0;
  MainForm form;
  for (size_t i = 0; i < std::size(kRates); ++i) {
    const uint32_t rate = kRates[i];
    SimProcess sim;
    const std::string path = sim.start({"--baud", std::to_string(rate)});
    // Before the window opens the port, so the two never share it.
    std::vector<double> raw;
    for (int run = 0; i == 0 && run < runs + 1; ++run) {  // the first run warms up
      const double ms = rawLinkMillis(path, rate);
      if (run > 0) raw.push_back(ms);
    }
    // The whole handler: the window is painted again, and "Success." seen, once it returns.
    std::vector<double> samples;
    for (int run = 0; run < runs + 1; ++run) {  // the first run warms up
      form.cobDevPath->setEditText(QString::fromStdString(path));
      const auto start = bench::Clock::now();
      form.cobDevPath_SelectedIndexChanged();
      const double ms = bench::millisSince(start);
      if (form.labelErrMsg->text() != "Success.") {
        std::fprintf(stderr, "%u: %s\n", rate, form.labelErrMsg->text().toUtf8().constData());
        ++failures;
      }
      if (run > 0) samples.push_back(ms);
    }
    const double wrongRates = static_cast<double>(i);
    const double wire = bench::wireMillis(
        bench::handshakeBytes() + 2 * bench::refreshBytes(std::strlen("HX-TK4D9P")), rate);
    const double med = bench::median(samples);
    const std::string figure = "pick to Success. @" + std::to_string(rate);
    bench::row(figure.c_str(), med, "ms", wire + kWrongRateAllowanceMs * wrongRates,
               "wire of handshake + 2 refreshes + 150 ms/wrong rate", 0);
    if (rate == 4800) {
      bench::row((figure + ", vs 1.3 x wire").c_str(), med, "ms",
                 1.3 * wire + kWrongRateAllowanceMs * wrongRates, "1.3 x wire + 150 ms/wrong rate",
                 0);
    }
    if (i == 0) {  // no wrong rate, so 500 ms waits would not come into it
      if (raw.empty() || *std::min_element(raw.begin(), raw.end()) < 0) {
        std::fprintf(stderr, "%u: the plain exchanges failed\n", rate);
        ++failures;
      } else {
        // What the port and the simulator take for the same exchanges, beside the wire time.
        bench::row((figure + ", vs a plain descriptor").c_str(), med, "ms", bench::median(raw),
                   "same exchanges, no library or window", bench::kNoTarget);
        bench::row(("plain descriptor @" + std::to_string(rate)).c_str(), bench::median(raw), "ms",
                   wire, "wire of the same exchanges", bench::kNoTarget);
      }
    } else {
      bench::row((figure + ", vs 500 ms waits").c_str(), med, "ms",
                 wire + kTimeoutPerWrongRateMs * wrongRates, "wire + 500 ms/wrong rate", 0);
    }
  }
  return failures == 0 ? 0 : 1;
}
