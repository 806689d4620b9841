// The real serial device library against the module simulator over a pseudo-terminal, and
// against a small scripted responder for a real port's time-out. How the session treats each
// kind of reply is tested without a port in test_vz_session.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/portreg/port_registry.h"
#include "lib/protocol/protocol.h"
#include "lib/vz/port_discovery.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/sim_process.h"
#include "tools/sim/line_speed.h"
#include "tools/sim/simulator.h"

using support::Exchange;
using support::ScriptedPeer;
using support::SimProcess;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace F = DeviceFunction;

namespace {

std::string text(VZString* s) {
  std::vector<char> buf(static_cast<size_t>(s->GetSize()) + 4096, '\0');
  VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, s->GetStructPointer(), buf.data(),
                       static_cast<int64_t>(buf.size()));
  return buf.data();
}

std::unique_ptr<VZString> libraryString(const std::string& utf8) {
  return std::unique_ptr<VZString>(
      VZString::FromUtf8(utf8.data(), static_cast<int64_t>(utf8.size())));
}

struct Failure {
  bool raised = false;
  std::string message;
  std::chrono::milliseconds elapsed{};
};

// Runs f; reports whether it raised a VZException, its message and how long f took.
template <class Fn>
Failure failureOf(Fn&& f) {
  Failure result;
  const auto start = Clock::now();
  try {
    f();
  } catch (VZException* e) {
    ExceptionRef guard(e);
    result.raised = true;
    result.message = text(e->GetMsg());
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// "Does not wait for the time-out" tests give the device this time-out and expect an outcome
// within half of it: far more than a loaded machine (15 test processes, sanitizers) adds to
// a handshake of 2 x 34 ms or a call, far less than a wait for the time-out.
constexpr auto kLongTimeout = 20s;
constexpr auto kWellBeforeTheTimeOut = kLongTimeout / 2;

// The handshake's deadline is short, so that a wrong rate fails fast: on a loaded machine a
// module's thread or process may miss it now and then, and the Connect fails as if nothing
// answered. Such a Connect is made again, a few times; any other outcome is the result.
Failure connectToAGoodModule(VZSerialDevice& device, const std::string& path, uint32_t baud) {
  constexpr int kTries = 10;
  auto p = libraryString(path);
  Failure f;
  for (int i = 0; i < kTries; ++i) {
    f = failureOf([&] { device.Connect(p.get(), baud); });
    if (!f.raised || !contains(f.message, "内无模块应答")) break;
  }
  return f;
}

sim::Options fastOptions() {
  sim::Options o;
  o.pace = false;
  o.publish = false;
  return o;
}

// A simulator on a background thread and a device object; checks that no library object
// outlives the test.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore_ = VZObject::LiveObjects(); }
  void TearDown() override {
    device_.reset();
    if (sim_) sim_->stopThread();
    sim_.reset();
    EXPECT_EQ(VZObject::LiveObjects(), liveBefore_) << "library objects leaked";
  }

  std::string startSim(sim::Options options) {
    sim_ = std::make_unique<sim::ModuleSim>(std::move(options));
    sim_->startThread();
    return sim_->path();
  }

  VZSerialDevice& device() {
    if (!device_) device_ = std::make_unique<VZSerialDevice>();
    return *device_;
  }

  // The device object, with kLongTimeout as its time-out.
  VZSerialDevice& patientDevice() {
    device().SetTimeout(static_cast<int>(std::chrono::milliseconds(kLongTimeout).count()));
    return device();
  }

  Failure connect(const std::string& path, uint32_t baud) {
    auto p = libraryString(path);
    return failureOf([&] { device().Connect(p.get(), baud); });
  }

  void connectOrFail(const std::string& path, uint32_t baud) {
    const Failure f = connectToAGoodModule(device(), path, baud);
    ASSERT_FALSE(f.raised) << f.message;
  }

  // Over a line that loses or garbles frames the handshake itself may fail: a few tries.
  void connectOverNoise(const std::string& path, uint32_t baud) {
    constexpr int kTries = 10;
    Failure f;
    for (int i = 0; i < kTries; ++i) {
      f = connect(path, baud);
      if (!f.raised) return;
    }
    FAIL() << f.message;
  }

  VZSerialDeviceBuffer call(int16_t code, int32_t argument = 0, uint8_t fill = 0xCC) {
    VZSerialDeviceBuffer b;
    std::memset(b.bytes, fill, sizeof b.bytes);
    device().FunExec(code, argument, &b);
    return b;
  }

  std::string model() {
    DeviceStringRef m(device().GetModel());
    return text(m.get());
  }

  std::unique_ptr<sim::ModuleSim> sim_;
  std::unique_ptr<VZSerialDevice> device_;
  int64_t liveBefore_ = 0;
};

// The reply lies at the start of the buffer; the rest keeps what the caller had there.
void expectUntouchedFrom(const VZSerialDeviceBuffer& b, size_t from) {
  for (size_t i = from; i < sizeof b.bytes; ++i) {
    EXPECT_EQ(b.bytes[i], 0xCC) << "byte " << i << " was overwritten";
  }
}

// ---- Every function of the command table ---------------------------------------------------

TEST_F(SerialTest, EveryFunctionOfTheCommandTable) {
  sim::Options o = fastOptions();
  o.status = 0x4D;
  o.errorCode = -1234;
  const std::string path = startSim(o);
  connectOrFail(path, o.baud);
  device().SetTimeout(1000);
  EXPECT_EQ(model(), "HX-TK4D9P");

  // Live reads before any status request belong to step 0, and so do those right after the
  // first status request.
  const sim::LiveValues live = sim::liveValuesAt(0, o);
  {
    const auto b = call(F::GetInputChannels);
    for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(Reply::channel(b, ch), live.inputs[ch - 1]) << ch;
    expectUntouchedFrom(b, 8);
  }
  {
    const auto b = call(F::GetOutputChannels);
    for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(Reply::channel(b, ch), live.outputs[ch - 1]) << ch;
  }
  const std::pair<int16_t, int8_t> bytes[] = {
      {F::GetGear, live.gear},
      {F::GetBatteryVoltage, live.battery},
      {F::GetRemainingCharge, live.charge},
      {F::GetTempE, live.tempE},
      {F::GetTempC, live.tempC},
      {F::GetTempB, live.tempB},
  };
  for (const auto& [code, value] : bytes) {
    const auto b = call(code);
    EXPECT_EQ(Reply::signedByte(b), value) << "function " << code;
    expectUntouchedFrom(b, 1);
  }
  {
    const auto b = call(F::GetStatusWord);
    EXPECT_EQ(Reply::word(b), 0x4D);
    expectUntouchedFrom(b, 4);
    EXPECT_EQ(Reply::word(call(F::GetErrorCode)), -1234);
  }

  // Settings: each set is read back, SaveSettings stores, InitDevice reloads the stored set.
  struct SetGet {
    int16_t set;
    int16_t get;
    int32_t value;
    bool isSigned;
  };
  const SetGet settings[] = {
      {F::SetInputMode, F::GetInputMode, 1, false},
      {F::SetOutputMode, F::GetOutputMode, 2, false},
      {F::SetInputInvertMask, F::GetInputInvertMask, 0xA5, false},
      {F::SetCh1Max, F::GetCh1Max, 77, true},
      {F::SetCh2Max, F::GetCh2Max, 12, true},
  };
  for (const SetGet& s : settings) {
    call(s.set, s.value);
    const auto b = call(s.get);
    EXPECT_EQ(s.isSigned ? Reply::signedByte(b) : Reply::unsignedByte(b), s.value)
        << "function " << s.get;
  }
  call(F::SaveSettings);
  EXPECT_EQ(sim_->stored(), sim_->working());
  EXPECT_EQ(sim_->stored().invertMask, 0xA5);

  call(F::SetInputInvertMask, 0x0F);
  EXPECT_EQ(Reply::unsignedByte(call(F::GetInputInvertMask)), 0x0F);
  device().InitDevice();
  EXPECT_EQ(Reply::unsignedByte(call(F::GetInputInvertMask)), 0xA5) << "not re-initialised";
}

TEST_F(SerialTest, RefusedFunctionsAndArgumentsNameTheFunction) {
  sim::Options o = fastOptions();
  o.unsupported = {F::GetGear};
  connectOrFail(startSim(o), o.baud);

  struct Case {
    int16_t code;
    int32_t argument;
    const char* message;
  };
  const Case cases[] = {
      {F::GetGear, 0, "模块不支持功能 22"},
      {7, 0, "模块不支持功能 7"},
      {F::SetCh1Max, 200, "模块不接受功能 19 的参数 200"},
      {F::SetOutputMode, -1, "模块不接受功能 3 的参数 -1"},
  };
  for (const Case& c : cases) {
    const Failure f = failureOf([&] { call(c.code, c.argument); });
    ASSERT_TRUE(f.raised) << c.message;
    EXPECT_TRUE(contains(f.message, c.message)) << f.message;
    EXPECT_TRUE(contains(f.message, sim_->path())) << f.message;
  }
  // A refusal is an answer: the device stays usable.
  EXPECT_EQ(Reply::signedByte(call(F::GetCh1Max)), 100);
}

TEST_F(SerialTest, NonAsciiModelIdsComeThroughUnchanged) {
  const std::string ids[] = {"HX-\xE6\xA8\xA1\xE5\x9E\x8B-\xCE\xA9", "\xF0\x9F\x9A\x97 TK4"};
  for (const std::string& id : ids) {
    sim::Options o = fastOptions();
    o.model = id;
    connectOrFail(startSim(o), o.baud);
    EXPECT_EQ(model(), id);
    device_.reset();
    sim_->stopThread();
  }
}

TEST_F(SerialTest, InvalidUtf8ModelIdBecomesValidText) {
  sim::Options o = fastOptions();
  o.hostile = sim::Hostile::BadUtf8;
  connectOrFail(startSim(o), o.baud);
  const std::string id = model();
  EXPECT_TRUE(contains(id, "\xEF\xBF\xBD")) << id;
  const QByteArray bytes(id.data(), static_cast<qsizetype>(id.size()));
  EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "not valid UTF-8";
}

// ---- Connecting --------------------------------------------------------------------------

TEST_F(SerialTest, WrongRateFailsWithinTheHandshakeDeadline) {
  sim::Options o;  // paced: the simulator checks the line speed like a real module
  o.publish = false;
  const std::string path = startSim(o);
  patientDevice();
  for (uint32_t wrong : {2000000u, 921600u, 9600u, 4800u}) {
    const Failure f = connect(path, wrong);
    ASSERT_TRUE(f.raised) << wrong;
    EXPECT_LT(f.elapsed, kWellBeforeTheTimeOut) << wrong;
    EXPECT_TRUE(contains(f.message, path + "（" + std::to_string(wrong) + " 波特）")) << f.message;
    // On failure the port is closed: calls raise "设备未打开", and the right rate still works.
    const Failure later = failureOf([&] { call(F::GetGear); });
    EXPECT_TRUE(contains(later.message, "设备未打开")) << later.message;
  }
  connectOrFail(path, 115200);
  EXPECT_EQ(model(), "HX-TK4D9P");
}

TEST_F(SerialTest, SlowRightRateConnects) {
  sim::Options o;  // paced at 4800: the handshake alone takes 37.5 ms of wire time
  o.publish = false;
  o.baud = 4800;
  const std::string path = startSim(o);
  for (int i = 0; i < 5; ++i) {
    connectOrFail(path, 4800);
  }
  EXPECT_EQ(model(), "HX-TK4D9P");
}

TEST_F(SerialTest, ConnectFailuresNameTheCause) {
  const std::string path = startSim(fastOptions());
  patientDevice();
  struct Case {
    const char* name;
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"missing", "/dev/no-such-port-vz", "/dev/no-such-port-vz：端口不存在"},
      {"relative", "no-such-port-vz", "端口不存在"},
      {"empty", "", "端口不存在"},
      {"regular file", "/etc/hostname", "/etc/hostname：不是串口"},
  };
  for (const Case& c : cases) {
    const Failure f = connect(c.path, 115200);
    ASSERT_TRUE(f.raised) << c.name;
    EXPECT_TRUE(contains(f.message, c.message)) << c.name << ": " << f.message;
    EXPECT_LT(f.elapsed, kWellBeforeTheTimeOut) << c.name;
  }
  const Failure nullPath = failureOf([&] { device().Connect(nullptr, 115200); });
  EXPECT_TRUE(nullPath.raised);
  connectOrFail(path, 115200);  // the object is still good
}

