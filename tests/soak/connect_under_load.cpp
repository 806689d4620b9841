// connect_under_load: many connections to tk4d9p-sim at its own line speed, paced like a real
// module, while every core of the machine is kept busy by spinning threads of this program.
// The handshake has a short deadline so that wrong rates fail fast; this shows that a loaded
// machine does not make it fail at the right rate. Prints the figures; exit status 1 on any
// failed connection, 2 on a bad command line.
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/vzlib.h"
#include "tests/support/library_text.h"
#include "tests/support/sim_process.h"

using support::SimProcess;

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

constexpr int kReplyTimeoutMs = 500;  // the window's device time-out
constexpr size_t kMaxReportedFailures = 10;

struct Config {
  int connections = 200;
  int slowShare = 4;  // every slowShare-th connection is made at 4800 baud, the others at 115200
  int busyPerCore = 1;
};

std::optional<Config> parse(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--connections" && v) {
      c.connections = std::atoi(v);
    } else if (a == "--slow-share" && v) {
      c.slowShare = std::atoi(v);
    } else if (a == "--busy-per-core" && v) {
      c.busyPerCore = std::atoi(v);
    } else {
      return std::nullopt;
    }
    ++i;
  }
  if (c.connections < 1 || c.slowShare < 1 || c.busyPerCore < 0) return std::nullopt;
  return c;
}

// Keeps one core busy until `stop`: plain arithmetic, no system calls, same priority as us.
void spin(const std::atomic<bool>& stop) {
  volatile uint64_t x = 1;
  while (!stop.load(std::memory_order_relaxed)) {
    for (int i = 0; i < 10000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  }
}

struct RateFigures {
  uint32_t baud = 0;
  std::vector<Micros> times;
  std::vector<std::string> failures;
};

// One connection as a probe attempt at the right rate makes it: a new device object with the
// window's time-out, Connect, one call, Close. Returns the failure's message, or nothing.
std::optional<std::string> connectOnce(const std::string& path, uint32_t baud, Micros& took) {
  VZSerialDevice device;
  device.SetTimeout(kReplyTimeoutMs);
  std::unique_ptr<VZString> s(VZString::FromUtf8(path.data(), static_cast<int64_t>(path.size())));
  const Clock::time_point start = Clock::now();
  try {
    device.Connect(s.get(), baud);
    took = std::chrono::duration_cast<Micros>(Clock::now() - start);
    VZSerialDeviceBuffer buffer{};
    device.FunExec(DeviceFunction::GetStatusWord, 0, &buffer);
    device.Close();
    return std::nullopt;
  } catch (VZException* raised) {
    ExceptionRef failure(raised);
    took = std::chrono::duration_cast<Micros>(Clock::now() - start);
    return support::messageOf(failure.get());
  }
}

double ms(Micros t) { return static_cast<double>(t.count()) / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Config> config = parse(argc, argv);
  if (!config) {
    std::fputs(
        "usage: connect_under_load [--connections N] [--slow-share K] [--busy-per-core B]\n"
        "N connections (default 200), every K-th (default 4) at 4800 baud and the rest at\n"
        "115200, to a paced tk4d9p-sim at that rate, while B (default 1) spinning threads per\n"
        "core keep the machine busy.\n",
        stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);

  std::vector<RateFigures> rates(2);
  rates[0].baud = 115200;
  rates[1].baud = 4800;
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> paths;
  for (const RateFigures& r : rates) {
    sims.push_back(std::make_unique<SimProcess>());
    paths.push_back(sims.back()->start({"--baud", std::to_string(r.baud)}));  // paced
  }

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < cores * static_cast<unsigned>(config->busyPerCore); ++i) {
    busy.emplace_back([&stop] { spin(stop); });
  }
  std::printf("connect_under_load: %d connections, %u cores, %zu spinning threads\n",
              config->connections, cores, busy.size());
  std::fflush(stdout);

  const int64_t liveBefore = VZObject::LiveObjects();
  for (int i = 0; i < config->connections; ++i) {
    const size_t which = (i % config->slowShare == config->slowShare - 1) ? 1 : 0;
    RateFigures& r = rates[which];
    Micros took{};
    if (auto failure = connectOnce(paths[which], r.baud, took)) {
      r.failures.push_back(std::move(*failure));
    }
    r.times.push_back(took);
  }
  stop = true;
  for (std::thread& t : busy) t.join();

  int failures = 0;
  for (RateFigures& r : rates) {
    if (r.times.empty()) continue;
    std::vector<Micros> sorted = r.times;
    std::sort(sorted.begin(), sorted.end());
    const Micros median = sorted[sorted.size() / 2];
    const Micros p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    std::printf(
        "connect_under_load: %u baud: %zu connections, %zu failed, connect time median %.1f "
        "ms, 95th percentile %.1f ms, max %.1f ms\n",
        r.baud, r.times.size(), r.failures.size(), ms(median), ms(p95), ms(sorted.back()));
    for (size_t k = 0; k < std::min(r.failures.size(), kMaxReportedFailures); ++k) {
      std::printf("  failure: %s\n", r.failures[k].c_str());
    }
    failures += static_cast<int>(r.failures.size());
  }
  const int64_t leftBehind = VZObject::LiveObjects() - liveBefore;
  std::printf("connect_under_load: library objects left behind %lld\n",
              static_cast<long long>(leftBehind));
  const bool ok = failures == 0 && leftBehind == 0;
  std::printf("connect_under_load: %s\n", ok ? "PASSED" : "FAILED");
  return ok ? 0 : 1;
}
