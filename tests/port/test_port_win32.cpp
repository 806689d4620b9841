// The Windows device library without a module: what Connect says about names that are no
// port, and the port list built from the registry. Runs on Windows and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/port/port_discovery.h"
#include "lib/port/serial_errors.h"
#include "lib/wintext/windows_api.h"
#include "tests/support/library_text.h"

namespace {

using support::connectFailure;
using support::libraryText;

std::string tempFile() {
  wchar_t dir[MAX_PATH];
  wchar_t file[MAX_PATH];
  EXPECT_GT(::GetTempPathW(MAX_PATH, dir), 0u);
  EXPECT_NE(::GetTempFileNameW(dir, L"tkp", 0, file), 0u);
  char utf8[4 * MAX_PATH];
  ::WideCharToMultiByte(CP_UTF8, 0, file, -1, utf8, sizeof utf8, nullptr, nullptr);
  return utf8;
}

// The failure kind decides the text (the wording is the messages' own business): the same
// message the POSIX side gives for the same cause.
std::string expected(vz::SerialFailure failure, const std::string& path, uint32_t baud) {
  return vz::serialFailureMessage(failure, vz::SerialContext{path, baud, {}, {}, nullptr});
}

TEST(Win32Serial, ConnectFailuresNameTheCause) {
  using F = vz::SerialFailure;
  const int64_t liveBefore = VZObject::LiveObjects();
  const std::string file = tempFile();
  struct Case {
    const char* name;
    std::string path;
    uint32_t baud;
    F failure;
  };
  const Case cases[] = {
      {"missing COM port", "COM99", 115200, F::NoSuchPort},
      {"missing, device form", "\\\\.\\COM98", 115200, F::NoSuchPort},
      {"above COM9", "COM250", 115200, F::NoSuchPort},
      {"Linux path", "/dev/ttyUSB0", 115200, F::NoSuchPort},
      {"empty", "", 115200, F::NoSuchPort},
      {"null device", "NUL", 115200, F::NotASerialPort},
      {"regular file", file, 115200, F::NotASerialPort},
      {"no rate", "COM99", 0, F::RateNotSupported},
  };
  auto device = std::make_unique<VZSerialDevice>();
  for (const Case& c : cases) {
    EXPECT_EQ(connectFailure(*device, c.path, c.baud), expected(c.failure, c.path, c.baud))
        << c.name;
  }
  // A name another handle holds exclusively: what Windows says of a COM port another program
  // has open (a sharing violation; "access denied" for the port drivers).
  {
    const std::wstring wide(file.begin(), file.end());  // the temporary path is ASCII
    HANDLE held = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(connectFailure(*device, file, 115200), expected(F::PortInUse, file, 115200));
    ::CloseHandle(held);
  }
  // The object is still good for another Connect, and a call on it says it is not open.
  EXPECT_EQ(connectFailure(*device, "COM97", 9600), expected(F::NoSuchPort, "COM97", 9600));
  VZSerialDeviceBuffer buffer{};
  try {
    device->FunExec(1, 0, &buffer);
    ADD_FAILURE() << "a call on a device that never connected must raise";
  } catch (VZException* e) {
    ExceptionRef guard(e);
  }
  device.reset();
  ::DeleteFileA(file.c_str());
  EXPECT_EQ(VZObject::LiveObjects(), liveBefore) << "library objects leaked";
}

// Adds port names to HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (as drivers do) for the test's
// lifetime. Needs the right to write there: Wine's prefix has it, a normal Windows user not.
using DeviceAndPort = std::pair<std::wstring, std::wstring>;

class SerialCommEntries {
 public:
  explicit SerialCommEntries(const std::vector<DeviceAndPort>& entries) {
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
  for (int64_t i = 0; i < list->Count(); ++i) shown.push_back(libraryText(list->At(i)));
  EXPECT_EQ(onlyTestPorts(shown), onlyTestPorts(names));
}

TEST(Win32Discovery, RemovedPortsLeaveTheList) {
  {
    SerialCommEntries entries({DeviceAndPort{L"\\Device\\TkTest5", L"COM009"}});
    if (!entries.written(1)) GTEST_SKIP() << "may not write the SERIALCOMM key";
    EXPECT_EQ(onlyTestPorts(listedNames()), std::vector<std::string>{"COM009"});
  }
  EXPECT_TRUE(onlyTestPorts(listedNames()).empty());
}

}  // namespace
