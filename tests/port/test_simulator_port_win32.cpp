// tk4d9p-sim's named pipe through the Windows device library: the probe meets the simulator
// as it meets a module behind a COM port (an answer at its rate only), one client at a time,
// the pipe's server checked, and the device list showing running simulators.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/model_profile.h"
#include "device/vzlib.h"
#include "lib/port/serial_errors.h"
#include "lib/protocol/pipe_link.h"
#include "lib/simports/sim_ports.h"
#include "lib/wintext/handle.h"
#include "lib/wintext/utf16.h"
#include "lib/wintext/windows_api.h"
#include "operations/baud_rates.h"
#include "tests/support/library_text.h"
#include "tests/support/row_name.h"
#include "tests/support/sim_process.h"
#include "tests/support/sim_process_win32.h"
#include "tools/sim/printable.h"
#include "tools/sim/simulator.h"

namespace {

using support::connectFailure;
using support::libraryText;

// The rates the tool probes, fastest first.
constexpr auto kProbeRates = kProbeOrder;

std::string message(vz::SerialFailure failure, const std::string& path, uint32_t baud) {
  return vz::serialFailureMessage(failure, vz::SerialContext{path, baud, {}, {}, nullptr});
}

// A simulator in this process, serving on a thread of its own.
struct Simulator {
  explicit Simulator(sim::Options options) : sim(std::move(options)) {
    path = sim.start();
    sim.startThread();
  }
  sim::ModuleSim sim;
  std::string path;
};

sim::Options at(uint32_t baud, bool pace = true) {
  sim::Options options;
  options.baud = baud;
  options.pace = pace;
  options.publish = false;
  return options;
}

struct RateRow {
  const char* name;
  uint32_t simulator;
};

class SimulatorRate : public testing::TestWithParam<RateRow> {};

// Every rate of the probe against a simulator of one rate: only that one gets an answer; the
// others fail as a wrong rate fails on a line (no answer, or only garbage), never as a port
// that could not be opened.
TEST_P(SimulatorRate, OnlyItsOwnRateConnects) {
  Simulator s(at(GetParam().simulator));
  for (const uint32_t rate : kProbeRates) {
    VZSerialDevice device;
    const std::string failure = connectFailure(device, s.path, rate);
    if (rate == GetParam().simulator) {
      EXPECT_EQ(failure, "") << rate;
      continue;
    }
    EXPECT_TRUE(failure.find("模块没有应答") != std::string::npos ||
                failure == message(vz::SerialFailure::HandshakeGarbled, s.path, rate))
        << rate << ": " << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, SimulatorRate,
                         testing::Values(RateRow{"At115200", 115200}, RateRow{"At4800", 4800},
                                         RateRow{"At2000000", 2000000}),
                         RowName{});

TEST(SimulatorPipe, CarriesCallsModelAndSettings) {
  Simulator s(at(115200, false));
  VZSerialDevice device;
  ASSERT_EQ(connectFailure(device, s.path, 115200), "");
  DeviceStringRef model(device.GetModel());
  EXPECT_EQ(libraryText(model.get()), "HX-TK4D9P");
  VZSerialDeviceBuffer buffer{};
  device.FunExec(DeviceFunction::GetInputChannels, 0, &buffer);
  device.FunExec(DeviceFunction::SetInputMode, InputMode::GearLever, &buffer);
  EXPECT_EQ(s.sim.working().inputMode, InputMode::GearLever);
  device.InitDevice();
}

// A COM port has one user at a time; so has the pipe. And the probe opens and closes the port
// once per rate without a pause: each open right after a close must find the pipe listening.
TEST(SimulatorPipe, OneClientAtATimeAndOpenAgainAtOnce) {
  Simulator s(at(115200, false));
  {
    VZSerialDevice first;
    ASSERT_EQ(connectFailure(first, s.path, 115200), "");
    VZSerialDevice second;
    EXPECT_EQ(connectFailure(second, s.path, 115200),
              message(vz::SerialFailure::PortInUse, s.path, 115200));
  }
  VZSerialDevice device;
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(connectFailure(device, s.path, 115200), "") << "open " << i;
    device.Close();
  }
}

TEST(SimulatorPipe, AMissingPipeIsNoSuchPortAndOtherPipesAreNoPorts) {
  VZSerialDevice device;
  const std::string missing = std::string(simports::kPipeNamespace) + "tk4d9p-sim-999999";
  EXPECT_EQ(connectFailure(device, missing, 115200),
            message(vz::SerialFailure::NoSuchPort, missing, 115200));
  const std::string other = "\\\\.\\pipe\\some-other-program";
  EXPECT_NE(connectFailure(device, other, 115200), "");
}

// A pipe under a simulator's name whose server is not the process the name gives is never
// taken for that simulator (the name alone proves nothing).
TEST(SimulatorPipe, APipeServedByAnotherProcessThanItsNameIsRefused) {
  const std::string path = std::string(simports::kPipeNamespace) +
                           simports::simulatorPortName({int64_t{::GetCurrentProcessId()} + 4, 0});
  const std::wstring wide(path.begin(), path.end());
  HANDLE pipe = ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  OVERLAPPED listen{};
  listen.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ConnectNamedPipe(pipe, &listen);
  VZSerialDevice device;
  EXPECT_EQ(connectFailure(device, path, 115200),
            message(vz::SerialFailure::ForeignSimPort, path, 115200));
  ::CancelIoEx(pipe, nullptr);
  ::CloseHandle(pipe);
  ::CloseHandle(listen.hEvent);
}

// The simulator pulls its cable: the next call says so at once, the entry leaves the list,
// and after the replug the same name connects again.
TEST(SimulatorPipe, APulledCableIsDisconnectedAndThePlugComesBack) {
  sim::Options options = at(115200, false);
  options.vanishAfter = 3;
  options.replugMs = 300;
  Simulator s(options);
  VZSerialDevice device;
  ASSERT_EQ(connectFailure(device, s.path, 115200), "");
  std::string failure;
  for (int i = 0; i < 10 && failure.empty(); ++i) {
    VZSerialDeviceBuffer buffer{};
    try {
      device.FunExec(DeviceFunction::GetStatusWord, 0, &buffer);
    } catch (VZException* e) {
      ExceptionRef guard(e);
      failure = support::messageOf(e);
    }
  }
  EXPECT_EQ(failure, message(vz::SerialFailure::Disconnected, s.path, 115200));
  device.Close();
  std::string again = "not tried";
  for (int i = 0; i < 100 && !again.empty(); ++i) {
    again = connectFailure(device, s.path, 115200);
    if (!again.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(again, "");
}

// A simulator in its own process, as a user starts it: its pipe is in the device list with
// its tooltip while it runs, and gone once it has ended, even when it was killed.
TEST(SimulatorDiscovery, ListsARunningSimulatorUntilItEnds) {
  support::SimProcess process;
  const std::string path = process.start({"--no-pace"});
  const std::string expected = std::string(simports::kPipeNamespace) +
                               simports::simulatorPortName({int64_t{process.pid()}, 0});
  ASSERT_EQ(path, expected);

  const auto listed = [&] {
    DeviceListRef list(VZSerial::GetDeviceList());
    for (int64_t i = 0; i < list->Count(); ++i) {
      if (libraryText(list->At(i)) == path)
        return std::optional<std::string>(list->At(i)->GetNote());
    }
    return std::optional<std::string>();
  };
  const std::optional<std::string> note = listed();
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(*note, "模拟模块（进程 " + std::to_string(process.pid()) + "）");

  // Connected (the pipe busy), it stays in the list.
  VZSerialDevice device;
  ASSERT_EQ(connectFailure(device, path, 115200), "");
  EXPECT_TRUE(listed().has_value());
  device.Close();

  process.kill();
  EXPECT_FALSE(listed().has_value());
}

// What a polite close of the simulator's process does. The console's events cannot be sent to
// a child without a console of its own, and the console window is the console host's, so
// these are the two ways left to a program that closes others: WM_CLOSE to the windows of
// the process (what an installer does), and taskkill without /F (which does the same).
void postCloseToWindowsOf(DWORD pid) {
  struct Search {
    DWORD pid;
    int found = 0;
  } search{pid};
  // The window may come a moment after the port's line on a busy machine; a bound for a
  // window that never comes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (search.found == 0 && std::chrono::steady_clock::now() < until) {
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(context);  // NOLINT(performance-no-int-to-ptr)
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          if (owner == s.pid && ::PostMessageW(window, WM_CLOSE, 0, 0)) ++s.found;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(search.found, 0) << "no window of process " << pid;
}

void taskkillWithoutForce(DWORD pid) {
  std::wstring program(MAX_PATH, L'\0');
  program.resize(::GetSystemDirectoryW(program.data(), MAX_PATH));
  program += L"\\taskkill.exe";
  std::wstring line = L"taskkill.exe /PID " + std::to_wstring(pid);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
      << ::GetLastError();
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  EXPECT_EQ(code, 0u) << "taskkill /PID " << pid;
}

// Either way the simulator ends by itself, with exit code 0, and withdraws its entry: nothing
// has to be ended by force.
TEST(SimulatorProcess, APoliteCloseEndsItCleanly) {
  const std::optional<std::string> folder = simports::simulatorPortDirectory(true);
  ASSERT_TRUE(folder.has_value());
  const std::vector<std::pair<const char*, void (*)(DWORD)>> ways = {
      {"WM_CLOSE to its windows", postCloseToWindowsOf},
      {"taskkill without /F", taskkillWithoutForce}};
  for (const auto& [way, close] : ways) {
    support::SimProcess process;
    process.start({"--no-pace"});
    const std::string entry =
        *folder + "\\" + simports::simulatorPortName({int64_t{process.pid()}, 0});
    ASSERT_NE(::GetFileAttributesA(entry.c_str()), INVALID_FILE_ATTRIBUTES) << way;
    close(static_cast<DWORD>(process.pid()));
    // A bound for a hang only: the simulator sees the request within its stop check.
    EXPECT_EQ(process.waitFor(std::chrono::seconds(30)), std::optional<int>(0)) << way;
    EXPECT_EQ(::GetFileAttributesA(entry.c_str()), INVALID_FILE_ATTRIBUTES) << way;
  }
}

// tk4d9p-sim started suspended, so that the test can act on its pid before the program does
// anything; its first stdout line is read from a pipe, its stderr goes to a file.
class HeldSimulator {
 public:
  explicit HeldSimulator(const std::vector<std::string>& args)
      : started_(support::win32::startProcess(support::SimProcess::binary(), args,
                                              CREATE_NO_WINDOW | CREATE_SUSPENDED)) {}
  ~HeldSimulator() {
    ::TerminateProcess(started_.process.get(), 0);
    ::WaitForSingleObject(started_.process.get(), INFINITE);
  }
  HeldSimulator(const HeldSimulator&) = delete;
  HeldSimulator& operator=(const HeldSimulator&) = delete;

  DWORD pid() const { return started_.pid; }
  void resume() { ::ResumeThread(started_.thread.get()); }
  // Its first line; empty when it ended without one.
  std::string firstLine() {
    std::string line;
    char c = 0;
    DWORD n = 0;
    while (::ReadFile(started_.out.get(), &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::string stderrText() const {
    std::string text(4096, '\0');
    DWORD n = 0;
    OVERLAPPED at{};  // from the start of the file
    ::ReadFile(started_.err.get(), text.data(), static_cast<DWORD>(text.size()), &n, &at);
    text.resize(n);
    return text;
  }

 private:
  support::win32::StartedProcess started_;
};

// Another program makes the pipe of the simulator's plain name before the simulator runs (as
// another user can for every likely pid): the simulator serves a name with a random part in
// its place, publishes that one, and the tool lists and connects to it, while the squatter's
// pipe is neither listed nor opened as a simulator.
TEST(SimulatorProcess, APipeNameMadeFirstByAnotherProgramIsServedUnderARandomOne) {
  HeldSimulator sim({"--no-pace"});
  const std::string plain =
      std::string(simports::kPipeNamespace) + simports::simulatorPortName({int64_t{sim.pid()}, 0});
  const wintext::UniqueHandle squatter(::CreateNamedPipeW(
      wintext::wideFromUtf8(plain).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr));
  ASSERT_NE(squatter.get(), INVALID_HANDLE_VALUE) << ::GetLastError();
  sim.resume();

  const std::string path = sim.firstLine();
  ASSERT_EQ(path.rfind(simports::kPipeNamespace, 0), 0u) << path << sim.stderrText();
  const auto name = simports::parseSimulatorPortName(
      std::string_view(path).substr(simports::kPipeNamespace.size()));
  ASSERT_TRUE(name.has_value()) << path;
  EXPECT_EQ(name->pid, int64_t{sim.pid()});
  EXPECT_EQ(name->instance, 0);
  EXPECT_EQ(name->salt.size(), simports::kSaltDigits) << path;
  // Messages show outside text escaped (a backslash doubled).
  EXPECT_NE(sim.stderrText().find(sim::printable(plain) + " exists already"), std::string::npos)
      << sim.stderrText();

  std::vector<std::pair<std::string, std::string>> listed;
  {
    DeviceListRef list(VZSerial::GetDeviceList());
    for (int64_t i = 0; i < list->Count(); ++i) {
      listed.emplace_back(libraryText(list->At(i)), list->At(i)->GetNote());
    }
  }
  EXPECT_NE(std::find(listed.begin(), listed.end(),
                      std::pair{path, "模拟模块（进程 " + std::to_string(sim.pid()) + "）"}),
            listed.end());
  EXPECT_EQ(std::find_if(listed.begin(), listed.end(),
                         [&](const auto& entry) { return entry.first == plain; }),
            listed.end());

  VZSerialDevice device;
  EXPECT_EQ(connectFailure(device, path, 115200), "");
  device.Close();
  EXPECT_EQ(connectFailure(device, plain, 115200),
            message(vz::SerialFailure::ForeignSimPort, plain, 115200));
}

// An entry in the folder is only a hint: one without a live simulator of its name is not
// listed.
TEST(SimulatorDiscovery, EntriesWithoutTheirSimulatorAreNotListed) {
  const std::optional<std::string> folder = simports::simulatorPortDirectory(true);
  ASSERT_TRUE(folder.has_value());
  // This process runs but serves no pipe of the name; 999999 is no process.
  const std::vector<std::string> names = {
      simports::simulatorPortName({int64_t{::GetCurrentProcessId()}, 0}),
      simports::simulatorPortName({999999, 0})};
  for (const std::string& name : names) std::ofstream(*folder + "\\" + name).put('\n');
  DeviceListRef list(VZSerial::GetDeviceList());
  for (int64_t i = 0; i < list->Count(); ++i) {
    for (const std::string& name : names)
      EXPECT_EQ(libraryText(list->At(i)).find(name), std::string::npos);
  }
  for (const std::string& name : names) ::DeleteFileA((*folder + "\\" + name).c_str());
}

// What the link carries from a peer that does not speak it: the port is lost at once, not a
// module that merely answers late.
TEST(SimulatorPipe, APeerThatDoesNotSpeakTheLinkLosesThePort) {
  const std::string path = std::string(simports::kPipeNamespace) +
                           simports::simulatorPortName({int64_t{::GetCurrentProcessId()}, 77});
  const std::wstring wide(path.begin(), path.end());
  HANDLE pipe = ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::thread server([pipe] {
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    std::array<uint8_t, 64> request{};
    DWORD n = 0;
    ::ReadFile(pipe, request.data(), request.size(), &n, nullptr);
    const std::array<uint8_t, 8> garbage = {0, 0, 0, 0, 0, 0, 0, 0};  // rate 0: no chunk
    ::WriteFile(pipe, garbage.data(), garbage.size(), &n, nullptr);
    ::Sleep(500);
  });
  VZSerialDevice device;
  EXPECT_EQ(connectFailure(device, path, 115200),
            message(vz::SerialFailure::Disconnected, path, 115200));
  server.join();
  ::CloseHandle(pipe);
}

}  // namespace
