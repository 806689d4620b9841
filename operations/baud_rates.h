// The rates the connection probe tries (operations/connection.cpp), in one place for the probe,
// its tests and its benchmark: a rate more is one edit of DravikBaudRateList.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The first element is the number of rates that follow; the rates follow in rising order and
// are tried from the fastest down.
// NOLINTNEXTLINE(readability-identifier-naming): an established name (app/main_form.h)
inline constexpr auto DravikBaudRateList =
    std::to_array<uint32_t>({6, 4800, 9600, 115200, 460800, 921600, 2000000});
static_assert(DravikBaudRateList[0] == DravikBaudRateList.size() - 1,
              "the first element counts the rates that follow");

// How many rates the probe tries.
inline constexpr size_t kProbeRateCount = DravikBaudRateList[0];

// The rates in the order the probe tries them (MainForm::cobDevPath_SelectedIndexChanged walks
// this): element n of the table first, element 1 last.
inline constexpr std::array<uint32_t, kProbeRateCount> kProbeOrder = [] {
  std::array<uint32_t, kProbeRateCount> order{};
  for (size_t i = 0; i < kProbeRateCount; ++i) order[i] = DravikBaudRateList[kProbeRateCount - i];
  return order;
}();
