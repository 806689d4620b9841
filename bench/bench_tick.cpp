// Poll tick time against tk4d9p-sim with pacing at 115200 and 4800 baud, beside the wire time
// of its bytes and beside the same exchanges over a plain descriptor; and resident memory over
// many ticks against tk4d9p-sim --no-pace.
//
//   bench_tick [ticks-for-memory]   (default 10000)
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_support.h"
#include "tests/support/desktop_screen.h"
#include "tests/support/raw_client.h"
#include "tests/support/sim_process.h"

using support::RawClient;
using support::SimProcess;

namespace {

constexpr std::chrono::milliseconds kPlainReplyTimeout{500};

bool connect(MainForm& form, const std::string& path) {
  form.cobDevPath->setEditText(QString::fromStdString(path));
  form.cobDevPath_SelectedIndexChanged();
  return form.labelErrMsg->text() == "Success.";
}

// The same poll's exchanges over a plain descriptor, without library or window: the floor of
// the port and the simulator. Median milliseconds per poll, -1 on failure.
double plainPollMillis(const std::string& path, uint32_t baud, int ticks) {
  RawClient link(path, baud);
  if (!link.ok() || !link.request(proto::makeHello(0), kPlainReplyTimeout)) return -1;
  std::vector<double> samples;
  for (int i = 0; i < ticks + 2; ++i) {
    const auto start = bench::Clock::now();
    for (const bench::PollRead& read : bench::pollReads()) {
      if (!link.call(read.code, 0, kPlainReplyTimeout)) return -1;
    }
    if (i >= 2) samples.push_back(bench::millisSince(start));
  }
  return bench::median(samples);
}

void tickTimes(MainForm& form, uint32_t baud, int ticks) {
  SimProcess sim;
  const std::string path = sim.start({"--baud", std::to_string(baud)});
  // Before the window opens the port, so the two never share it.
  const double plain = plainPollMillis(path, baud, ticks);
  if (!connect(form, path)) {
    std::fprintf(stderr, "no connection at %u\n", baud);
    return;
  }
  std::vector<double> samples;
  for (int i = 0; i < ticks + 2; ++i) {
    const auto start = bench::Clock::now();
    form.timerValueUpdate_Tick();
    if (i >= 2) samples.push_back(bench::millisSince(start));
  }
  const double wire = bench::wireMillis(bench::pollBytes(), baud);
  const double med = bench::median(samples);
  const std::string figure = "poll tick @" + std::to_string(baud);
  bench::row(figure.c_str(), med, "ms", wire, "wire time of its bytes", 1.2);
  // On a virtual machine whose host steals CPU time the port's own latency grows; this row
  // shows how much of the tick that is.
  bench::row((figure + ", vs a plain descriptor").c_str(), med, "ms", plain,
             "same exchanges, no library or window", bench::kNoTarget);
  std::printf(
      "tick @%-7u median %7.2f ms  p99 %7.2f ms  wire %7.2f ms  ratio %.2f  status \"%s\"\n", baud,
      med, bench::percentile(samples, 0.99), wire, med / wire,
      form.labelStatus->text().toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  const auto screen = support::useDesktopTestScreen();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  const int memoryTicks = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 10000;

  MainForm form;
  bench::row("poll bytes on the wire", static_cast<double>(bench::pollBytes()), "B", 180,
             "protocol budget", 1.0);
  tickTimes(form, 115200, 60);
  tickTimes(form, 4800, 12);

  SimProcess sim;
  if (!connect(form, sim.start({"--no-pace"}))) {
    std::fprintf(stderr, "no connection for the memory run\n");
    return 1;
  }
  long rssAfterWarmUp = 0;
  const int64_t objectsBefore = VZObject::LiveObjects();
  const auto start = bench::Clock::now();
  for (int i = 1; i <= memoryTicks; ++i) {
    form.timerValueUpdate_Tick();
    if (i == 1000) rssAfterWarmUp = bench::residentKiB();
  }
  const double seconds = bench::millisSince(start) / 1000;
  const long rssEnd = bench::residentKiB();
  bench::row("RSS growth over the memory run", static_cast<double>(rssEnd - rssAfterWarmUp), "KiB",
             0, "flat", 0);
  std::printf(
      "memory over %d ticks (no pacing): RSS after 1000 ticks %ld KiB, after %d ticks %ld "
      "KiB (growth %ld KiB); live library objects %lld -> %lld; %.1f ticks/s\n",
      memoryTicks, rssAfterWarmUp, memoryTicks, rssEnd, rssEnd - rssAfterWarmUp,
      static_cast<long long>(objectsBefore), static_cast<long long>(VZObject::LiveObjects()),
      memoryTicks / seconds);
  return 0;
}