TEST_F(SerialTest, SecondOpenOfAConnectedPortIsRefused) {
  const std::string path = startSim(fastOptions());
  connectOrFail(path, 115200);

  // By the same path and by the pseudo-terminal the link points at.
  for (const std::string& other : {path, sim_->devicePath()}) {
    VZSerialDevice second;
    auto p = libraryString(other);
    const Failure f = failureOf([&] { second.Connect(p.get(), 115200); });
    ASSERT_TRUE(f.raised) << other;
    EXPECT_TRUE(contains(f.message, "端口被另一个程序占用")) << f.message;
  }
  EXPECT_EQ(model(), "HX-TK4D9P") << "the first connection must not suffer";

  device().Close();
  VZSerialDevice third;
  EXPECT_FALSE(connectToAGoodModule(third, path, 115200).raised) << "freed on Close";
}

TEST_F(SerialTest, PermissionDeniedExplainsTheFix) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any port";
  const std::string path = startSim(fastOptions());
  const std::string pts = sim_->devicePath();
  ASSERT_EQ(::chmod(pts.c_str(), 0), 0);
  const Failure f = connect(path, 115200);
  ::chmod(pts.c_str(), S_IRUSR | S_IWUSR);
  ASSERT_TRUE(f.raised);
  EXPECT_TRUE(contains(f.message, "无权打开端口")) << f.message;
  EXPECT_TRUE(contains(f.message, "sudo usermod -aG")) << f.message;
  EXPECT_TRUE(contains(f.message, "Serial-port access")) << f.message;
}

