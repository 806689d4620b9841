// The POSIX transport against the module simulator over a pseudo-terminal: what Connect says
// when a port cannot be opened, the line's settings while open and after Close, the exclusive
// flag, and an unplugged port.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "device/commands.h"
#include "device/vzlib.h"
#include "tests/vz/serial_test.h"
#include "tools/sim/line_speed.h"
#include "tools/sim/simulator.h"

using namespace serialtest;
namespace F = DeviceFunction;

namespace {

// ---- Connecting --------------------------------------------------------------------------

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
    EXPECT_TRUE(f.portFailure) << c.name << ": no rate does better, the probe may stop";
  }
  const Failure nullPath = failureOf([&] { device().Connect(nullptr, 115200); });
  EXPECT_TRUE(nullPath.raised);
  // A module that does not answer at this rate may answer at another.
  const Failure wrongRate = connect(path, 9600);
  ASSERT_TRUE(wrongRate.raised);
  EXPECT_FALSE(wrongRate.portFailure) << wrongRate.message;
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
    EXPECT_TRUE(f.portFailure);
  }
  EXPECT_EQ(model(), "HX-TK4D9P") << "the first connection must not suffer";

  device().Close();
  VZSerialDevice third;
  EXPECT_FALSE(connectToAGoodModule(third, path, 115200).raised) << "freed on Close";
}

// ---- The line ------------------------------------------------------------------------------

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

// ---- Unplugging ---------------------------------------------------------------------------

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

}  // namespace
