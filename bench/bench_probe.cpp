// Time from a pick in the device list to "Success." (the whole handler: the window shows the
// message once it returns) against tk4d9p-sim (pacing on) at each rate of the probe, beside
// its floor: the wire time of the handshake and the two refreshes, plus 150 ms per rate tried
// before the right one; and beside what a 500 ms wait per wrong rate would cost. The first
// rate (no wrong rate before it) is measured against the same exchanges made over a plain
// descriptor, without the device library or the window (what the port and the simulator
// themselves take): at most 1.5 times that; its wire time is shown beside it.
//
//   bench_probe [runs]        (default 3 runs per rate; prints the median)
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_support.h"
#include "operations/baud_rates.h"
#include "tests/support/desktop_screen.h"
#include "tests/support/raw_client.h"
#include "tests/support/sim_process.h"

using support::RawClient;
using support::SimProcess;

namespace {
constexpr double kWrongRateAllowanceMs = 150;
constexpr double kTimeoutPerWrongRateMs = 500;
constexpr double kTopRateOverPlainDescriptor = 1.5;
constexpr std::chrono::milliseconds kPlainReplyTimeout{500};

// A pick's exchanges (Hello, then twice the model id and the five settings reads) over a
// plain descriptor opened and set up at `baud`, opening and closing included; -1 on failure.
double rawLinkMillis(const std::string& path, uint32_t baud) {
  const auto start = bench::Clock::now();
  RawClient link(path, baud);
  bool ok = link.ok() && link.request(proto::makeHello(0), kPlainReplyTimeout);
  for (int refresh = 0; ok && refresh < 2; ++refresh) {
    proto::Frame model;
    model.type = proto::FrameType::GetModel;
    ok = link.request(model, kPlainReplyTimeout).has_value();
    for (int16_t code : bench::refreshCodes()) {
      ok = ok && link.call(code, 0, kPlainReplyTimeout).has_value();
    }
  }
  return ok ? bench::millisSince(start) : -1;
}
}  // namespace

int main(int argc, char** argv) {
  const auto screen = support::useDesktopTestScreen();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  int failures = 0;
  MainForm form;
  for (size_t i = 0; i < kProbeOrder.size(); ++i) {
    const uint32_t rate = kProbeOrder[i];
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
    if (i > 0) {
      bench::row(figure.c_str(), med, "ms", wire + kWrongRateAllowanceMs * wrongRates,
                 "wire of handshake + 2 refreshes + 150 ms/wrong rate", 0);
    }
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
        // With no wrong rate to carry an allowance, wire time alone is below what the port and
        // the simulator take for the same exchanges: the bound is those exchanges over a plain
        // descriptor in the same run, with the library's and the window's share on top.
        bench::row(figure.c_str(), med, "ms", bench::median(raw),
                   "same exchanges over a plain descriptor", kTopRateOverPlainDescriptor);
        bench::row((figure + ", vs wire").c_str(), med, "ms", wire,
                   "wire of handshake + 2 refreshes", bench::kNoTarget);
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
