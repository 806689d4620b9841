// The device list's cost: one scan of the system's serial ports through Qt SerialPort (it
// walks udev's view of every tty of the machine) beside the library's call, which asks Qt only
// when /sys/class/tty has changed and otherwise reads that one directory. CPU time of this
// process per call, as the window refills its list every two seconds.
//
//   bench_discovery [calls]   (default 200)
#include <time.h>

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "device/vzlib.h"

namespace {

double cpuMillis() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class Call>
std::vector<double> cpuPerCall(int calls, Call&& call) {
  std::vector<double> samples;
  for (int i = 0; i < calls; ++i) {
    const double start = cpuMillis();
    call();
    samples.push_back(cpuMillis() - start);
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

  size_t ports = 0;
  const std::vector<double> qt =
      cpuPerCall(calls, [&] { ports = QSerialPortInfo::availablePorts().size(); });
  const std::vector<double> library = cpuPerCall(calls, [] {
    VZList<VZString>* list = VZSerial::GetDeviceList();
    VZSerialDevice::Recycle(&list);
  });
  std::printf("%zu ports; CPU per scan: Qt SerialPort %.3f ms median, device list %.3f ms\n", ports,
              bench::median(qt), bench::median(library));
  bench::row("device list, CPU per call", bench::median(library), "ms", bench::median(qt),
             "one Qt SerialPort scan", bench::kNoTarget);
  return 0;
}
