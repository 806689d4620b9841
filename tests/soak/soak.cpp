// soak: the real window, headless, polling tk4d9p-sim for a long time over a loose cable and a
// noisy line (bit errors, lost replies, the port vanishing and coming back). After every tick
// it checks that each live label shows the module's true value for one poll step, or the text
// it had before; it replugs like a user (waits for the port, picks it again) and watches the
// process's memory and library objects. Not part of the suite: the test of the soak preset
// (ctest --preset soak) runs it, and the valgrind preset runs it under memcheck.
//
// Exit status: 0 when every check held, 1 on a wrong value, a handler past its bound, memory
// growth beyond the bound or a library object left behind, 2 on a bad command line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "operations/baud_rates.h"
#include "tests/support/desktop_screen.h"
#include "tests/support/live_labels.h"
#include "tests/support/sim_process.h"
#include "tests/support/window_driver.h"
#include "tools/sim/options.h"

using support::SimProcess;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds on one handler call: a tick makes at most ten calls of the 500 ms time-out; a probe
// an attempt per rate that each end at their first failing call (plus a repeated refresh):
// two time-outs per rate.
constexpr milliseconds kReplyTimeout = 500ms;
constexpr milliseconds kTickBound = 10 * kReplyTimeout + 500ms;
constexpr milliseconds kPickBound = 2 * static_cast<int>(kProbeRateCount) * kReplyTimeout;
// How often the other two timers tick, in poll ticks of 500 ms.
constexpr int kTicksPerSecondTick = 2;
constexpr int kTicksPerDeviceScan = 4;
// Waiting for the port to come back, and the pause between failed picks.
constexpr milliseconds kPortPoll = 20ms;
constexpr milliseconds kPortWaitLimit = 30s;
constexpr milliseconds kRetryPause = 50ms;
constexpr int kPickAttemptsLimit = 200;
// Consecutive failed ticks after which the soak picks again although the port looks the same.
constexpr int kFailedTicksBeforeRepick = 40;
constexpr int kMaxReportedWrongValues = 20;
// A progress line every so many ticks, for long runs.
constexpr int64_t kProgressEvery = 1000;

// Set by SIGINT and SIGTERM: the run ends after the current tick and still prints its figures
// and stops the simulator.
std::atomic<bool> g_stopRequested{false};
extern "C" void onStopSignal(int) { g_stopRequested.store(true); }

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
  // Output to a pipe whose reader left must not end the run without its cleanup.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

struct Config {
  int64_t ticks = 20000;
  bool pace = true;  // ticks 500 ms apart and the module takes the wire time of each byte
  double noise = 0.01;
  double drop = 0.01;
  int64_t vanishAfter = 3000;  // answered requests, about 300 ticks
  int replugMs = 700;
  uint64_t seed = 1;
  int64_t warmUpTicks = -1;  // default: a tenth of the run, at most 2000
  int64_t rssBoundKiB = 1024;
};

void usage() {
  std::fputs(
      "usage: soak [--ticks N] [--no-pace] [--noise P] [--drop P] [--vanish-after N]\n"
      "            [--replug-after MS] [--seed N] [--warm-up N] [--rss-bound-kib K]\n"
      "Polls tk4d9p-sim through the real window for N ticks (default 20000) and checks every\n"
      "label after every tick. --no-pace runs the ticks back to back against an unpaced\n"
      "module; otherwise they come every 500 ms as in the program.\n",
      stderr);
}

std::optional<Config> parse(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--no-pace") {
      c.pace = false;
    } else if (a == "--ticks" && (v = next())) {
      c.ticks = std::atoll(v);
    } else if (a == "--noise" && (v = next())) {
      c.noise = std::atof(v);
    } else if (a == "--drop" && (v = next())) {
      c.drop = std::atof(v);
    } else if (a == "--vanish-after" && (v = next())) {
      c.vanishAfter = std::atoll(v);
    } else if (a == "--replug-after" && (v = next())) {
      c.replugMs = std::atoi(v);
    } else if (a == "--seed" && (v = next())) {
      c.seed = std::strtoull(v, nullptr, 10);
    } else if (a == "--warm-up" && (v = next())) {
      c.warmUpTicks = std::atoll(v);
    } else if (a == "--rss-bound-kib" && (v = next())) {
      c.rssBoundKiB = std::atoll(v);
    } else {
      return std::nullopt;
    }
  }
  if (c.ticks < 1 || c.replugMs < 1) return std::nullopt;
  if (c.warmUpTicks < 0) c.warmUpTicks = std::min<int64_t>(2000, c.ticks / 10);
  return c;
}

// The module the simulator plays, as the truth for the checks: the same options go on its
// command line.
sim::Options moduleOptions(const Config& c) {
  sim::Options o;
  o.baud = 115200;
  o.pace = c.pace;
  // Every status bit the window shows, so that each tick also reads the error code.
  o.status = 1 | 2 | 4 | 8 | 32 | 64;
  o.errorCode = -5;
  o.noise = c.noise;
  o.drop = c.drop;
  o.vanishAfter = c.vanishAfter;
  o.replugMs = c.replugMs;
  o.seed = c.seed;
  return o;
}

