// A scripted test double of the device library's serial part (VZSerial, VZSerialDevice,
// VZExceptionFactory). Strings, lists and exceptions come from the real vz_core, so
// VZObject::LiveObjects() counts every library object the program holds.
//
// The program creates device objects itself (`new VZSerialDevice`), so the script is global:
// tests set it up through FakeLibrary::instance() before driving the window, and read back the
// log of calls afterwards. Single-threaded, like the program.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/vzlib.h"

struct FakeModule {
  std::string model = "HX-TK4D9P";
  // The one rate at which Connect succeeds; 0 = no rate works.
  uint32_t baud = 115200;
  // Reply bytes per function code (copied to the start of the buffer; the rest is untouched).
  std::map<int16_t, std::vector<uint8_t>> replies;
  // Codes that raise "not supported" on every call.
  std::set<int16_t> failingCodes;
  // Raise on these (1-based) calls counted over all FunExec calls of this module.
  std::set<int64_t> failOnCall;
  // GetModel raises on these (1-based) GetModel calls.
  std::set<int64_t> failGetModelOnCall;
  bool failInitDevice = false;

  // Counters of the calls that reached this module while a device object was connected to
  // it (what failOnCall and failGetModelOnCall count).
  int64_t funExecCount = 0;
  int64_t getModelCount = 0;
};

class FakeLibrary {
 public:
  static FakeLibrary& instance();

  // Forget the script, the log and the counters (not the live objects).
  void reset();

  // The paths GetDeviceList reports, in order.
  std::vector<std::string> devicePaths;
  // When set, GetDeviceList raises an exception with this message.
  std::optional<std::string> deviceListFailure;
  // Modules by path; a path without a module refuses Connect at every rate.
  std::map<std::string, FakeModule> modules;

  // Close() raises on these (1-based) Close calls, counted over all device objects.
  std::set<int64_t> failCloseOnCall;
  // VZExceptionFactory::Recycle raises (a fresh exception) on these (1-based) calls; the
  // exception being recycled is still released.
  std::set<int64_t> failRecycleOnCall;
  // Runs before every device call (after it is logged, with its log entry: "new",
  // "SetTimeout(500)", "Connect(...)", "GetModel", "FunExec(...)", "InitDevice", "Close",
  // "GetDeviceList"); a test may raise from it or change the script. Not run for "delete" and the
  // recycle operations.
  std::function<void(const std::string& call)> onCall;

  // A call on a device object that is not open (GetModel, FunExec, InitDevice) raises an
  // exception with notOpenMessage(<log entry>). Close on a closed object does nothing.
  // A scripted failure raises failureMessage(<log entry>, path, baud), e.g.
  // "FunExec(22,0) failed on /dev/ttyS0 at 115200" or
  // "Connect(/dev/ttyS0,9600) failed on /dev/ttyS0 at 9600". A failing Close still closes.

  // Every call in order, e.g. "new", "SetTimeout(500)", "Connect(/dev/ttyS0,115200)",
  // "GetModel", "FunExec(2,0)", "InitDevice", "Close", "delete", "GetDeviceList",
  // "RecycleString", "RecycleList", "RecycleException".
  std::vector<std::string> log;
  // The arguments of the FunExec calls, in order (code, argument).
  std::vector<std::pair<int16_t, int32_t>> funExecCalls;

  int64_t closeCalls = 0;
  // VZSerialDevice::Recycle calls (strings and lists).
  int64_t recycleCalls = 0;
  // Exceptions made by VZExceptionFactory::Create.
  int64_t exceptionsCreated = 0;
  // VZExceptionFactory::Recycle calls (what failRecycleOnCall counts).
  int64_t exceptionRecycleCalls = 0;
  // Device objects alive now; kept across reset().
  int64_t liveDevices = 0;

  // The message of the fresh exception that a failing VZExceptionFactory::Recycle raises.
  static constexpr const char* kRecycleFailureMessage = "RecycleException failed";

  // The message of the exception that a failing call raises, so tests can compare the
  // message line: "<call> failed on <path> at <baud>".
  static std::string failureMessage(const std::string& call, const std::string& path,
                                    uint32_t baud);
  // "<call>: not open".
  static std::string notOpenMessage(const std::string& call);

  // Log helpers for tests.
  std::vector<std::string> logSince(size_t index) const;
  size_t count(const std::string& entry) const;
};
