// Port discovery (VZSerial::GetDeviceList) over the platform's port_discovery, and the
// release operations for what the serial part hands out.
#include "lib/vz/device_list.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "device/vzlib.h"
#include "lib/port/port_discovery.h"
#include "lib/simports/sim_ports.h"

namespace {

void appendUtf8(VZList<VZString>& list, const std::string& text, const std::string& note) {
  VZString* entry = VZString::FromUtf8(text.data(), static_cast<int64_t>(text.size()));
  entry->SetNote(note.data(), static_cast<int64_t>(note.size()));
  list.Append(entry);
}

std::string hex4(uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// A simulator publishes its port as ".../tk4d9p-sim-<pid>" (on Windows its pipe,
// "\\.\pipe\tk4d9p-sim-<pid>").
std::string simulatorNote(const std::string& path) {
  const auto name = simports::parseSimulatorPortName(path.substr(path.find_last_of("/\\") + 1));
  if (!name) return {};
  return vz::simulatorNote(name->pid);
}

std::string withLockNote(std::string note, const std::string& path) {
  const std::string lock = vz::portLockNote(path);
  if (lock.empty()) return note;
  if (!note.empty()) note += '\n';
  return note + lock;
}

}  // namespace

std::string vz::simulatorNote(int64_t pid) {
  return "模拟模块（进程 " + std::to_string(pid) + "）";
}

// One fact a line, so a user can tell the ports apart ("which one is my module?").
std::string vz::portNote(const vz::PortInfo& port) {
  std::string note;
  auto line = [&note](const char* label, const std::string& value) {
    if (value.empty()) return;
    if (!note.empty()) note += '\n';
    note += label + value;
  };
  line("描述：", port.description);
  line("制造商：", port.manufacturer);
  line("序列号：", port.serialNumber);
  if (port.usbVendorId && port.usbProductId) {
    line("USB VID:PID：", hex4(*port.usbVendorId) + ":" + hex4(*port.usbProductId));
  }
  return note;
}

// Never raises: the window refills its list from this every two seconds and has no handler
// for a failure, so whatever was found before a failure is returned.
VZList<VZString>* VZSerial::GetDeviceList() {
  auto* list = new VZList<VZString>();
  try {
    for (const vz::PortInfo& port : vz::systemPorts()) {
      appendUtf8(*list, port.path, withLockNote(portNote(port), port.path));
    }
  } catch (...) {
  }
  try {
    for (const std::string& path : vz::simulatorPorts()) {
      appendUtf8(*list, path, withLockNote(simulatorNote(path), path));
    }
  } catch (...) {
  }
  return list;
}

void VZSerialDevice::Recycle(VZString** p) {
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}

void VZSerialDevice::Recycle(VZList<VZString>** p) {
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}