std::vector<std::string> simArguments(const sim::Options& o) {
  std::vector<std::string> args{"--baud",         std::to_string(o.baud),
                                "--status",       std::to_string(o.status),
                                "--error-code",   std::to_string(o.errorCode),
                                "--noise",        std::to_string(o.noise),
                                "--drop",         std::to_string(o.drop),
                                "--vanish-after", std::to_string(o.vanishAfter),
                                "--replug-after", std::to_string(o.replugMs),
                                "--seed",         std::to_string(o.seed)};
  if (!o.pace) args.emplace_back("--no-pace");
  return args;
}

// ---- The port ------------------------------------------------------------------------------

// The identity of the simulator's published link: a replug publishes a new link (a new inode)
// even when the pseudo-terminal behind it gets the old number.
std::optional<ino_t> linkIdentity(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_ino;
}

void pause(milliseconds d) {
  const Clock::time_point end = Clock::now() + d;
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), 5ms));
  }
}

struct Figures {
  int64_t ticks = 0;
  int64_t goodTicks = 0;
  int64_t failedTicks = 0;
  int64_t wrongValues = 0;
  int64_t replugs = 0;
  int64_t reconnects = 0;
  int64_t failedPicks = 0;
  int64_t slowCalls = 0;
  milliseconds longestTick{0};
  milliseconds longestPick{0};
  int64_t rssWarmUp = 0;
  int64_t rssEnd = 0;
  int64_t rssPeakAfterWarmUp = 0;
};

class Soak {
 public:
  Soak(const Config& config, sim::Options module, std::string path)
      : config_(config), module_(std::move(module)), path_(std::move(path)) {}

  // Picks the port until a connection succeeds. False if the port never comes back.
  bool connect() {
    for (int attempt = 0; attempt < kPickAttemptsLimit; ++attempt) {
      if (!waitForPort()) return false;
      link_ = linkIdentity(path_);
      const milliseconds took = e2e::timed([&] { e2e::pick(form_, path_); });
      noteBound(took, kPickBound, "pick", figures_.longestPick);
      stopWindowTimers();
      if (form_.labelErrMsg->text() == QStringLiteral("Success.")) return true;
      ++figures_.failedPicks;
      pause(kRetryPause);
    }
    return false;
  }

  int run(int64_t liveBaseline) {
    if (!connect()) {
      std::fprintf(stderr, "soak: cannot connect to %s\n", path_.c_str());
      return 1;
    }
    labels_.start(form_);
    Clock::time_point nextTick = Clock::now();
    int failedInARow = 0;
    for (int64_t tick = 0; tick < config_.ticks && !g_stopRequested.load(); ++tick) {
      if (tick == config_.warmUpTicks) figures_.rssWarmUp = e2e::residentBytes();
      if (config_.pace) {
        pause(std::chrono::duration_cast<milliseconds>(nextTick - Clock::now()));
        nextTick += MainForm::kValueUpdateInterval;
      } else {
        QCoreApplication::processEvents();
      }

      const milliseconds took = e2e::timed([&] { form_.timerValueUpdate_Tick(); });
      noteBound(took, kTickBound, "tick", figures_.longestTick);
      ++figures_.ticks;
      check(tick);

      if (tick % kTicksPerSecondTick == 0) form_.timerOneSecond_Tick();
      if (tick % kTicksPerDeviceScan == 0) form_.timerDeviceScan_Tick();
      if ((tick + 1) % kProgressEvery == 0) {
        std::printf("soak: tick %lld, wrong values %lld, replugs %lld, RSS %lld KiB\n",
                    static_cast<long long>(tick + 1), static_cast<long long>(figures_.wrongValues),
                    static_cast<long long>(figures_.replugs),
                    static_cast<long long>(e2e::residentBytes() / 1024));
        std::fflush(stdout);
      }
      if (tick > config_.warmUpTicks) {
        figures_.rssPeakAfterWarmUp = std::max(figures_.rssPeakAfterWarmUp, e2e::residentBytes());
      }

      failedInARow =
          form_.labelStatus->text() == QStringLiteral("NOT SUPPORT") ? failedInARow + 1 : 0;
      if (failedInARow == 0) continue;
      const bool replugged = linkIdentity(path_) != link_;
      if (replugged || failedInARow >= kFailedTicksBeforeRepick) {
        if (replugged) ++figures_.replugs;
        if (!connect()) {
          std::fprintf(stderr, "soak: the port did not come back after tick %lld\n",
                       static_cast<long long>(tick));
          return 1;
        }
        ++figures_.reconnects;
        failedInARow = 0;
      }
    }
    figures_.rssEnd = e2e::residentBytes();
    liveObjects_ = VZObject::LiveObjects() - liveBaseline;
    return 0;
  }

  const Figures& figures() const { return figures_; }
  int64_t liveObjects() const { return liveObjects_; }
  VZSerialDevice* device() const { return form_.m_selectedDevice; }

 private:
  // The soak plays the window's timers itself, one handler call at a time, so that every tick
  // is checked: the window's own timers must not tick in between while events are processed.
  void stopWindowTimers() {
    form_.timerValueUpdate->stop();
    form_.timerOneSecond->stop();
    form_.timerDeviceScan->stop();
  }

