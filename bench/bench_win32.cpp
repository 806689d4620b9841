// The Windows build under Wine against tk4d9p-sim on this machine, through the COM port that
// scripts/windows.sh maps to the simulator: the round trip of one device function beside its
// floor, and the poll tick, for the table of bench/run. Informational: Wine's serial path is
// not Windows'.
//
// The floor is the same exchange through the same port by a plain Win32 loop: WriteFile of
// the request's bytes, ReadFile until the reply's frame ends; no device library, no window.
// What the library adds on top of it is the library's; the rest is Wine's serial path.
//
//   bench_win32 roundtrip PORT CALLS   (tk4d9p-sim --no-pace behind PORT)
//   bench_win32 tick PORT BAUD TICKS   (tk4d9p-sim paced at BAUD behind PORT)
//   bench_win32 delay PORT BAUD D TICKS   (tk4d9p-sim paced at BAUD, --delay D, behind PORT)
#include <QApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "bench/bench_support.h"
#include "bench/delay_poll.h"
#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/protocol/protocol.h"
#include "lib/wintext/windows_api.h"
#include "tests/support/desktop_screen.h"
#include "tests/support/library_text.h"

namespace {

constexpr int kWarmUp = 20;
constexpr DWORD kReadTimeoutMs = 500;

// Round trips of GetStatusWord through `port` by plain Win32 calls, in microseconds; empty
// when the port does not open or the module does not answer.
std::vector<double> plainRoundTrips(const std::string& port, int calls) {
  const std::string device = port.rfind("\\\\.\\", 0) == 0 ? port : "\\\\.\\" + port;
  HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "bench_win32: cannot open %s (error %lu)\n", device.c_str(),
                 GetLastError());
    return {};
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(handle, &dcb);
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  SetCommState(handle, &dcb);
  // ReadFile returns after a pause of 1 ms once bytes came, or after kReadTimeoutMs; Wine
  // waits out the whole constant of the "return as soon as there are bytes" form
  // (ReadIntervalTimeout = MAXDWORD), so the loop reads as the library does.
  COMMTIMEOUTS timeouts{1, 0, kReadTimeoutMs, 0, kReadTimeoutMs};
  SetCommTimeouts(handle, &timeouts);
  PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

  // Every request encoded beforehand, one per sequence number, so that none is taken for a
  // resend of the one before.
  std::vector<std::vector<uint8_t>> requests;
  for (int seq = 0; seq < 256; ++seq) {
    std::array<uint8_t, proto::kMaxWireFrame> bytes{};
    const size_t size = proto::encode(
        proto::makeCall(static_cast<uint8_t>(seq), DeviceFunction::GetStatusWord, 0), bytes);
    requests.emplace_back(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
  }
  std::vector<double> samples;
  std::array<uint8_t, proto::kMaxWireFrame> reply{};
  for (int i = 0; i < calls + kWarmUp; ++i) {
    const std::vector<uint8_t>& request = requests[static_cast<size_t>(i) % requests.size()];
    const auto start = bench::Clock::now();
    DWORD done = 0;
    if (!WriteFile(handle, request.data(), static_cast<DWORD>(request.size()), &done, nullptr) ||
        done != request.size()) {
      std::fprintf(stderr, "bench_win32: WriteFile failed (error %lu)\n", GetLastError());
      samples.clear();
      break;
    }
    // The reply ends with its frame's 0x00.
    bool ended = false;
    while (!ended) {
      DWORD got = 0;
      if (!ReadFile(handle, reply.data(), static_cast<DWORD>(reply.size()), &got, nullptr) ||
          got == 0) {
        break;
      }
      ended = reply[got - 1] == 0;
    }
    if (!ended) {
      std::fprintf(stderr, "bench_win32: no reply through %s\n", device.c_str());
      samples.clear();
      break;
    }
    if (i >= kWarmUp) samples.push_back(bench::millisSince(start) * 1000.0);
  }
  CloseHandle(handle);
  return samples;
}

int roundTrip(const std::string& port, int calls) {
  const std::vector<double> plain = plainRoundTrips(port, calls);
  if (plain.empty()) return 1;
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
    bench::row("Wine: round trip @115200, median", bench::median(samples), "us",
               bench::median(plain), "plain Win32 WriteFile/ReadFile loop", bench::kNoTarget);
    bench::row("Wine: round trip @115200, p99", bench::percentile(samples, 0.99), "us",
               bench::percentile(plain, 0.99), "plain Win32 WriteFile/ReadFile loop",
               bench::kNoTarget);
    bench::row("Wine: plain Win32 loop round trip, median", bench::median(plain), "us", wireUs,
               "wire time of its bytes", bench::kNoTarget);
  } catch (VZException* e) {
    ExceptionRef guard(e);
    std::fprintf(stderr, "bench_win32: %s\n", support::messageOf(e).c_str());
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
  const auto screen = support::useDesktopTestScreen();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  if (argc == 4 && std::strcmp(argv[1], "roundtrip") == 0) {
    return roundTrip(argv[2], std::atoi(argv[3]));
  }
  if (argc == 6 && std::strcmp(argv[1], "delay") == 0) {
    const bench::DelayFigures figures = bench::delayedPoll(
        argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), std::atoi(argv[5]));
    bench::delayRows("Wine: ", static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                     std::atoi(argv[4]), figures, /*informational=*/true);
    return figures.failure.empty() ? 0 : 1;
  }
  if (argc == 5 && std::strcmp(argv[1], "tick") == 0) {
    return tick(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                std::atoi(argv[4]));
  }
  std::fprintf(stderr,
               "usage: bench_win32 roundtrip PORT CALLS | tick PORT BAUD TICKS | delay PORT BAUD D "
               "TICKS\n");
  return 2;
}
