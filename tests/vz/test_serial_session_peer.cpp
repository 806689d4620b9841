// The session over a real pseudo-terminal against small scripted responders, for what the
// simulator does not do: a module that never answers a call, replies lost, garbled, cut or
// sent twice on purpose, and failures a resend cannot mend.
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
#include "tests/support/scripted_peer.h"
#include "tests/vz/serial_test.h"
#include "tools/sim/simulator.h"

using namespace serialtest;
using support::Exchange;
using support::ScriptedPeer;
namespace F = DeviceFunction;

namespace {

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
                                        " ms 内无应答（读取档位）"))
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
    // least the copies the faults need (exactly those: test_serial_session.cpp), and every one of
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
      {"not supported", refuse(proto::ErrorCode::NotSupported), "模块不支持“设置通道1上限”"},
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
    // none follows the answer, test_serial_session.cpp shows without a clock.
    EXPECT_EQ(module.distinctCalls(), 1) << "one call, more than one request";
    device_.reset();
  }
}

}  // namespace