// ---- The port as other programs see it ---------------------------------------------------

// Where serial programs look for the lock file of `devicePath` (/dev/pts/3: LCK..pts_3).
std::string lockFileOf(const std::string& devicePath) {
  std::string name = devicePath.substr(std::string("/dev/").size());
  std::replace(name.begin(), name.end(), '/', '_');
  return "/run/lock/LCK.." + name;
}

pid_t pidIn(const std::string& lockFile) {
  std::ifstream in(lockFile);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// A process that has ended: its pid is free (until the system reuses it).
pid_t deadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(SerialTest, TheLockFileNamesUsWhileConnectedAndGoesOnClose) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no lock directory to write to";
  const std::string path = startSim(fastOptions());
  const std::string lock = lockFileOf(sim_->devicePath());
  std::filesystem::remove(lock);
  connectOrFail(path, 115200);
  EXPECT_EQ(pidIn(lock), ::getpid());
  device().Close();
  EXPECT_FALSE(std::filesystem::exists(lock));

  struct Case {
    const char* name;
    pid_t owner;
    bool connects;
  };
  const Case cases[] = {
      {"a live process holds it", 1, false},
      {"its process is gone: stale, taken over", deadPid(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(lock) << c.owner << "\n";
    const Failure f = connectToAGoodModule(device(), path, 115200);
    EXPECT_EQ(!f.raised, c.connects) << f.message;
    if (c.connects) {
      EXPECT_EQ(pidIn(lock), ::getpid());
    } else {
      EXPECT_TRUE(contains(f.message, "端口被另一个程序占用")) << f.message;
      EXPECT_EQ(pidIn(lock), c.owner) << "another program's lock must stay";
    }
    device().Close();
    std::filesystem::remove(lock);
  }
}

// The window keeps its last device object until the process ends; its lock must not outlive
// the process.
TEST_F(SerialTest, TheLockFileGoesAtExitWithoutClose) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no lock directory to write to";
  SimProcess sim;
  const std::string path = sim.start({"--no-pace", "--no-publish"});
  const std::string lock = lockFileOf(std::filesystem::canonical(path).string());
  const pid_t child = ::fork();
  if (child == 0) {
    auto* leaked = new VZSerialDevice;  // never deleted, never closed
    auto p = libraryString(path);
    try {
      leaked->Connect(p.get(), 115200);
    } catch (VZException* e) {
      ::_exit(3);
    }
    std::exit(std::filesystem::exists(lock) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: no connection, 4: no lock file while connected";
  EXPECT_FALSE(std::filesystem::exists(lock));
}

// A child forked while the port is open inherits the library's state; its exit, or its
// closing of its copy, must leave the parent's lock alone.
TEST_F(SerialTest, AForkedChildLeavesTheParentsLockFile) {
  if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no lock directory to write to";
  SimProcess sim;
  const std::string path = sim.start({"--no-pace", "--no-publish"});
  const std::string lock = lockFileOf(std::filesystem::canonical(path).string());
  connectOrFail(path, 115200);
  ASSERT_EQ(pidIn(lock), ::getpid());
  // Closing also gives the line's settings back, which the two processes share: that case
  // goes last.
  for (const bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "the child closes its copy, then exits" : "the child exits");
    const pid_t child = ::fork();
    if (child == 0) {
      if (closeFirst) device().Close();
      std::exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(pidIn(lock), ::getpid());
    if (!closeFirst) {
      EXPECT_EQ(model(), "HX-TK4D9P");
    }
  }
  device().Close();
  EXPECT_FALSE(std::filesystem::exists(lock));
}

// Open sets the line to raw 8N1 at the rate, exclusive; Close gives it back as it was, so that
// a program that keeps the other end open (the simulator does) can open it again.
TEST_F(SerialTest, OpenSetsTheLineAndCloseGivesItBack) {
  for (const uint32_t baud : {4800u, 115200u, 250000u, 2000000u}) {
    SCOPED_TRACE(baud);
    sim::Options o = fastOptions();
    o.baud = baud;
    const std::string path = startSim(o);
    const int watch = ::open(sim_->devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(watch, &before), 0);

    connectOrFail(path, baud);
    termios t{};
    ASSERT_EQ(::tcgetattr(watch, &t), 0);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL | ISTRIP), 0U);
    EXPECT_EQ(t.c_oflag & OPOST, 0U);
    EXPECT_EQ(sim::lineSpeed(watch), baud) << "rates without a B constant too";
    int exclusive = 0;
    ASSERT_EQ(::ioctl(watch, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    device().Close();
    ASSERT_EQ(::ioctl(watch, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "left exclusive after Close";
    ASSERT_EQ(::tcgetattr(watch, &t), 0);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    ::close(watch);
    sim_->stopThread();
  }
}

// The simulator clears a client's exclusive flag once nobody has the port any more, not when
// other openers come and go while the client still holds it (the kernel merges two opens in a
// row into one event, so counting events is not enough).
TEST_F(SerialTest, TheExclusiveFlagStaysWhileTheClientHoldsThePort) {
  const sim::Options o = fastOptions();
  connectOrFail(startSim(o), o.baud);
  const std::string node = sim_->devicePath();
  const auto exclusiveNow = [&] {
    const int probe = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return errno == EBUSY;  // without root the flag itself refuses us
    int exclusive = 0;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    ::close(probe);
    return exclusive == 1;
  };
  for (int round = 0; round < 20; ++round) {
    const int first = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int second = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (first >= 0) ::close(first);
    if (second >= 0) ::close(second);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the simulator reads the closes
  EXPECT_TRUE(exclusiveNow()) << "the flag went while the client still held the port";
  device().Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(exclusiveNow());
}

// ---- Calls on a closed object ------------------------------------------------------------

TEST_F(SerialTest, ClosedObjectRaisesNotOpenAndCloseNeverRaises) {
  VZSerialDevice fresh;
  VZSerialDeviceBuffer b{};
  const std::vector<std::function<void()>> calls = {
      [&] { fresh.FunExec(F::GetGear, 0, &b); },
      [&] {
        VZString* m = fresh.GetModel();
        VZSerialDevice::Recycle(&m);
      },
      [&] { fresh.InitDevice(); },
  };
  for (const auto& c : calls) {
    const Failure f = failureOf(c);
    EXPECT_TRUE(f.raised);
    EXPECT_TRUE(contains(f.message, "设备未打开")) << f.message;
  }
  EXPECT_FALSE(failureOf([&] { fresh.Close(); }).raised);
  EXPECT_FALSE(failureOf([&] { fresh.Close(); }).raised);
}

// ---- Time-out, garbage, unplugging -------------------------------------------------------

TEST_F(SerialTest, SilentModuleRaisesAfterTheTimeOut) {
  sim::Options o = fastOptions();
  o.drop = 1.0;  // answers nothing, not even the handshake
  const std::string path = startSim(o);
  patientDevice();
  const Failure handshake = connect(path, 115200);
  EXPECT_TRUE(handshake.raised);
  EXPECT_LT(handshake.elapsed, kWellBeforeTheTimeOut)
      << "the handshake must not wait for the time-out";
  EXPECT_TRUE(contains(handshake.message, "内无模块应答")) << handshake.message;
}

TEST_F(SerialTest, HostileRepliesRaiseAndNothingHangs) {
  struct Case {
    const char* name;
    sim::Hostile hostile;
    bool connects;
    const char* message;  // of the failing Connect, or of the first call after it
  };
  const Case cases[] = {
      {"oversized", sim::Hostile::Oversized, false, "乱码"},
      {"wrong seq", sim::Hostile::WrongSeq, false, "内无模块应答"},
      {"half reply", sim::Hostile::HalfReply, false, ""},
      {"huge model", sim::Hostile::HugeModel, true, "应答是乱码（读取型号）"},
      {"flood", sim::Hostile::Flood, false, "乱码"},
  };
  // The handshake's deadline is short (a wrong rate must fail fast): a hostile answer that a
  // loaded machine delays past it fails the Connect as no answer at all, which says nothing
  // about the answer. Such an attempt is made again, a few times.
  constexpr int kTries = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Options o = fastOptions();
    o.hostile = c.hostile;
    const std::string path = startSim(o);
    patientDevice();
    Failure f;
    for (int i = 0; i < kTries; ++i) {
      f = connect(path, o.baud);
      const bool unanswered = f.raised && contains(f.message, "内无模块应答");
      if (!unanswered || (!c.connects && contains(f.message, c.message))) break;
    }
    if (c.connects) {
      ASSERT_FALSE(f.raised) << f.message;
      f = failureOf([&] { model(); });
    }
    EXPECT_TRUE(f.raised);
    EXPECT_TRUE(contains(f.message, c.message)) << f.message;
    EXPECT_LT(f.elapsed, kWellBeforeTheTimeOut) << "raised only after waiting: " << f.message;
    device_.reset();
    sim_->stopThread();
  }
}

TEST_F(SerialTest, UnplugRaisesAtOnceThenNotOpenUntilReconnected) {
  sim::Options o = fastOptions();
  o.publish = true;  // the link stays while unplugged, as a USB adapter's name would not
  o.vanishAfter = 4;
  o.replugMs = 300;
  const std::string path = startSim(o);
  patientDevice();
  connectOrFail(path, o.baud);

  Failure f;
  int answered = 0;
  while (answered < 20) {
    f = failureOf([&] { call(F::GetGear); });
    if (f.raised) break;
    ++answered;
  }
  ASSERT_TRUE(f.raised) << "never unplugged";
  EXPECT_TRUE(contains(f.message, "设备已断开")) << f.message;
  EXPECT_LT(f.elapsed, kWellBeforeTheTimeOut) << "waited for the time-out";

  for (int i = 0; i < 3; ++i) {
    const Failure later = failureOf([&] { call(F::GetGear); });
    EXPECT_TRUE(contains(later.message, path + "：设备未打开")) << later.message;
    EXPECT_LT(later.elapsed, kWellBeforeTheTimeOut);
  }
  EXPECT_FALSE(failureOf([&] { device().Close(); }).raised);

  // Plugged back in, the same object connects again.
  const auto until = Clock::now() + 3s;
  while (!sim_->plugged() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(sim_->plugged());
  Failure again;
  for (int i = 0; i < 20; ++i) {
    again = connect(sim_->path(), o.baud);
    if (!again.raised) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(again.raised) << again.message;
  EXPECT_EQ(model(), "HX-TK4D9P");
}

// With corrupted bytes and lost replies every call either gives the right answer or raises;
// a wrong value never gets through.
TEST_F(SerialTest, NoiseAndDropsNeverGiveAWrongValue) {
  sim::Options o = fastOptions();
  o.noise = 0.01;
  o.drop = 0.01;
  o.seed = 42;
  connectOverNoise(startSim(o), o.baud);
  if (HasFatalFailure()) return;
  device().SetTimeout(25);

  const auto retry = [&](auto fn) {
    for (int i = 0; i < 20; ++i) {
      if (!failureOf(fn).raised) return true;
    }
    return false;
  };
  ASSERT_TRUE(retry([&] { call(F::SetInputInvertMask, 0x5A); }));
  ASSERT_TRUE(retry([&] { call(F::SetCh1Max, 93); }));

  std::map<std::string, int> outcomes;
  constexpr int kCalls = 3000;
  for (int i = 0; i < kCalls; ++i) {
    const Failure f = failureOf([&] {
      switch (i % 3) {
        case 0:
          EXPECT_EQ(Reply::unsignedByte(call(F::GetInputInvertMask)), 0x5A) << "call " << i;
          break;
        case 1:
          EXPECT_EQ(Reply::signedByte(call(F::GetCh1Max)), 93) << "call " << i;
          break;
        default:
          EXPECT_EQ(model(), "HX-TK4D9P") << "call " << i;
      }
    });
    if (!f.raised) {
      ++outcomes["ok"];
    } else if (contains(f.message, "应答是乱码")) {
      ++outcomes["garbled"];
    } else if (contains(f.message, "25 ms 内无应答")) {
      ++outcomes["timeout"];
    } else {
      ADD_FAILURE() << "unexpected failure: " << f.message;
    }
  }
  EXPECT_GT(outcomes["ok"], kCalls * 8 / 10);
  EXPECT_GT(outcomes["garbled"] + outcomes["timeout"], 0) << "no faults injected?";
  std::cout << "ok " << outcomes["ok"] << ", garbled " << outcomes["garbled"] << ", timeout "
            << outcomes["timeout"] << '\n';
}

// The program's thread has no event loop while it blocks in the library; a plain thread (no
// event dispatcher at all) must work the same.
TEST_F(SerialTest, WorksOnAThreadWithoutEventLoop) {
  const std::string path = startSim(fastOptions());
  std::string result;
  std::thread worker([&] {
    VZSerialDevice d;
    Failure f = connectToAGoodModule(d, path, 115200);
    if (f.raised) {
      result = f.message;
      return;
    }
    f = failureOf([&] {
      DeviceStringRef m(d.GetModel());
      VZSerialDeviceBuffer b{};
      for (int i = 0; i < 50; ++i) d.FunExec(F::GetCh1Max, 0, &b);
      result = text(m.get()) + " " + std::to_string(Reply::signedByte(b));
    });
    if (f.raised) result = f.message;
  });
  worker.join();
  EXPECT_EQ(result, "HX-TK4D9P 100");
}

// ---- A module that never answers a call -------------------------------------------------

// A module that takes the handshake and then answers nothing: the call waits the time-out
// that SetTimeout gave, in milliseconds, and no longer.
TEST_F(SerialTest, CallWithoutItsReplyRaisesAfterTheTimeOut) {
  ScriptedPeer module({support::answerHello()});
  connectOrFail(module.path(), 115200);
  for (const int timeout : {100, 250}) {
    device().SetTimeout(timeout);
    const Failure f = failureOf([&] { call(F::GetGear); });
    ASSERT_TRUE(f.raised);
    EXPECT_TRUE(contains(f.message, module.path() + "（115200 波特）：" + std::to_string(timeout) +
                                        " ms 内无应答（功能 22）"))
        << f.message;
    EXPECT_GE(f.elapsed, std::chrono::milliseconds(timeout));
    EXPECT_LT(f.elapsed, std::chrono::milliseconds(timeout) + 500ms);
  }
  const Failure m = failureOf([&] { model(); });
  EXPECT_TRUE(contains(m.message, "250 ms 内无应答（读取型号）")) << m.message;
}

// ---- Resending ------------------------------------------------------------------------------

// Answers each call with the low byte of its sequence number, so that a reply taken for the
// wrong call shows.
support::Behaviour answerWithSeq() {
  return [](Exchange& e) {
    if (e.isCall()) {
      e.reply(support::frame(proto::FrameType::CallReply, e.request.seq, e.request.code,
                             {e.request.seq}));
    }
  };
}

// `fault` only on the first copy of each request; copies sent again are answered well.
support::Behaviour onFirstCopy(support::Behaviour fault) {
  return [fault = std::move(fault)](Exchange& e) {
    if (e.occurrence == 1) fault(e);
  };
}

// A lost, garbled or cut reply is asked for again and the copy's reply is taken; a reply sent
// twice is taken once. Every call gets its own answer and none waits for the time-out.
TEST_F(SerialTest, ResendsMendALostOrDamagedReplyAndAReplyTwiceCountsOnce) {
  struct Case {
    const char* name;
    std::vector<support::Behaviour> faults;
    int copiesPerCall;
  };
  const Case cases[] = {
      {"first reply eaten", {support::eatFirstReply()}, 2},
      {"first reply garbled", {onFirstCopy(support::garbleOneByte())}, 2},
      {"first reply cut", {onFirstCopy(support::cut())}, 2},
      {"every reply twice", {support::answerTwice()}, 1},
  };
  constexpr int kCalls = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<support::Behaviour> script{support::answerHello(), answerWithSeq()};
    script.insert(script.end(), c.faults.begin(), c.faults.end());
    ScriptedPeer module(script);
    patientDevice();
    connectOrFail(module.path(), 115200);
    std::vector<int> answers;
    for (int i = 0; i < kCalls; ++i) {
      VZSerialDeviceBuffer b{};
      const Failure f = failureOf([&] { b = call(F::GetGear); });
      ASSERT_FALSE(f.raised) << f.message;
      EXPECT_LT(f.elapsed, kWellBeforeTheTimeOut) << "waited for the time-out before asking again";
      answers.push_back(b.bytes[0]);
    }
    for (size_t i = 1; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i], (answers[i - 1] + 1) % 256) << "call " << i << " took another's reply";
    }
    // A copy goes out whenever a reply is late, and on a loaded machine the peer's may be: at
    // least the copies the faults need (exactly those: test_vz_session.cpp), and every one of
    // them a copy of its call.
    EXPECT_EQ(module.distinctCalls(), kCalls);
    EXPECT_GE(module.calls(), kCalls * c.copiesPerCall);
    device_.reset();
  }
}

// What a copy of the request cannot mend is raised at once, after one copy: the module's error
// reply, and a body longer than any frame. (A lost port and a closed device: above.)
TEST_F(SerialTest, FailuresAResendCannotMendAreRaisedAtOnce) {
  const auto refuse = [](proto::ErrorCode code) {
    return [code](Exchange& e) {
      if (e.isCall()) e.reply(proto::makeError(e.request.seq, e.request.code, code));
    };
  };
  struct Case {
    const char* name;
    support::Behaviour module;
    const char* message;
  };
  const Case cases[] = {
      {"not supported", refuse(proto::ErrorCode::NotSupported), "模块不支持功能 19"},
      {"bad argument", refuse(proto::ErrorCode::BadArgument), "的参数 5"},
      {"longer than any frame", support::flood(support::garbage()), "乱码"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer module({support::answerHello(), c.module});
    patientDevice();
    connectOrFail(module.path(), 115200);
    const Failure f = failureOf([&] { call(F::SetCh1Max, 5); });
    ASSERT_TRUE(f.raised);
    EXPECT_TRUE(contains(f.message, c.message)) << f.message;
    // A client that asked again would go on until the time-out: every copy gets the same.
    EXPECT_LT(f.elapsed, kWellBeforeTheTimeOut) << f.message;
    // Copies sent while the answer was still on its way (a loaded machine) are no fault; that
    // none follows the answer, test_vz_session.cpp shows without a clock.
    EXPECT_EQ(module.distinctCalls(), 1) << "one call, more than one request";
    device_.reset();
  }
}

// Save and re-initialise over a line that loses half the replies: the calls go through, and
// the module carries out each one exactly once although its request came more than once.
TEST_F(SerialTest, SaveAndReinitialiseActOncePerCallWhenTheirRepliesAreLost) {
  sim::Options o = fastOptions();
  o.drop = 0.5;
  o.seed = 3;
  connectOverNoise(startSim(o), o.baud);
  if (HasFatalFailure()) return;
  device().SetTimeout(500);
  constexpr int kRounds = 10;
  for (int i = 0; i < kRounds; ++i) {
    Failure f = failureOf([&] { call(F::SaveSettings, 0); });
    ASSERT_FALSE(f.raised) << f.message;
    f = failureOf([&] { device().InitDevice(); });
    ASSERT_FALSE(f.raised) << f.message;
  }
  const sim::Effects effects = sim_->effects();
  EXPECT_EQ(effects.saves, kRounds);
  EXPECT_EQ(effects.inits, kRounds);
  EXPECT_GT(effects.repeats, 0) << "no request came twice: nothing was lost?";
}

// ---- Discovery ---------------------------------------------------------------------------

std::vector<std::string> deviceList() {
  DeviceListRef list(VZSerial::GetDeviceList());
  std::vector<std::string> paths;
  for (int64_t i = 0; i < list->Count(); ++i) paths.push_back(text(list->At(i)));
  return paths;
}

bool listed(const std::string& path) {
  const auto paths = deviceList();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A simulator is a separate program: its link appears while it runs and disappears when it
// stops, and a link left behind by a killed one is not listed.
TEST_F(SerialTest, PublishedSimulatorIsListedWhileItRuns) {
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "killed" : "stopped");
    SimProcess process;
    const std::string path = process.start({"--no-pace"});
    ASSERT_TRUE(contains(path, "/tk4d9p-sim-")) << "no publish directory here: " << path;
    EXPECT_TRUE(listed(path)) << ::testing::PrintToString(deviceList());
    connectOrFail(path, 115200);
    EXPECT_EQ(model(), "HX-TK4D9P");
    device().Close();
    if (crash) {
      process.kill();
    } else {
      process.stop();
    }
    EXPECT_FALSE(listed(path)) << ::testing::PrintToString(deviceList());
  }
}

// An entry tells what it is (VZString::GetNote): a simulator's names its process, a system
// port what the system knows of the adapter, one fact a line.
TEST_F(SerialTest, EntriesNoteWhatTheyAre) {
  SimProcess process;
  const std::string path = process.start({"--no-pace"});
  ASSERT_TRUE(contains(path, "/tk4d9p-sim-")) << "no publish directory here: " << path;
  DeviceListRef list(VZSerial::GetDeviceList());
  std::string note = "(not listed)";
  for (int64_t i = 0; i < list->Count(); ++i) {
    if (text(list->At(i)) == path) note = list->At(i)->GetNote();
  }
  EXPECT_EQ(note, "模拟模块（进程 " + std::to_string(process.pid()) + "）");

  struct Case {
    const char* name;
    vz::PortInfo port;
    const char* note;
  };
  const Case cases[] = {
      {"nothing known", {"/dev/ttyS0", "", "", "", std::nullopt, std::nullopt}, ""},
      {"USB adapter",
       {"/dev/ttyUSB0", "USB Serial", "wch.cn", "A50285BI", 0x1a86, 0x7523},
       "描述：USB Serial\n制造商：wch.cn\n序列号：A50285BI\nUSB VID:PID：1a86:7523"},
      {"ids only", {"/dev/ttyACM0", "", "", "", 0x0483, 0x5740}, "USB VID:PID：0483:5740"},
      {"vendor without product",
       {"/dev/ttyACM1", "STM32 VCP", "", "", 0x0483, std::nullopt},
       "描述：STM32 VCP"},
  };
  for (const Case& c : cases) EXPECT_EQ(vz::portNote(c.port), c.note) << c.name;
}

// Only links of live simulators that point at the user's character device are listed.
TEST_F(SerialTest, DiscoverySkipsStaleAndForeignEntries) {
  const auto dir = portreg::simulatorPortDirectory(true);
  if (!dir) GTEST_SKIP() << "no publish directory";
  namespace fs = std::filesystem;

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);  // a pid that is certainly not running now
  const std::string self = std::to_string(::getpid());

  ScriptedPeer live({});
  const std::string regular = *dir + "/vz-test-regular-" + self;
  { std::ofstream(regular) << "x"; }

  struct Entry {
    std::string name;
    std::string target;  // empty: a regular file instead of a link
    bool shown;
  };
  const std::string parent = std::to_string(::getppid());
  const std::vector<Entry> entries = {
      {"tk4d9p-sim-" + self, live.path(), true},                    // what a simulator makes
      {"tk4d9p-sim-" + std::to_string(child), live.path(), false},  // dead process
      {"tk4d9p-sim-" + self + "x", live.path(), false},             // not a pid
      {"tk4d9p-sim-" + parent, regular, false},                     // not a device
      {"other-" + self, live.path(), false},                        // not a simulator name
  };
  for (const Entry& e : entries) fs::create_symlink(e.target, *dir + "/" + e.name);
  const auto paths = deviceList();
  for (const Entry& e : entries) {
    EXPECT_EQ(std::count(paths.begin(), paths.end(), *dir + "/" + e.name), e.shown ? 1 : 0)
        << e.name;
    fs::remove(*dir + "/" + e.name);
  }
  fs::remove(regular);

  // The list is sorted within each group: system ports first, then simulator links.
  const auto simStart = std::find_if(paths.begin(), paths.end(),
                                     [&](const std::string& p) { return p.rfind(*dir, 0) == 0; });
  EXPECT_TRUE(std::is_sorted(paths.begin(), simStart));
  EXPECT_TRUE(std::is_sorted(simStart, paths.end()));
}

}  // namespace

int main(int argc, char** argv) {
  // The program has a QApplication; WorksOnAThreadWithoutEventLoop covers the other case.
  QCoreApplication app(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
