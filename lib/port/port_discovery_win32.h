// What the Windows port list reads out of Plug and Play ids (port_discovery_win32.cpp): plain
// text work, declared here so that the tests can hold it to a table of real ids. Internal to the
// device library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vz::win32 {

struct UsbIds {
  std::optional<uint16_t> vendorId;
  std::optional<uint16_t> productId;
  std::string serialNumber;  // empty when the ids carry none
};

// The USB ids of a port's device from SetupAPI's ids:
// - `hardwareId`, the device's first (most specific) hardware id, e.g.
//   "USB\VID_1A86&PID_7523&REV_0264" or FTDI's "FTDIBUS\COMPORT&VID_0403&PID_6001", gives the
//   vendor and product ids (else `instanceId` does, where it has them);
// - `instanceId`, the device's instance id, gives the serial number: the last part of a USB
//   id ("USB\VID_10C4&PID_EA60\0001"), or for FTDI's driver the part after the product id
//   without the channel letter that driver appends ("FTDIBUS\VID_0403+PID_6001+A9XYZ123A\0000"
//   is A9XYZ123, as the chip and every other system report it). A part with '&' in it is one
//   that Windows made up for a device without a serial number: none.
// - `parentInstanceId`, the instance id of the device's parent (may be empty), is asked only
//   for one interface of a composite device ("USB\VID_2E8A&PID_000A&MI_00\6&…"), whose serial
//   number is its parent's ("USB\VID_2E8A&PID_000A\E660583883724A32").
UsbIds usbIdsOf(const std::string& hardwareId, const std::string& instanceId,
                const std::string& parentInstanceId);

}  // namespace vz::win32
