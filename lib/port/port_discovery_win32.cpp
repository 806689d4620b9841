// The serial ports on Windows: the names under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (every
// driver that makes a COM port enters it there, Wine's mapped ports included), with the
// friendly name, maker and USB ids that SetupAPI has for the ones that are Plug and Play
// devices.
#include "lib/port/port_discovery_win32.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/port/error_text_win32.h"
#include "lib/port/port_discovery.h"
#include "lib/port/simulator_port_win32.h"
#include "lib/simports/sim_ports.h"
#include "lib/wintext/windows_api.h"
// windows.h first: setupapi.h and cfgmgr32.h need its types.
#include <cfgmgr32.h>
#include <setupapi.h>

namespace vz {
namespace {

// The "Ports (COM & LPT)" device class (GUID_DEVCLASS_PORTS in devguid.h), spelt out here
// so that no translation unit has to instantiate the GUIDs of initguid.h.
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A registry or property string of `bytes` bytes read into `buffer`.
std::string utf8OfBuffer(const std::vector<wchar_t>& buffer, size_t bytes) {
  return win32::utf8FromBuffer(buffer.data(), std::min(buffer.size(), bytes / sizeof(wchar_t)));
}

struct RegKeyCloser {
  void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

struct FindCloser {
  void operator()(HANDLE find) const noexcept { ::FindClose(find); }
};

struct DevInfoCloser {
  void operator()(HDEVINFO set) const noexcept { ::SetupDiDestroyDeviceInfoList(set); }
};
using UniqueDevInfo = std::unique_ptr<void, DevInfoCloser>;

// The port names of SERIALCOMM. Throws when the key exists but cannot be read; no key is no
// ports (Windows makes it when the first port appears).
std::vector<std::string> serialCommNames() {
  HKEY raw = nullptr;
  const LONG opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                      KEY_QUERY_VALUE, &raw);
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  if (opened != ERROR_SUCCESS) {
    throw std::runtime_error("cannot read HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM (error " +
                             std::to_string(opened) + ")");
  }
  const UniqueKey key(raw);
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    std::vector<wchar_t> valueName(256);
    std::vector<wchar_t> data(256);
    auto nameUnits = static_cast<DWORD>(valueName.size());
    auto dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG rc = ::RegEnumValueW(key.get(), index, valueName.data(), &nameUnits, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;  // too long or not a name: no port
    std::string name = utf8OfBuffer(data, dataBytes);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::vector<wchar_t> buffer(512);
  DWORD type = 0;
  DWORD bytes = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(
          set, &device, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
          static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &bytes)) {
    return {};
  }
  // A multi-string (the hardware ids) gives its first entry, the most specific one.
  if (type != REG_SZ && type != REG_MULTI_SZ) return {};
  return utf8OfBuffer(buffer, bytes);
}

std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The 4 hex digits after `tag` ("VID_") in an id such as "USB\VID_1A86&PID_7523".
std::optional<uint16_t> hexAfter(const std::string& id, const char* tag) {
  const std::string upper = upperCase(id);
  const size_t at = upper.find(tag);
  if (at == std::string::npos) return std::nullopt;
  const std::string digits = upper.substr(at + std::char_traits<char>::length(tag), 4);
  if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(),
                                         [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

// An instance id's three parts: enumerator, device id, instance ("USB", "VID_10C4&PID_EA60",
// "0001"); nothing when it has another shape.
struct InstanceParts {
  std::string enumerator;  // upper case
  std::string device;
  std::string instance;
};
std::optional<InstanceParts> partsOf(const std::string& id) {
  const size_t first = id.find('\\');
  if (first == std::string::npos) return std::nullopt;
  const size_t second = id.find('\\', first + 1);
  if (second == std::string::npos || id.find('\\', second + 1) != std::string::npos) {
    return std::nullopt;
  }
  return InstanceParts{upperCase(id.substr(0, first)), id.substr(first + 1, second - first - 1),
                       id.substr(second + 1)};
}

// A part that Windows made up for a device without a serial number ("5&2A1B3C4D&0&3").
bool madeUp(const std::string& part) { return part.empty() || part.find('&') != std::string::npos; }

// FTDI's driver appends the channel to the chip's serial number: A to D (FT4232H has four).
constexpr char kFirstFtdiChannel = 'A';
constexpr char kLastFtdiChannel = 'D';

// The serial number that a device's own instance id carries; empty when none.
std::string ownSerialNumber(const std::string& instanceId) {
  const std::optional<InstanceParts> parts = partsOf(instanceId);
  if (!parts) return {};
  if (parts->enumerator == "FTDIBUS") {
    // "VID_0403+PID_6001+A9XYZ123A": the serial number and channel follow the second '+'.
    const size_t vid = parts->device.find('+');
    const size_t pid = vid == std::string::npos ? vid : parts->device.find('+', vid + 1);
    if (pid == std::string::npos) return {};
    std::string serial = parts->device.substr(pid + 1);
    if (madeUp(serial)) return {};
    const char channel = serial.back();
    if (serial.size() > 1 && channel >= kFirstFtdiChannel && channel <= kLastFtdiChannel) {
      serial.pop_back();
    }
    return serial;
  }
  if (parts->enumerator == "USB") {
    const std::string device = upperCase(parts->device);
    // A hub or an interface of a composite device has no serial number of its own.
    if (device.find("VID_") == std::string::npos || device.find("&MI_") != std::string::npos) {
      return {};
    }
    return madeUp(parts->instance) ? std::string() : parts->instance;
  }
  return {};
}

// Longest device instance id (MAX_DEVICE_ID_LEN of cfgmgr32.h), with its NUL.
constexpr size_t kInstanceIdUnits = 201;

std::string instanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  std::vector<wchar_t> buffer(kInstanceIdUnits);
  DWORD needed = 0;
  if (!::SetupDiGetDeviceInstanceIdW(set, &device, buffer.data(), static_cast<DWORD>(buffer.size()),
                                     &needed)) {
    return {};
  }
  return win32::utf8FromBuffer(buffer.data(), buffer.size());
}

std::string parentInstanceIdOf(const SP_DEVINFO_DATA& device) {
  DEVINST parent = 0;
  if (::CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS) return {};
  std::vector<wchar_t> buffer(kInstanceIdUnits);
  if (::CM_Get_Device_IDW(parent, buffer.data(), static_cast<ULONG>(buffer.size()), 0) !=
      CR_SUCCESS) {
    return {};
  }
  return win32::utf8FromBuffer(buffer.data(), buffer.size());
}

// What SetupAPI knows about the present ports, by port name. Best effort: a machine where
// it cannot be asked still lists the ports, without descriptions.
std::map<std::string, PortInfo> plugAndPlayPorts() {
  std::map<std::string, PortInfo> found;
  HDEVINFO raw = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (raw == INVALID_HANDLE_VALUE) return found;
  const UniqueDevInfo set(raw);
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!::SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
    HKEY rawKey =
        ::SetupDiOpenDevRegKey(set.get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (rawKey == INVALID_HANDLE_VALUE || rawKey == nullptr) continue;
    const UniqueKey key(rawKey);
    std::vector<wchar_t> data(256);
    auto bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), L"PortName", nullptr, &type,
                           reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
      continue;
    }
    PortInfo info;
    info.path = utf8OfBuffer(data, bytes);
    if (info.path.empty()) continue;
    info.description = deviceProperty(set.get(), device, SPDRP_FRIENDLYNAME);
    if (info.description.empty()) {
      info.description = deviceProperty(set.get(), device, SPDRP_DEVICEDESC);
    }
    info.manufacturer = deviceProperty(set.get(), device, SPDRP_MFG);
    const win32::UsbIds ids =
        win32::usbIdsOf(deviceProperty(set.get(), device, SPDRP_HARDWAREID),
                        instanceIdOf(set.get(), device), parentInstanceIdOf(device));
    info.usbVendorId = ids.vendorId;
    info.usbProductId = ids.productId;
    info.serialNumber = ids.serialNumber;
    std::string name = info.path;
    found.emplace(std::move(name), std::move(info));
  }
  return found;
}

// "COM2" before "COM10": runs of digits compare as numbers, letters without case.
bool naturalLess(const std::string& a, const std::string& b) {
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t endA = i;
      size_t endB = j;
      while (endA < a.size() && digit(a[endA])) ++endA;
      while (endB < b.size() && digit(b[endB])) ++endB;
      while (i + 1 < endA && a[i] == '0') ++i;  // leading zeros do not count
      while (j + 1 < endB && b[j] == '0') ++j;
      if (endA - i != endB - j) return endA - i < endB - j;
      if (const int c = a.compare(i, endA - i, b, j, endB - j); c != 0) return c < 0;
      i = endA;
      j = endB;
      continue;
    }
    const int ua = std::toupper(static_cast<unsigned char>(a[i]));
    const int ub = std::toupper(static_cast<unsigned char>(b[j]));
    if (ua != ub) return ua < ub;
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

win32::UsbIds win32::usbIdsOf(const std::string& hardwareId, const std::string& instanceId,
                              const std::string& parentInstanceId) {
  UsbIds ids;
  const bool fromHardwareId = hexAfter(hardwareId, "VID_").has_value();
  const std::string& source = fromHardwareId ? hardwareId : instanceId;
  ids.vendorId = hexAfter(source, "VID_");
  ids.productId = hexAfter(source, "PID_");
  ids.serialNumber = ownSerialNumber(instanceId);
  const std::optional<InstanceParts> own = partsOf(instanceId);
  const std::optional<InstanceParts> parent = partsOf(parentInstanceId);
  if (ids.serialNumber.empty() && own && parent && own->enumerator == "USB") {
    // "VID_2E8A&PID_000A&MI_00" is an interface of "VID_2E8A&PID_000A".
    const std::string device = upperCase(own->device);
    const size_t interface = device.find("&MI_");
    if (interface != std::string::npos &&
        upperCase(parent->device) == device.substr(0, interface)) {
      ids.serialNumber = ownSerialNumber(parentInstanceId);
    }
  }
  return ids;
}

// Sorted by path in natural order (COM2 before COM10), without duplicates.
std::vector<PortInfo> systemPorts() {
  std::vector<std::string> names = serialCommNames();
  std::sort(names.begin(), names.end(), naturalLess);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return {};

  std::map<std::string, PortInfo> known = plugAndPlayPorts();
  std::vector<PortInfo> ports;
  ports.reserve(names.size());
  for (std::string& name : names) {
    const auto it = known.find(name);
    if (it != known.end()) {
      ports.push_back(it->second);
    } else {
      PortInfo info;
      info.path = std::move(name);
      ports.push_back(std::move(info));
    }
  }
  return ports;
}

// The pipes of running simulators of this user, from the entries they publish (pipes cannot
// be listed under Wine), each checked against the pipe's live server. An entry whose
// simulator is gone, or whose pipe another user's process serves, is left out.
std::vector<std::string> simulatorPorts() {
  std::vector<std::string> paths;
  const std::optional<std::string> directory = simports::simulatorPortDirectory(false);
  if (!directory) return paths;
  const std::wstring pattern =
      win32::wideFromUtf8(*directory + "\\" + std::string(simports::kSimulatorPortPrefix) + "*");
  WIN32_FIND_DATAW entry{};
  HANDLE raw = ::FindFirstFileW(pattern.c_str(), &entry);
  if (raw == INVALID_HANDLE_VALUE) return paths;
  const std::unique_ptr<void, FindCloser> find(raw);
  std::vector<simports::SimulatorPortName> names;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::string fileName = win32::utf8FromWide(entry.cFileName);
    const auto name = simports::parseSimulatorPortName(fileName);
    if (name && name->instance == 0) names.push_back(*name);
  } while (::FindNextFileW(find.get(), &entry));
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  for (const simports::SimulatorPortName& name : names) {
    if (isLiveSimulatorPipe(name)) {
      paths.push_back(std::string(simports::kPipeNamespace) + simports::simulatorPortName(name));
    }
  }
  return paths;
}

// Windows has no lock files: the port's share mode and its mutex (transport_win32.cpp) guard it.
std::string portLockNote(const std::string& /*path*/) { return {}; }

}  // namespace vz
