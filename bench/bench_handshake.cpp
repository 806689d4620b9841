// Connect's handshake through the device library against tk4d9p-sim with pacing on: how long
// a good connect takes at 115200 and 4800 (median and worst), and how long a wrong rate takes
// to fail (a simulator at 115200 asked at 2000000, 9600 and 4800), each beside the deadline
// the library derives from the handshake's wire time (see serial_session.cpp).
//
//   bench_handshake [connects]   (default 200 per rate; wrong rates: connects / 10)
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "device/vzlib.h"
#include "tests/support/sim_process.h"

namespace {

constexpr int kMinWrongRateTries = 5;
constexpr int kWrongRateShare = 10;
constexpr double kMarginMs = 30;   // as the library's handshake margin
constexpr double kWireFactor = 2;  // as the library's allowance for the wire time
constexpr int kAttempts = 2;

// One handshake attempt's deadline at `baud`, as the library derives it.
double attemptDeadlineMs(uint32_t baud) {
  return std::ceil(kWireFactor * bench::wireMillis(bench::handshakeBytes(), baud)) + kMarginMs;
}

// Milliseconds per Connect of a fresh device object at `baud` to `path`, and whether each
// raised.
struct Tries {
  std::vector<double> millis;
  int raised = 0;
};

Tries connects(const std::string& path, uint32_t baud, int count) {
  std::wstring widePath(path.begin(), path.end());
  VZString vzPath(widePath.c_str());
  Tries tries;
  for (int i = 0; i < count; ++i) {
    VZSerialDevice device;
    const auto start = bench::Clock::now();
    try {
      device.Connect(&vzPath, baud);
    } catch (VZException* e) {
      ++tries.raised;
      VZExceptionFactory::Recycle(&e);
    }
    tries.millis.push_back(bench::millisSince(start));
  }
  return tries;
}

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const int wrongCount = std::max(kMinWrongRateTries, count / kWrongRateShare);
  int unexpected = 0;

  for (const uint32_t baud : {115200u, 4800u}) {
    support::SimProcess sim;
    const std::string path = sim.start({"--baud", std::to_string(baud), "--no-publish"});
    const Tries t = connects(path, baud, count);
    unexpected += t.raised;
    const double deadline = attemptDeadlineMs(baud);
    const std::string at = "@" + std::to_string(baud);
    bench::row(("connect " + at + ", median").c_str(), bench::median(t.millis), "ms", deadline,
               "one handshake attempt's deadline", 1.0);
    bench::row(("connect " + at + ", worst").c_str(), bench::percentile(t.millis, 1), "ms",
               kAttempts * deadline, "both attempts' deadline", 1.0);
    std::printf("connect %-9s %d connects, %d failed: median %.1f ms, worst %.1f ms\n", at.c_str(),
                count, t.raised, bench::median(t.millis), bench::percentile(t.millis, 1));
  }

  support::SimProcess sim;
  const std::string path = sim.start({"--baud", "115200", "--no-publish"});
  for (const uint32_t wrong : {2000000u, 9600u, 4800u}) {
    const Tries t = connects(path, wrong, wrongCount);
    unexpected += wrongCount - t.raised;
    const std::string figure = "wrong rate @" + std::to_string(wrong) + " fails after";
    bench::row(figure.c_str(), bench::median(t.millis), "ms", kAttempts * attemptDeadlineMs(wrong),
               "both attempts' deadline", bench::kNoTarget);
    std::printf("wrong rate @%-8u %d tries, %d connected: median %.1f ms, worst %.1f ms\n", wrong,
                wrongCount, wrongCount - t.raised, bench::median(t.millis),
                bench::percentile(t.millis, 1));
  }
  if (unexpected > 0) std::fprintf(stderr, "%d connects ended the wrong way\n", unexpected);
  return unexpected > 0 ? 1 : 0;
}
