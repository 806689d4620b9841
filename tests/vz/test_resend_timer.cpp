// The resend timer's arithmetic: RFC 6298's estimator over the replies' delays, its clock
// tick, its floor and its back-off.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "lib/vz/resend_timer.h"

namespace {

using namespace std::chrono_literals;
using Us = std::chrono::microseconds;

TEST(ResendTimer, LearnsASmoothedDelayAndFourTimesItsVariation) {
  struct Case {
    const char* name;
    std::vector<Us> samples;
    Us wait;  // with a floor of 30 ms
  };
  const Case cases[] = {
      {"nothing timed: the floor", {}, 30ms},
      {"one reply: delay + 4 x delay / 2", {20ms}, 60ms},
      {"steady replies: the variation shrinks", {20ms, 20ms}, 20ms + 4 * 7500us},
      // The variation is 0.4 ms by then; a clock tick is added all the same.
      {"steady long enough: the delay and a tick", std::vector<Us>(12, 20ms),
       20ms + vz::ResendTimer::kGranularity},
      {"quick replies: the floor", {1ms, 2ms, 1ms}, 30ms},
      {"a late reply after quick ones",
       {2ms, 2ms, 40ms},
       // variation 1 ms -> 0.75 ms -> (2.25 + 38) / 4 = 10.0625 ms; smoothed 2 -> 2 -> 6.75
       6750us + 4 * 10062us},
      // A reply sooner than its wire time (a pseudo-terminal has none) is an instant one: not
      // dropped (40 ms + 4 x 20 ms = 120 ms), not kept below zero (34 ms + 4 x 27 ms = 142 ms).
      {"a reply timed below zero counts as an instant one",
       {40ms, -8ms},
       // variation (3 x 20 + 40) / 4 = 25 ms; smoothed 7 x 40 / 8 = 35 ms
       35ms + 4 * 25ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vz::ResendTimer timer;
    for (const Us sample : c.samples) timer.sample(sample);
    EXPECT_NEAR(static_cast<double>(timer.wait(30ms).count()), static_cast<double>(c.wait.count()),
                2.0);
  }
}

TEST(ResendTimer, BacksOffUntilAReplyIsTimedAgain) {
  vz::ResendTimer timer;
  timer.sample(20ms);  // waits 60 ms
  timer.backOff();
  EXPECT_EQ(timer.wait(30ms), 120ms);
  for (int i = 0; i < 10; ++i) timer.backOff();
  EXPECT_EQ(timer.wait(30ms), 60ms * (1 << vz::ResendTimer::kMaxBackoffs));
  timer.sample(20ms);
  EXPECT_LT(timer.wait(30ms), 60ms);
  timer.backOff();
  timer.reset();  // a new connection
  EXPECT_EQ(timer.wait(30ms), 30ms);
}

}  // namespace
