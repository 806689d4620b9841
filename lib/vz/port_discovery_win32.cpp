// The serial ports on Windows: the names under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (every
// driver that makes a COM port enters it there, Wine's mapped ports included), with the
// friendly name, maker and USB ids that SetupAPI has for the ones that are Plug and Play
// devices.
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

#include "lib/vz/port_discovery.h"
#include "lib/vz/text_win32.h"
#include "lib/vz/windows_api.h"
// windows.h first: setupapi.h needs its types.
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

// The 4 hex digits after `tag` ("VID_") in a hardware id such as "USB\VID_1A86&PID_7523".
std::optional<uint16_t> hexAfter(const std::string& id, const char* tag) {
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const size_t at = upper.find(tag);
  if (at == std::string::npos) return std::nullopt;
  const std::string digits = upper.substr(at + std::char_traits<char>::length(tag), 4);
  if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(),
                                         [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

// The serial number of a USB device is the last part of its instance id
// ("USB\VID_0403&PID_6001\A6008ISP"); Windows makes one up with '&' in it when the device
// has none.
std::string usbSerialNumber(HDEVINFO set, SP_DEVINFO_DATA& device) {
  std::vector<wchar_t> buffer(512);
  DWORD needed = 0;
  if (!::SetupDiGetDeviceInstanceIdW(set, &device, buffer.data(), static_cast<DWORD>(buffer.size()),
                                     &needed)) {
    return {};
  }
  const std::string id = utf8OfBuffer(buffer, buffer.size() * sizeof(wchar_t));
  if (id.rfind("USB\\", 0) != 0 && id.rfind("FTDIBUS\\", 0) != 0) return {};
  const size_t slash = id.rfind('\\');
  std::string serial = id.substr(slash + 1);
  if (serial.find('&') != std::string::npos) return {};
  return serial;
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
    const std::string hardwareId = deviceProperty(set.get(), device, SPDRP_HARDWAREID);
    info.usbVendorId = hexAfter(hardwareId, "VID_");
    info.usbProductId = hexAfter(hardwareId, "PID_");
    info.serialNumber = usbSerialNumber(set.get(), device);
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

// The simulator plays a module over a pseudo-terminal, which Windows has not: on Windows a
// simulated module is reached through a COM port like any other (Wine maps one to it).
std::vector<std::string> simulatorPorts() { return {}; }

}  // namespace vz
