// Port discovery (VZSerial::GetDeviceList) over the platform's port_discovery, and the
// release operations for what the serial part hands out.
#include <string>

#include "device/vzlib.h"
#include "lib/vz/port_discovery.h"

namespace {

void appendUtf8(VZList<VZString>& list, const std::string& text) {
  list.Append(VZString::FromUtf8(text.data(), static_cast<int64_t>(text.size())));
}

}  // namespace

// Never raises: the window refills its list from this every two seconds and has no handler
// for a failure, so whatever was found before a failure is returned.
VZList<VZString>* VZSerial::GetDeviceList() {
  auto* list = new VZList<VZString>();
  try {
    for (const vz::PortInfo& port : vz::systemPorts()) appendUtf8(*list, port.path);
  } catch (...) {
  }
  try {
    for (const std::string& path : vz::simulatorPorts()) appendUtf8(*list, path);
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
