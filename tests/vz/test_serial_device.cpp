// The device object against the module simulator over a pseudo-terminal: every function of
// the command table, refusals, model ids, calls on a closed object, and a thread without an
// event loop.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/vzlib.h"
#include "tests/vz/serial_test.h"
#include "tools/sim/simulator.h"

using namespace serialtest;
namespace F = DeviceFunction;

namespace {

// The reply lies at the start of the buffer; the rest keeps what the caller had there.
void expectUntouchedFrom(const VZSerialDeviceBuffer& b, size_t from) {
  for (size_t i = from; i < sizeof b.bytes; ++i) {
    EXPECT_EQ(b.bytes[i], 0xCC) << "byte " << i << " was overwritten";
  }
}

// ---- Every function of the command table ---------------------------------------------------

TEST_F(SerialTest, EveryFunctionOfTheCommandTable) {
  sim::Options o = fastOptions();
  o.status = 0x4D;
  o.errorCode = -1234;
  const std::string path = startSim(o);
  connectOrFail(path, o.baud);
  device().SetTimeout(1000);
  EXPECT_EQ(model(), "HX-TK4D9P");

  // Live reads before any status request belong to step 0, and so do those right after the
  // first status request.
  const sim::LiveValues live = sim::liveValuesAt(0, o);
  {
    const auto b = call(F::GetInputChannels);
    for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(Reply::channel(b, ch), live.inputs[ch - 1]) << ch;
    expectUntouchedFrom(b, 8);
  }
  {
    const auto b = call(F::GetOutputChannels);
    for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(Reply::channel(b, ch), live.outputs[ch - 1]) << ch;
  }
  const std::pair<int16_t, int8_t> bytes[] = {
      {F::GetGear, live.gear},
      {F::GetBatteryVoltage, live.battery},
      {F::GetRemainingCharge, live.charge},
      {F::GetTempE, live.tempE},
      {F::GetTempC, live.tempC},
      {F::GetTempB, live.tempB},
  };
  for (const auto& [code, value] : bytes) {
    const auto b = call(code);
    EXPECT_EQ(Reply::signedByte(b), value) << "function " << code;
    expectUntouchedFrom(b, 1);
  }
  {
    const auto b = call(F::GetStatusWord);
    EXPECT_EQ(Reply::word(b), 0x4D);
    expectUntouchedFrom(b, 4);
    EXPECT_EQ(Reply::word(call(F::GetErrorCode)), -1234);
  }

  // Settings: each set is read back, SaveSettings stores, InitDevice reloads the stored set.
  struct SetGet {
    int16_t set;
    int16_t get;
    int32_t value;
    bool isSigned;
  };
  const SetGet settings[] = {
      {F::SetInputMode, F::GetInputMode, 1, false},
      {F::SetOutputMode, F::GetOutputMode, 2, false},
      {F::SetInputInvertMask, F::GetInputInvertMask, 0xA5, false},
      {F::SetCh1Max, F::GetCh1Max, 77, true},
      {F::SetCh2Max, F::GetCh2Max, 12, true},
  };
  for (const SetGet& s : settings) {
    call(s.set, s.value);
    const auto b = call(s.get);
    EXPECT_EQ(s.isSigned ? Reply::signedByte(b) : Reply::unsignedByte(b), s.value)
        << "function " << s.get;
  }
  call(F::SaveSettings);
  EXPECT_EQ(sim_->stored(), sim_->working());
  EXPECT_EQ(sim_->stored().invertMask, 0xA5);

  call(F::SetInputInvertMask, 0x0F);
  EXPECT_EQ(Reply::unsignedByte(call(F::GetInputInvertMask)), 0x0F);
  device().InitDevice();
  EXPECT_EQ(Reply::unsignedByte(call(F::GetInputInvertMask)), 0xA5) << "not re-initialised";
}

TEST_F(SerialTest, RefusedFunctionsAndArgumentsNameTheFunction) {
  sim::Options o = fastOptions();
  o.unsupported = {F::GetGear};
  connectOrFail(startSim(o), o.baud);

  struct Case {
    int16_t code;
    int32_t argument;
    const char* message;
  };
  const Case cases[] = {
      {F::GetGear, 0, "模块不支持“读取档位”\n协议功能代码 22。"},
      {7, 0, "模块不支持“功能 7”\n协议功能代码 7。"},
      {F::SetCh1Max, 200, "模块不接受“设置通道1上限”的参数 200\n协议功能代码 19。"},
      {F::SetOutputMode, -1, "模块不接受“设置输出模式”的参数 -1\n协议功能代码 3。"},
  };
  for (const Case& c : cases) {
    const Failure f = failureOf([&] { call(c.code, c.argument); });
    ASSERT_TRUE(f.raised) << c.message;
    EXPECT_TRUE(contains(f.message, c.message)) << f.message;
    EXPECT_TRUE(contains(f.message, sim_->path())) << f.message;
  }
  // A refusal is an answer: the device stays usable.
  EXPECT_EQ(Reply::signedByte(call(F::GetCh1Max)), 100);
}

TEST_F(SerialTest, NonAsciiModelIdsComeThroughUnchanged) {
  const std::string ids[] = {"HX-\xE6\xA8\xA1\xE5\x9E\x8B-\xCE\xA9", "\xF0\x9F\x9A\x97 TK4"};
  for (const std::string& id : ids) {
    sim::Options o = fastOptions();
    o.model = id;
    connectOrFail(startSim(o), o.baud);
    EXPECT_EQ(model(), id);
    device_.reset();
    sim_->stopThread();
  }
}

TEST_F(SerialTest, InvalidUtf8ModelIdBecomesValidText) {
  sim::Options o = fastOptions();
  o.hostile = sim::Hostile::BadUtf8;
  connectOrFail(startSim(o), o.baud);
  const std::string id = model();
  EXPECT_TRUE(contains(id, "\xEF\xBF\xBD")) << id;
  const QByteArray bytes(id.data(), static_cast<qsizetype>(id.size()));
  EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "not valid UTF-8";
}

// ---- Calls on a closed object ------------------------------------------------------------

TEST_F(SerialTest, ClosedObjectRaisesNotOpenAndCloseNeverRaises) {
  VZSerialDevice fresh;
  VZSerialDeviceBuffer b{};
  const std::vector<std::function<void()>> calls = {
      [&] { fresh.FunExec(F::GetGear, 0, &b); },
      [&] {
        VZString* m = fresh.GetModel();
        VZSerialDevice::Recycle(&m);
      },
      [&] { fresh.InitDevice(); },
  };
  for (const auto& c : calls) {
    const Failure f = failureOf(c);
    EXPECT_TRUE(f.raised);
    EXPECT_TRUE(contains(f.message, "设备未打开")) << f.message;
  }
  EXPECT_FALSE(failureOf([&] { fresh.Close(); }).raised);
  EXPECT_FALSE(failureOf([&] { fresh.Close(); }).raised);
}

// ---- Threads ---------------------------------------------------------------------------

// The program's thread has no event loop while it blocks in the library; a plain thread (no
// event dispatcher at all) must work the same.
TEST_F(SerialTest, WorksOnAThreadWithoutEventLoop) {
  const std::string path = startSim(fastOptions());
  std::string result;
  std::thread worker([&] {
    VZSerialDevice d;
    Failure f = connectToAGoodModule(d, path, 115200);
    if (f.raised) {
      result = f.message;
      return;
    }
    f = failureOf([&] {
      DeviceStringRef m(d.GetModel());
      VZSerialDeviceBuffer b{};
      for (int i = 0; i < 50; ++i) d.FunExec(F::GetCh1Max, 0, &b);
      result = libraryText(m.get()) + " " + std::to_string(Reply::signedByte(b));
    });
    if (f.raised) result = f.message;
  });
  worker.join();
  EXPECT_EQ(result, "HX-TK4D9P 100");
}

}  // namespace
