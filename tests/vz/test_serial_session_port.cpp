// The session over a real port, against the module simulator (a pseudo-terminal, on Windows
// its named pipe): the handshake's deadline, time-outs, hostile and noisy replies, and resending.
// The small scripted responders are in test_serial_session_peer.cpp; how the session treats each
// kind of reply is tested without a port in test_serial_session.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/vzlib.h"
#include "lib/protocol/protocol.h"
#include "tests/vz/serial_test.h"
#include "tools/sim/simulator.h"

using namespace serialtest;
namespace F = DeviceFunction;

namespace {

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

// ---- Time-out, garbage, noise ---------------------------------------------------------------

TEST_F(SerialTest, SilentModuleRaisesAfterTheTimeOut) {
  sim::Options o = fastOptions();
  o.drop = 1.0;  // answers nothing, not even the handshake
  const std::string path = startSim(o);
  patientDevice();
  const Failure handshake = connect(path, 115200);
  EXPECT_TRUE(handshake.raised);
  EXPECT_LT(handshake.elapsed, kWellBeforeTheTimeOut)
      << "the handshake must not wait for the time-out";
  EXPECT_TRUE(contains(handshake.message, "模块没有应答")) << handshake.message;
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
      {"wrong seq", sim::Hostile::WrongSeq, false, "模块没有应答"},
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
      const bool unanswered = f.raised && contains(f.message, "模块没有应答");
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

// Save and re-initialise over a line that loses half the replies: the calls go through, and
// the module carries out each one exactly once although its request came more than once.
TEST_F(SerialTest, SaveAndReinitialiseActOncePerCallWhenTheirRepliesAreLost) {
  sim::Options o = fastOptions();
  o.drop = 0.5;
  o.seed = 3;
  connectOverNoise(startSim(o), o.baud);
  if (HasFatalFailure()) return;
  // A call fails only when the reply to every copy sent within its time-out is dropped, one
  // chance in two per copy. A loaded machine (and Wine) sends fewer copies in the window's
  // 500 ms, at times few enough for all of them to be dropped, so the calls here may take
  // longer: what is tested is that they go through, once each.
  device().SetTimeout(5000);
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

}  // namespace
