// Round trip of one device function through the real library against module-sim --no-pace,
// beside its floor: a raw write and read of the same bytes over a pseudo-terminal pair with an
// echoing peer process.
//
//   bench_roundtrip [calls]   (default 2000)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tools/sim-launcher/sim_process.h"

namespace {

bool readExactly(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 1000) <= 0) return false;
    const ssize_t r = read(fd, out + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The transport's floor: a child process answers every `requestBytes` with `replyBytes` over
// a raw pseudo-terminal; the parent times write + read.
std::vector<double> rawFloor(int calls, size_t requestBytes, size_t replyBytes) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);

  const pid_t child = fork();
  if (child == 0) {
    close(slave);
    std::vector<uint8_t> in(requestBytes), out(replyBytes, 0x55);
    while (readExactly(master, in.data(), in.size())) {
      if (write(master, out.data(), out.size()) < 0) break;
    }
    _exit(0);
  }
  std::vector<uint8_t> request(requestBytes, 0x33), reply(replyBytes);
  std::vector<double> samples;
  for (int i = 0; i < calls + 100; ++i) {
    const auto start = bench::Clock::now();
    if (write(slave, request.data(), request.size()) < 0) break;
    if (!readExactly(slave, reply.data(), reply.size())) break;
    if (i >= 100) samples.push_back(bench::millisSince(start) * 1000);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  close(slave);
  close(master);
  return samples;
}

std::vector<double> libraryRoundTrip(int calls) {
  SimProcess sim;
  const std::string path = sim.start({"--no-pace", "--no-publish"});
  std::wstring widePath(path.begin(), path.end());
  VZString vzPath(widePath.c_str());
  VZSerialDevice device;
  device.SetTimeout(500);
  device.Connect(&vzPath, 115200);
  VZSerialDeviceBuffer buffer{};
  std::vector<double> samples;
  for (int i = 0; i < calls + 100; ++i) {
    const auto start = bench::Clock::now();
    device.FunExec(DeviceFunction::GetGear, 0, &buffer);
    if (i >= 100) samples.push_back(bench::millisSince(start) * 1000);
  }
  device.Close();
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  const size_t request = bench::wireBytes(proto::makeCall(0, DeviceFunction::GetGear, 0));
  const size_t reply = bench::readCallBytes(DeviceFunction::GetGear, 1) - request;
  std::vector<double> lib;
  try {
    lib = libraryRoundTrip(calls);
  } catch (VZException* e) {
    std::fprintf(stderr, "library round trip failed\n");
    VZExceptionFactory::Recycle(&e);
    return 1;
  }
  const std::vector<double> raw = rawFloor(calls, request, reply);
  const double libMedian = bench::median(lib), rawMedian = bench::median(raw);
  const double libP99 = bench::percentile(lib, 0.99), rawP99 = bench::percentile(raw, 0.99);
  bench::row("round trip, median", libMedian, "us", rawMedian, "raw pty write+read", 2.0);
  bench::row("round trip, p99", libP99, "us", rawP99, "raw pty write+read", 0);
  return 0;
}
