// Time from a pick in the device list to "Success." against module-sim (pacing on) at each of
// the six rates, beside its floor: the wire time of the handshake and the two refreshes, plus
// 150 ms per rate tried before the right one; and beside what a 500 ms wait per wrong rate
// would cost.
//
//   bench_probe [runs]        (default 3 runs per rate; prints the median)
#include <QApplication>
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
}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  std::printf("%-8s %6s %12s %12s %12s %14s %7s\n", "rate", "wrong", "median ms", "wire ms",
              "target ms", "500ms-wait ms", "ratio");
  int failures = 0;
  MainForm form;
  for (size_t i = 0; i < std::size(kRates); ++i) {
    const uint32_t rate = kRates[i];
    SimProcess sim;
    const std::string path = sim.start({"--baud", std::to_string(rate)});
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
    const double wire = bench::wireMillis(
        bench::handshakeBytes() + 2 * bench::refreshBytes(std::strlen("HX-TK4D9P")), rate);
    const double target = wire + kWrongRateAllowanceMs * static_cast<double>(i);
    const double naive = wire + kTimeoutPerWrongRateMs * static_cast<double>(i);
    const double med = bench::median(samples);
    std::printf("%-8u %6zu %12.1f %12.1f %12.1f %14.1f %7.2f\n", rate, i, med, wire, target, naive,
                med / target);
    const std::string figure = "pick to Success. @" + std::to_string(rate);
    bench::row(figure.c_str(), med, "ms",
               1.3 * wire + kWrongRateAllowanceMs * static_cast<double>(i),
               "1.3 x wire + 150 ms/wrong rate", 0);
    bench::row((figure + ", vs 500 ms waits").c_str(), med, "ms", naive, "wire + 500 ms/wrong rate",
               0);
  }
  return failures == 0 ? 0 : 1;
}
