// The real window and the real device library against small peers on a pseudo-terminal, for
// what tk4d9p-sim does not do: a line that floods once connected, chatter of valid frames
// meant for others, and a line whose output stops. Every handler returns within its
// time-outs, no library object is left behind and memory stays bounded.
#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/main_form.h"
#include "tests/e2e/hostile_support.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"

using support::ScriptedPeer;

namespace {

using namespace std::chrono_literals;
using namespace hostile;
using e2e::timed;

class HostileLine : public WindowTest {};

// A module that answers the handshake and then floods the line without pause, as a broken
// adapter, a shorted line or a module stuck in a loop would.
TEST_F(HostileLine, FloodDuringThePollKeepsTicksShortAndMemoryFlat) {
  ScriptedPeer peer({support::answerHello(), support::flood(support::garbage())});
  OwnedWindow form;
  const QStringList initial = liveTexts(form);
  ASSERT_TRUE(connectWindowDevice(form, peer.path(), kSimRate));

  constexpr int kWarmUpTicks = 30;
  constexpr int kTicks = 400;
  int64_t warmRss = 0;
  std::chrono::milliseconds longest{0};
  for (int tick = 0; tick < kTicks; ++tick) {
    if (tick == kWarmUpTicks) warmRss = e2e::residentBytes();
    const auto took = timed([&] { form.timerValueUpdate_Tick(); });
    longest = std::max(longest, took);
    ASSERT_LT(took, kTickBound) << "tick " << tick;
    ASSERT_EQ(form.labelStatus->text(), "NOT SUPPORT");
  }
  const int64_t endRss = e2e::residentBytes();
  expectWellFormedLiveLabels(form, initial);
  EXPECT_EQ(extraLiveObjects(form), 0);
  EXPECT_GT(peer.floodedBytes(), 0);
  std::printf("flood: %d ticks, longest %lld ms, %lld bytes flooded, RSS %lld -> %lld KiB\n",
              kTicks, static_cast<long long>(longest.count()),
              static_cast<long long>(peer.floodedBytes()), static_cast<long long>(warmRss / 1024),
              static_cast<long long>(endRss / 1024));
  if (e2e::residentMemoryIsMeaningful()) {
    constexpr int64_t kRssGrowthBound = 2 * 1024 * 1024;
    EXPECT_LT(endRss - warmRss, kRssGrowthBound);
  }
}

// Valid frames that answer nothing of ours keep coming for longer than the time-out, faster
// than they can be read: the call must still end at its time-out, not when the chatter stops,
// and show nothing of it. Each round uses a fresh line: once chatter has run, what a flush
// leaves of it garbles the next call's first reply and sends it again, which is sound but not
// the case under test.
TEST_F(HostileLine, ChatterOfFramesForOthersEndsTheCallAtItsTimeOut) {
  constexpr std::chrono::milliseconds kChatter = 3 * kReplyTimeout;
  OwnedWindow form;
  const QStringList initial = liveTexts(form);
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    ScriptedPeer peer({support::answerHello(), support::chatter(kChatter)});
    ASSERT_TRUE(connectWindowDevice(form, peer.path(), kSimRate));
    const auto took = timed([&] { form.timerValueUpdate_Tick(); });
    EXPECT_GE(took, kReplyTimeout - 50ms) << "round " << round;
    EXPECT_LT(took, kReplyTimeout + 500ms) << "round " << round;
    EXPECT_EQ(form.labelStatus->text(), "NOT SUPPORT");
    EXPECT_GT(peer.floodedBytes(), 0);
  }
  EXPECT_EQ(liveTexts(form).mid(1), initial.mid(1)) << "a frame for someone else was shown";
}

// A module whose line stops taking bytes (a hung USB adapter, a module holding its flow
// control): the requests cannot even be sent. Each call must end at its time-out, and once the
// line moves again, the next call must go through without requests of the stalled ones
// arriving late: a request whose failure was shown must never be carried out afterwards.
TEST_F(HostileLine, StalledLineEndsEachCallAtItsTimeOutAndSendsNothingLate) {
  ScriptedPeer peer({support::answer()});  // zeros: a status word of 0, channels and values of 0
  OwnedWindow form;
  ASSERT_TRUE(connectWindowDevice(form, peer.path(), kSimRate));
  form.timerValueUpdate_Tick();
  ASSERT_EQ(form.labelStatus->text(), "");
  constexpr int kCallsPerTick = 9;  // status word 0: no error code
  // Copies of a request whose reply was late (a loaded machine) are no fault: distinct calls.
  ASSERT_EQ(peer.distinctCalls(), kCallsPerTick);

  peer.stall(true);
  constexpr int kStalledTicks = 3;
  for (int tick = 0; tick < kStalledTicks; ++tick) {
    const auto took = timed([&] { form.timerValueUpdate_Tick(); });
    EXPECT_LT(took, kReplyTimeout + 500ms) << "tick " << tick;
    EXPECT_EQ(form.labelStatus->text(), "NOT SUPPORT");
  }
  peer.stall(false);
  const auto took = timed([&] { form.timerValueUpdate_Tick(); });
  EXPECT_LT(took, kReplyTimeout);
  EXPECT_EQ(form.labelStatus->text(), "");
  std::this_thread::sleep_for(100ms);  // anything sent late has arrived by now
  EXPECT_EQ(peer.distinctCalls(), 2 * kCallsPerTick)
      << "requests of the stalled ticks arrived late (" << peer.calls() << " with copies)";
}

}  // namespace
