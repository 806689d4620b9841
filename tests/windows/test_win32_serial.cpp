// The Windows device library without a module: what Connect says about names that are no
// port, and the port list built from the registry. Runs on Windows and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/vz/port_discovery.h"
#include "tests/windows/win32_test_support.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

using win32test::connectFailure;
using win32test::text;

std::string tempFile() {
  wchar_t dir[MAX_PATH];
  wchar_t file[MAX_PATH];
  EXPECT_GT(::GetTempPathW(MAX_PATH, dir), 0u);
  EXPECT_NE(::GetTempFileNameW(dir, L"tkp", 0, file), 0u);
  char utf8[4 * MAX_PATH];
  ::WideCharToMultiByte(CP_UTF8, 0, file, -1, utf8, sizeof utf8, nullptr, nullptr);
  return utf8;
}

TEST(Win32Serial, ConnectFailuresNameTheCause) {
  const int64_t liveBefore = VZObject::LiveObjects();
  const std::string file = tempFile();
  struct Case {
    const char* name;
    std::string path;
    uint32_t baud;
    std::string message;
  };
  const Case cases[] = {
      {"missing COM port", "COM99", 115200, "COM99: no such port"},
      {"missing, device form", "\\\\.\\COM98", 115200, "\\\\.\\COM98: no such port"},
      {"above COM9", "COM250", 115200, "COM250: no such port"},
      {"Linux path", "/dev/ttyUSB0", 115200, "/dev/ttyUSB0: no such port"},
      {"empty", "", 115200, "no such port"},
      {"null device", "NUL", 115200, "NUL: not a serial port"},
      {"regular file", file, 115200, file + ": not a serial port"},
      {"no rate", "COM99", 0, "COM99: the port does not support this baud rate"},
  };
  VZSerialDevice device;
  for (const Case& c : cases) {
    const std::string message = connectFailure(device, c.path, c.baud);
    EXPECT_EQ(message, c.message) << c.name;
  }
  // The object is still good for another Connect, and a call on it says it is not open.
  EXPECT_EQ(connectFailure(device, "COM97", 9600), "COM97: no such port");
  VZSerialDeviceBuffer buffer{};
  try {
    device.FunExec(1, 0, &buffer);
    ADD_FAILURE() << "a call on a device that never connected must raise";
  } catch (VZException* e) {
    ExceptionRef guard(e);
    EXPECT_NE(text(e->GetMsg()).find("not open"), std::string::npos) << text(e->GetMsg());
  }
  ::DeleteFileA(file.c_str());
  EXPECT_EQ(VZObject::LiveObjects(), liveBefore) << "library objects leaked";
}

// Adds port names to HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (as drivers do) for the test's
// lifetime. Needs the right to write there: Wine's prefix has it, a normal Windows user not.
class SerialCommEntries {
 public:
  explicit SerialCommEntries(const std::vector<std::pair<std::wstring, std::wstring>>& entries) {
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                          REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key_,
                          nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    for (const auto& [device, port] : entries) {
      const auto bytes = static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t));
      if (::RegSetValueExW(key_, device.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(port.c_str()), bytes) == ERROR_SUCCESS) {
        names_.push_back(device);
      }
    }
  }
  ~SerialCommEntries() {
    if (key_ == nullptr) return;
    for (const std::wstring& name : names_) ::RegDeleteValueW(key_, name.c_str());
    ::RegCloseKey(key_);
  }
  SerialCommEntries(const SerialCommEntries&) = delete;
  SerialCommEntries& operator=(const SerialCommEntries&) = delete;

  bool written(size_t count) const { return key_ != nullptr && names_.size() == count; }

 private:
  HKEY key_ = nullptr;
  std::vector<std::wstring> names_;
};

std::vector<std::string> listedNames() {
  std::vector<std::string> names;
  for (const vz::PortInfo& port : vz::systemPorts()) names.push_back(port.path);
  return names;
}

// The ports the test added, in the order the library gives them.
std::vector<std::string> onlyTestPorts(const std::vector<std::string>& names) {
  static const std::vector<std::string> ours = {"COM2", "COM9", "COM10", "COM110", "COM009"};
  std::vector<std::string> kept;
  for (const std::string& n : names) {
    if (std::find(ours.begin(), ours.end(), n) != ours.end()) kept.push_back(n);
  }
  return kept;
}

TEST(Win32Discovery, RegistryPortsInNumberOrderWithoutDuplicates) {
  SerialCommEntries entries({{L"\\Device\\TkTest0", L"COM10"},
                             {L"\\Device\\TkTest1", L"COM2"},
                             {L"\\Device\\TkTest2", L"COM110"},
                             {L"\\Device\\TkTest3", L"COM9"},
                             {L"\\Device\\TkTest4", L"COM2"}});  // two drivers, one name
  if (!entries.written(5)) GTEST_SKIP() << "may not write HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

  const std::vector<std::string> names = listedNames();
  EXPECT_EQ(onlyTestPorts(names), (std::vector<std::string>{"COM2", "COM9", "COM10", "COM110"}));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // COMn only in this prefix
  }));

  // The window's list is the same names.
  DeviceListRef list(VZSerial::GetDeviceList());
  std::vector<std::string> shown;
  for (int64_t i = 0; i < list->Count(); ++i) shown.push_back(text(list->At(i)));
  EXPECT_EQ(onlyTestPorts(shown), onlyTestPorts(names));
}

TEST(Win32Discovery, RemovedPortsLeaveTheList) {
  {
    SerialCommEntries entries({{L"\\Device\\TkTest5", L"COM009"}});
    if (!entries.written(1)) GTEST_SKIP() << "may not write the SERIALCOMM key";
    EXPECT_EQ(onlyTestPorts(listedNames()), std::vector<std::string>{"COM009"});
  }
  EXPECT_TRUE(onlyTestPorts(listedNames()).empty());
}

}  // namespace
