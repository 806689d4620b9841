// The USB ids of the Windows port list, from the ids SetupAPI gives for the adapters users
// plug in: FTDI's own driver, WCH's CH340, Silicon Labs' CP210x, and CDC-ACM devices on
// Windows' usbser, alone and as an interface of a composite device.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lib/port/port_discovery_win32.h"

namespace {

struct Ids {
  const char* name;
  const char* hardwareId;
  const char* instanceId;
  const char* parentInstanceId;
  std::optional<uint16_t> vendor;
  std::optional<uint16_t> product;
  const char* serial;
};

TEST(Win32PortIds, VendorProductAndSerialNumberOfRealAdapters) {
  const Ids cases[] = {
      // FTDI's driver names the port after the chip's serial number and its channel letter.
      {"FTDI FT232R", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
       "FTDIBUS\\VID_0403+PID_6001+A9XYZ123A\\0000", "USB\\VID_0403&PID_6001\\A9XYZ123", 0x0403,
       0x6001, "A9XYZ123"},
      {"FTDI FT2232H, second channel", "FTDIBUS\\COMPORT&VID_0403&PID_6010",
       "FTDIBUS\\VID_0403+PID_6010+FT5ABCDEB\\0000", "USB\\VID_0403&PID_6010\\FT5ABCDE", 0x0403,
       0x6010, "FT5ABCDE"},
      {"FTDI without a serial number", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
       "FTDIBUS\\VID_0403+PID_6001+6&2F1C3B2&0&2\\0000", "USB\\VID_0403&PID_6001\\6&2F1C3B2&0&2",
       0x0403, 0x6001, ""},
      {"FTDI, hardware id unread", "", "FTDIBUS\\VID_0403+PID_6015+DN01ABCDA\\0000", "", 0x0403,
       0x6015, "DN01ABCD"},
      // CH340 and CH341 have no serial number: Windows makes up the instance part.
      {"CH340", "USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523\\5&2A1B3C4D&0&3",
       "USB\\ROOT_HUB30\\4&1F2E3D4C&0&0", 0x1A86, 0x7523, ""},
      {"CP2102", "USB\\VID_10C4&PID_EA60&REV_0100", "USB\\VID_10C4&PID_EA60\\0001",
       "USB\\ROOT_HUB30\\4&1F2E3D4C&0&0", 0x10C4, 0xEA60, "0001"},
      {"CP2105, one of its two ports", "USB\\VID_10C4&PID_EA70&REV_0100&MI_00",
       "USB\\VID_10C4&PID_EA70&MI_00\\6&1F2E3D4C&0&0000", "USB\\VID_10C4&PID_EA70\\00A1B2C3",
       0x10C4, 0xEA70, "00A1B2C3"},
      {"CDC-ACM, Arduino Uno", "USB\\VID_2341&PID_0043&REV_0001",
       "USB\\VID_2341&PID_0043\\85736323838351F0D1E1", "USB\\ROOT_HUB30\\4&1F2E3D4C&0&0", 0x2341,
       0x0043, "85736323838351F0D1E1"},
      {"CDC-ACM, interface of a composite device", "USB\\VID_2E8A&PID_000A&REV_0100&MI_00",
       "USB\\VID_2E8A&PID_000A&MI_00\\6&3A1B2C3D&0&0000",
       "USB\\VID_2E8A&PID_000A\\E660583883724A32", 0x2E8A, 0x000A, "E660583883724A32"},
      {"CDC-ACM, composite parent without a serial number", "USB\\VID_1FC9&PID_0083&REV_0100&MI_00",
       "USB\\VID_1FC9&PID_0083&MI_00\\6&1A2B3C&0&0000", "USB\\VID_1FC9&PID_0083\\5&39D1E0A&0&2",
       0x1FC9, 0x0083, ""},
      // A hub's serial number is not the adapter's behind it.
      {"interface under an unrelated parent", "USB\\VID_2E8A&PID_000A&REV_0100&MI_00",
       "USB\\VID_2E8A&PID_000A&MI_00\\6&3A1B2C3D&0&0000", "USB\\VID_2109&PID_2817\\000000000",
       0x2E8A, 0x000A, ""},
      // Not USB: no ids.
      {"Bluetooth serial port", "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002",
       "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1B2C3D4E&0&000000000000_"
       "00000000",
       "BTH\\MS_BTHBRB\\6&2F3E4D5C&0&1", std::nullopt, std::nullopt, ""},
      {"built-in COM1", "ACPI\\PNP0501", "ACPI\\PNP0501\\0", "ACPI\\PNP0A08\\0", std::nullopt,
       std::nullopt, ""},
      {"nothing known", "", "", "", std::nullopt, std::nullopt, ""},
      {"lower case", "usb\\vid_10c4&pid_ea60", "usb\\vid_10c4&pid_ea60\\0001", "", 0x10C4, 0xEA60,
       "0001"},
  };
  for (const Ids& c : cases) {
    SCOPED_TRACE(c.name);
    const vz::win32::UsbIds ids =
        vz::win32::usbIdsOf(c.hardwareId, c.instanceId, c.parentInstanceId);
    EXPECT_EQ(ids.vendorId, c.vendor);
    EXPECT_EQ(ids.productId, c.product);
    EXPECT_EQ(ids.serialNumber, c.serial);
  }
}

}  // namespace
