// What the tests of the serial device library against the simulator share: a simulator on a
// background thread, a device object, and connecting to it (over the library's strings and
// failures, tests/support/library_text.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/vzlib.h"
#include "tests/support/library_text.h"
#include "tools/sim/simulator.h"

namespace serialtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using support::Failure;
using support::failureOf;
using support::libraryString;
using support::libraryText;

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// "Does not wait for the time-out" tests give the device this time-out and expect an outcome
// within half of it: far more than a loaded machine (15 test processes, sanitizers) adds to
// a handshake of 2 x 34 ms or a call, far less than a wait for the time-out.
constexpr auto kLongTimeout = 20s;
constexpr auto kWellBeforeTheTimeOut = kLongTimeout / 2;

// The handshake's deadline is short, so that a wrong rate fails fast: on a loaded machine a
// module's thread or process may miss it now and then, and the Connect fails as if nothing
// answered. Such a Connect is made again, a few times; any other outcome is the result.
inline Failure connectToAGoodModule(VZSerialDevice& device, const std::string& path,
                                    uint32_t baud) {
  constexpr int kTries = 10;
  auto p = libraryString(path);
  Failure f;
  for (int i = 0; i < kTries; ++i) {
    f = failureOf([&] { device.Connect(p.get(), baud); });
    if (!f.raised || !contains(f.message, "模块没有应答")) break;
  }
  return f;
}

inline sim::Options fastOptions() {
  sim::Options o;
  o.pace = false;
  o.publish = false;
  return o;
}

// A simulator on a background thread and a device object; checks that no library object
// outlives the test.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore_ = VZObject::LiveObjects(); }
  void TearDown() override {
    device_.reset();
    if (sim_) sim_->stopThread();
    sim_.reset();
    EXPECT_EQ(VZObject::LiveObjects(), liveBefore_) << "library objects leaked";
  }

  std::string startSim(sim::Options options) {
    sim_ = std::make_unique<sim::ModuleSim>(std::move(options));
    sim_->startThread();
    return sim_->path();
  }

  VZSerialDevice& device() {
    if (!device_) device_ = std::make_unique<VZSerialDevice>();
    return *device_;
  }

  // The device object, with kLongTimeout as its time-out.
  VZSerialDevice& patientDevice() {
    device().SetTimeout(static_cast<int>(std::chrono::milliseconds(kLongTimeout).count()));
    return device();
  }

  Failure connect(const std::string& path, uint32_t baud) {
    auto p = libraryString(path);
    return failureOf([&] { device().Connect(p.get(), baud); });
  }

  void connectOrFail(const std::string& path, uint32_t baud) {
    const Failure f = connectToAGoodModule(device(), path, baud);
    ASSERT_FALSE(f.raised) << f.message;
  }

  // Over a line that loses or garbles frames the handshake itself may fail: a few tries.
  void connectOverNoise(const std::string& path, uint32_t baud) {
    constexpr int kTries = 10;
    Failure f;
    for (int i = 0; i < kTries; ++i) {
      f = connect(path, baud);
      if (!f.raised) return;
    }
    FAIL() << f.message;
  }

  VZSerialDeviceBuffer call(int16_t code, int32_t argument = 0, uint8_t fill = 0xCC) {
    VZSerialDeviceBuffer b;
    std::memset(b.bytes, fill, sizeof b.bytes);
    device().FunExec(code, argument, &b);
    return b;
  }

  std::string model() {
    DeviceStringRef m(device().GetModel());
    return libraryText(m.get());
  }

  std::unique_ptr<sim::ModuleSim> sim_;
  std::unique_ptr<VZSerialDevice> device_;
  int64_t liveBefore_ = 0;
};

}  // namespace serialtest
