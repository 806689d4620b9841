// The window over a noisy line: tk4d9p-sim with pacing, a bit flipped in 1 % of the bytes it
// sends and 1 % of its replies left unsent (as the soak runs it), at 115200 and at 4800 baud.
// For each rate: the share of picks that reach "Success." at the first try, then the share of
// poll ticks that come through (no "NOT SUPPORT"), every label checked after every tick as the
// soak checks it (a value the module never sent is a wrong value), and the longest tick. The
// ticks run back to back, not 500 ms apart: the line, not the timer, sets their pace.
//
//   bench_noisy [picks] [ticks at 115200] [ticks at 4800]   (default 60 1500 150)
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_support.h"
#include "tests/support/desktop_screen.h"
#include "tests/support/live_labels.h"
#include "tests/support/sim_process.h"

using support::SimProcess;

namespace {

constexpr double kNoise = 0.01;
constexpr double kDrop = 0.01;
constexpr double kTicksThroughFloorPercent = 97;
constexpr double kFirstTryPicksFloorPercent = 95;
constexpr double kLongestTickBoundMs = 500;  // the poll period: at 115200 no tick may take it

// The module as the simulator plays it, and as the label check takes it for the truth: every
// status bit the window shows, so that each tick also reads the error code (ten calls).
sim::Options noisyModule(uint32_t baud, uint64_t seed) {
  sim::Options o;
  o.baud = baud;
  o.status = 1 | 2 | 4 | 8 | 32 | 64;
  o.errorCode = -5;
  o.noise = kNoise;
  o.drop = kDrop;
  o.seed = seed;
  return o;
}

std::vector<std::string> simArguments(const sim::Options& o) {
  return {"--baud",       std::to_string(o.baud),      "--status", std::to_string(o.status),
          "--error-code", std::to_string(o.errorCode), "--noise",  std::to_string(o.noise),
          "--drop",       std::to_string(o.drop),      "--seed",   std::to_string(o.seed)};
}

double percent(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0; }

void picksAndTicks(uint32_t baud, int picks, int ticks) {
  const sim::Options module = noisyModule(baud, baud);
  SimProcess sim;
  const std::string path = sim.start(simArguments(module));
  const std::string at = " @" + std::to_string(baud) + ", noise 1 % + drop 1 %";

  MainForm form;
  int firstTry = 0;
  std::vector<double> pickMs;
  for (int i = 0; i < picks; ++i) {
    form.cobDevPath->setEditText(QString::fromStdString(path));
    const auto start = bench::Clock::now();
    form.cobDevPath_SelectedIndexChanged();
    pickMs.push_back(bench::millisSince(start));
    if (form.labelErrMsg->text() == "Success.") ++firstTry;
  }
  bench::boundRow(("picks at the first try" + at).c_str(), percent(firstTry, picks), "%",
                  kFirstTryPicksFloorPercent, "floor", bench::Bound::AtLeast);
  std::printf("picks @%-7u %d of %d at the first try, median %.1f ms, longest %.1f ms\n", baud,
              firstTry, picks, bench::median(pickMs),
              pickMs.empty() ? 0.0 : *std::max_element(pickMs.begin(), pickMs.end()));
  // The ticks need a connection; a pick that failed here is counted above, not in the ticks.
  for (int i = 0; i < 20 && form.labelErrMsg->text() != "Success."; ++i) {
    form.cobDevPath->setEditText(QString::fromStdString(path));
    form.cobDevPath_SelectedIndexChanged();
  }
  if (form.labelErrMsg->text() != "Success.") {
    std::fprintf(stderr, "no connection at %u over the noisy line\n", baud);
    return;
  }
  support::LiveLabelCheck labels(module);
  labels.start(form);
  int through = 0;
  int wrong = 0;
  std::vector<double> tickMs;
  for (int i = 0; i < ticks; ++i) {
    const auto start = bench::Clock::now();
    form.timerValueUpdate_Tick();
    tickMs.push_back(bench::millisSince(start));
    const support::LiveLabelCheck::Verdict verdict = labels.afterTick(form);
    if (!verdict.failed) ++through;
    if (verdict.wrong) {
      ++wrong;
      std::fprintf(stderr, "wrong value @%u after tick %d %s", baud, i,
                   labels.describeWrong().c_str());
    }
  }
  const double longest = tickMs.empty() ? 0 : *std::max_element(tickMs.begin(), tickMs.end());
  bench::boundRow(("ticks through" + at).c_str(), percent(through, ticks), "%",
                  kTicksThroughFloorPercent, "floor", bench::Bound::AtLeast);
  bench::boundRow(("wrong values" + at).c_str(), wrong, "values", 0, "none", bench::Bound::AtMost);
  if (baud == 115200) {
    bench::boundRow(("longest tick" + at).c_str(), longest, "ms", kLongestTickBoundMs,
                    "the poll period", bench::Bound::AtMost);
  } else {
    bench::row(("longest tick" + at).c_str(), longest, "ms", kLongestTickBoundMs, "the poll period",
               bench::kNoTarget);
  }
  std::printf(
      "ticks @%-7u %d of %d through, %d wrong values, median %.1f ms, p99 %.1f ms, longest "
      "%.1f ms\n",
      baud, through, ticks, wrong, bench::median(tickMs), bench::percentile(tickMs, 0.99), longest);
}

}  // namespace

int main(int argc, char** argv) {
  const auto screen = support::useDesktopTestScreen();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int picks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int fastTicks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1500;
  const int slowTicks = argc > 3 ? std::max(1, std::atoi(argv[3])) : 150;
  picksAndTicks(115200, picks, fastTicks);
  picksAndTicks(4800, picks, slowTicks);
  return 0;
}
