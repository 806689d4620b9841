// A serial driver that refuses some line rates, for the test program that links
// refusing_line_driver_<system>.cpp: setting a terminal's line at one of those rates fails with
// EIO, as some USB adapters' drivers fail a rate they cannot make; every other call of the
// program goes to the system as before.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>

namespace refusing {

// From now on the line settings at these rates fail (none: the driver takes every rate).
void refuseRates(std::initializer_list<uint32_t> rates);

// The rates refused since the last call of refuseRates.
std::set<uint32_t> refusedSoFar();

}  // namespace refusing