  bool waitForPort() {
    const Clock::time_point end = Clock::now() + kPortWaitLimit;
    while (!linkIdentity(path_)) {
      if (Clock::now() >= end) return false;
      pause(kPortPoll);
    }
    return true;
  }

  void noteBound(milliseconds took, milliseconds bound, const char* what, milliseconds& longest) {
    longest = std::max(longest, took);
    if (took >= bound) {
      ++figures_.slowCalls;
      std::fprintf(stderr, "soak: a %s took %lld ms (bound %lld ms)\n", what,
                   static_cast<long long>(took.count()), static_cast<long long>(bound.count()));
    }
  }

  void check(int64_t tick) {
    const support::LiveLabelCheck::Verdict verdict = labels_.afterTick(form_);
    if (verdict.failed) {
      ++figures_.failedTicks;
    } else {
      ++figures_.goodTicks;
    }
    if (!verdict.wrong) return;
    ++figures_.wrongValues;
    if (figures_.wrongValues <= kMaxReportedWrongValues) {
      std::fprintf(stderr, "soak: WRONG VALUE after tick %lld %s", static_cast<long long>(tick),
                   labels_.describeWrong().c_str());
    }
  }

  const Config config_;
  const sim::Options module_;
  const std::string path_;
  MainForm form_;
  Figures figures_;
  support::LiveLabelCheck labels_{module_};
  std::optional<ino_t> link_;
  int64_t liveObjects_ = 0;
};

// The program keeps its last device object until it ends; so does the soak, here, where a
// leak checker sees it as still reachable rather than lost.
VZSerialDevice* g_keptDevice = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    usage();
    return 0;
  }
  const std::optional<Config> config = parse(argc, argv);
  if (!config) {
    usage();
    return 2;
  }
  installSignalHandlers();
  const auto screen = support::useDesktopTestScreen();
  QApplication app(argc, argv);

  const sim::Options module = moduleOptions(*config);
  SimProcess sim;
  const std::string path = sim.start(simArguments(module));
  std::printf(
      "soak: %lld ticks, %s, noise %g, drop %g, vanish after %lld requests, replug "
      "after %d ms, seed %llu, port %s\n",
      static_cast<long long>(config->ticks), config->pace ? "paced" : "no pacing", config->noise,
      config->drop, static_cast<long long>(config->vanishAfter), config->replugMs,
      static_cast<unsigned long long>(config->seed), path.c_str());
  std::fflush(stdout);

  QElapsedTimer wall;
  wall.start();
  const int64_t liveBaseline = VZObject::LiveObjects();
  int status = 0;
  Figures f;
  int64_t liveObjects = 0;
  {
    Soak soak(*config, module, path);
    status = soak.run(liveBaseline);
    f = soak.figures();
    liveObjects = soak.liveObjects();
    g_keptDevice = soak.device();
  }
  const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
  sim.stop();

  const int64_t growthKiB = (f.rssEnd - f.rssWarmUp) / 1024;
  std::printf(
      "soak: ticks %lld (good %lld, NOT SUPPORT %lld), wrong values %lld, replugs %lld, "
      "reconnects %lld, failed picks %lld\n"
      "soak: longest tick %lld ms, longest pick %lld ms, calls past their bound %lld\n"
      "soak: RSS at warm-up (tick %lld) %lld KiB, peak after %lld KiB, at end %lld KiB "
      "(growth %lld KiB, bound %lld KiB)\n"
      "soak: library objects alive at end beyond the start: %lld (the window's device object)\n"
      "soak: wall time %.1f s\n",
      static_cast<long long>(f.ticks), static_cast<long long>(f.goodTicks),
      static_cast<long long>(f.failedTicks), static_cast<long long>(f.wrongValues),
      static_cast<long long>(f.replugs), static_cast<long long>(f.reconnects),
      static_cast<long long>(f.failedPicks), static_cast<long long>(f.longestTick.count()),
      static_cast<long long>(f.longestPick.count()), static_cast<long long>(f.slowCalls),
      static_cast<long long>(config->warmUpTicks), static_cast<long long>(f.rssWarmUp / 1024),
      static_cast<long long>(f.rssPeakAfterWarmUp / 1024), static_cast<long long>(f.rssEnd / 1024),
      static_cast<long long>(growthKiB), static_cast<long long>(config->rssBoundKiB),
      static_cast<long long>(liveObjects), seconds);

  bool ok = status == 0 && !g_stopRequested.load();
  if (f.wrongValues > 0) ok = false;
  if (f.slowCalls > 0) ok = false;
  if (liveObjects != 1) ok = false;
  if (!e2e::residentMemoryIsMeaningful()) {
    std::printf("soak: resident memory not checked (sanitizer or valgrind)\n");
  } else if (f.rssWarmUp > 0 && growthKiB > config->rssBoundKiB) {
    ok = false;
  }
  std::printf("soak: %s\n", ok ? "PASSED" : "FAILED");
  return ok ? 0 : 1;
}
