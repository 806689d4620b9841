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

// One scripted failure: the `occurrence`-th call (1-based) that matches raises, or every one
// with kEvery. Every rule counts the same way: the calls it matches since it was added, in the
// order of the log, over all device objects and modules, whatever state the object is in.
// The rule is checked when the call is logged, before the call looks at anything else.
struct FailRule {
  static constexpr int64_t kEvery = 0;

  // A log entry's name ("GetModel", "FunExec", "Close", "At", "RecycleException", ...) or a
  // whole entry ("FunExec(19,5)", "SetTimeout(500)").
  std::string call;
  int64_t occurrence = kEvery;
  // With call "FunExec": only the calls of this function.
  std::optional<int16_t> code;
  // What the failure says; empty: FakeLibrary::failureMessage of the call.
  std::string message;
  // The failure is the port's own (VZException::IsPortFailure): no rate would do better.
  bool portFailure = false;
  // Matching calls so far.
  int64_t seen = 0;
};

struct FakeModule {
  std::string model = "HX-TK4D9P";
  // The one rate at which Connect succeeds; 0 = no rate works.
  uint32_t baud = 115200;
  // Reply bytes per function code (copied to the start of the buffer; the rest is untouched).
  std::map<int16_t, std::vector<uint8_t>> replies;
};

class FakeLibrary {
 public:
  static FakeLibrary& instance();

  // Forget the script, the log and the counters (not the live objects).
  void reset();

  // The paths GetDeviceList reports, in order.
  std::vector<std::string> devicePaths;
  // What the entries of GetDeviceList note about a path (VZString::GetNote); none: "".
  std::map<std::string, std::string> deviceNotes;
  // Modules by path; a path without a module refuses Connect at every rate.
  std::map<std::string, FakeModule> modules;

  // Scripted failures; each call is checked against every rule, in order, and raises on the
  // first that fires.
  std::vector<FailRule> failures;
  // Shorthands that add a rule: the n-th (1-based) `call`, or every one (kEvery); the n-th
  // FunExec of `code`, or every one.
  void fail(std::string call, int64_t occurrence = FailRule::kEvery, std::string message = {});
  void failFunction(int16_t code, int64_t occurrence = FailRule::kEvery);

  // Runs before every device call (after it is logged, with its log entry: "new",
  // "SetTimeout(500)", "Connect(...)", "GetModel", "FunExec(...)", "InitDevice", "Close",
  // "GetDeviceList"); a test may raise from it or change the script. Not run for "delete" and the
  // recycle operations.
  std::function<void(const std::string& call)> onCall;

  // A call on a device object that is not open (GetModel, FunExec, InitDevice) raises an
  // exception with notOpenMessage(<log entry>). Close on a closed object does nothing.
  // A scripted failure raises its rule's message or failureMessage(<log entry>, path, baud),
  // e.g. "FunExec(22,0) failed on /dev/ttyS0 at 115200" or
  // "Connect(/dev/ttyS0,9600) failed on /dev/ttyS0 at 9600" (the path and rate of the device
  // object; for the list's calls, none). A failing Close still closes; a failing
  // RecycleException still releases the exception it was given.

  // Every call in order, e.g. "new", "SetTimeout(500)", "Connect(/dev/ttyS0,115200)",
  // "GetModel", "FunExec(2,0)", "InitDevice", "Close", "delete", "GetDeviceList", "Count",
  // "At(0)" (the device list's), "RecycleString", "RecycleList", "RecycleException".
  std::vector<std::string> log;
  // The arguments of the FunExec calls, in order (code, argument).
  std::vector<std::pair<int16_t, int32_t>> funExecCalls;

  // Exceptions made by VZExceptionFactory::Create.
  int64_t exceptionsCreated = 0;
  // VZExceptionFactory::Recycle calls.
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
