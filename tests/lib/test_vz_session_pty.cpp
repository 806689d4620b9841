// The session over a real pseudo-terminal, against the module simulator and a small scripted
// responder: the handshake's deadline, time-outs, hostile and noisy replies, and resending. How
// the session treats each kind of reply is tested without a port in test_vz_session.cpp.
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
#include "tests/lib/serial_test.h"
#include "tests/support/scripted_peer.h"
#include "tools/sim/simulator.h"

using namespace serialtest;
using support::Exchange;
using support::ScriptedPeer;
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

}  // namespace
