// What the device list (VZSerial::GetDeviceList, device_list.cpp) notes about each port it
// lists. Internal to lib/vz.
#pragma once

#include <cstdint>
#include <string>

#include "lib/port/port_discovery.h"

namespace vz {

// What GetDeviceList notes about a system port (VZString::GetNote): its description,
// manufacturer, serial number and USB ids, one "label：value" line each, the ones known.
std::string portNote(const PortInfo& port);

// What GetDeviceList notes about a simulator's port: "模拟模块（进程 N）", N the simulator's
// process id, on every platform.
std::string simulatorNote(int64_t pid);

}  // namespace vz
