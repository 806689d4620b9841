// The Windows build under Wine against tk4d9p-sim on this machine, through the COM port that
// scripts/windows.sh maps to the simulator: the round trip of one device function and the
// poll tick, for the table of bench/run. Informational: Wine's serial path is not Windows'.
//
//   bench_win32 roundtrip PORT CALLS   (tk4d9p-sim --no-pace behind PORT)
//   bench_win32 tick PORT BAUD TICKS   (tk4d9p-sim paced at BAUD behind PORT)
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_support.h"
#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/vzlib.h"

namespace {

constexpr int kWarmUp = 20;

int roundTrip(const std::string& port, int calls) {
  VZSerialDevice device;
  std::unique_ptr<VZString> path(
      VZString::FromUtf8(port.data(), static_cast<int64_t>(port.size())));
  try {
    device.Connect(path.get(), 115200);
    std::vector<double> samples;
    VZSerialDeviceBuffer buffer{};
    for (int i = 0; i < calls + kWarmUp; ++i) {
      const auto start = bench::Clock::now();
      device.FunExec(DeviceFunction::GetStatusWord, 0, &buffer);
      if (i >= kWarmUp) samples.push_back(bench::millisSince(start) * 1000.0);
    }
    const double wireUs =
        1000.0 * bench::wireMillis(bench::readCallBytes(DeviceFunction::GetStatusWord, 4), 115200);
    bench::row("Wine: round trip @115200, median", bench::median(samples), "us", wireUs,
               "wire time of its bytes", bench::kNoTarget);
    bench::row("Wine: round trip @115200, p99", bench::percentile(samples, 0.99), "us", wireUs,
               "wire time of its bytes", bench::kNoTarget);
  } catch (VZException* e) {
    ExceptionRef guard(e);
    std::vector<char> text(4096, '\0');
    VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, e->GetMsg()->GetStructPointer(),
                         text.data(), static_cast<int64_t>(text.size()));
    std::fprintf(stderr, "bench_win32: %s\n", text.data());
    return 1;
  }
  return 0;
}

int tick(const std::string& port, uint32_t baud, int ticks) {
  MainForm form;
  form.cobDevPath->setEditText(QString::fromStdString(port));
  form.cobDevPath_SelectedIndexChanged();
  if (form.labelErrMsg->text() != "Success.") {
    std::fprintf(stderr, "bench_win32: no connection: %s\n",
                 form.labelErrMsg->text().toUtf8().constData());
    return 1;
  }
  std::vector<double> samples;
  for (int i = 0; i < ticks + 2; ++i) {
    const auto start = bench::Clock::now();
    form.timerValueUpdate_Tick();
    if (i >= 2) samples.push_back(bench::millisSince(start));
  }
  const std::string figure = "Wine: poll tick @" + std::to_string(baud);
  bench::row(figure.c_str(), bench::median(samples), "ms",
             bench::wireMillis(bench::pollBytes(), baud), "wire time of its bytes",
             bench::kNoTarget);
  std::printf("tick @%u median %.2f ms  p99 %.2f ms  status \"%s\"\n", baud, bench::median(samples),
              bench::percentile(samples, 0.99), form.labelStatus->text().toUtf8().constData());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  if (argc == 4 && std::strcmp(argv[1], "roundtrip") == 0) {
    return roundTrip(argv[2], std::atoi(argv[3]));
  }
  if (argc == 5 && std::strcmp(argv[1], "tick") == 0) {
    return tick(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                std::atoi(argv[4]));
  }
  std::fprintf(stderr, "usage: bench_win32 roundtrip PORT CALLS | tick PORT BAUD TICKS\n");
  return 2;
}
