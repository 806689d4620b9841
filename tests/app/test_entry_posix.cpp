// The entry function on POSIX systems: a termination signal.
#include <gtest/gtest.h>

#include <csignal>

#include "app/entry.h"
#include "tests/app/entry_test.h"

namespace {

using entrytest::g_events;
using entrytest::kRun;
using entrytest::reset;

// A termination request (a logout, kill, Ctrl-C in the terminal) ends the program as closing
// the window does, so that it tidies up (the serial port's lock file goes at exit) instead of
// dying on the spot.
TEST(Entry, ATerminationSignalEndsTheProgramAsClosingTheWindowDoes) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    reset([signal] { ::raise(signal); });
    EXPECT_EQ(RunTk4d9p(), 0);
    EXPECT_EQ(g_events, kRun);
  }
}

}  // namespace
