// The names of the links (and pipes) that simulators publish their ports under. The
// directory they publish in: test_sim_ports_posix.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "lib/simports/sim_ports.h"

namespace {

using simports::SimulatorPortName;

// Discovery lists and the simulator clears away only the names a simulator makes; a name is
// read back to what made it.
TEST(SimulatorPortNames, ReadBackOnlyWhatASimulatorNames) {
  const struct {
    const char* name;
    std::optional<SimulatorPortName> parsed;
  } cases[] = {
      {"tk4d9p-sim-4242", SimulatorPortName{4242, 0}},
      {"tk4d9p-sim-4242-3", SimulatorPortName{4242, 3}},
      {"tk4d9p-sim-9223372036854775807", SimulatorPortName{INT64_MAX, 0}},
      {"tk4d9p-sim-4242-r0123456789abcdef", SimulatorPortName{4242, 0, "0123456789abcdef"}},
      {"tk4d9p-sim-4242-3-rfedcba9876543210", SimulatorPortName{4242, 3, "fedcba9876543210"}},
      {"tk4d9p-sim-4242-r0123456789abcde", std::nullopt},
      {"tk4d9p-sim-4242-r0123456789abcdef0", std::nullopt},
      {"tk4d9p-sim-4242-r0123456789ABCDEF", std::nullopt},
      {"tk4d9p-sim-4242-r0123456789abcdeg", std::nullopt},
      {"tk4d9p-sim-4242-r", std::nullopt},
      {"tk4d9p-sim-4242-r0123456789abcdef-3", std::nullopt},
      {"tk4d9p-sim-4242--r0123456789abcdef", std::nullopt},
      {"tk4d9p-sim-", std::nullopt},
      {"tk4d9p-sim-0", std::nullopt},
      {"tk4d9p-sim--5", std::nullopt},
      {"tk4d9p-sim-+5", std::nullopt},
      {"tk4d9p-sim-05", std::nullopt},
      {"tk4d9p-sim-5-0", std::nullopt},
      {"tk4d9p-sim-5-", std::nullopt},
      {"tk4d9p-sim-5-2-1", std::nullopt},
      {"tk4d9p-sim-5x", std::nullopt},
      {"tk4d9p-sim-5 ", std::nullopt},
      {"tk4d9p-sim-99999999999999999999", std::nullopt},
      {".tk4d9p-sim-5.tmp", std::nullopt},
      {"Module-sim-5", std::nullopt},
      {"ttyUSB0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simports::parseSimulatorPortName(c.name), c.parsed) << c.name;
    if (c.parsed) {
      EXPECT_EQ(simports::simulatorPortName(*c.parsed), c.name);
    }
  }
}

}  // namespace
