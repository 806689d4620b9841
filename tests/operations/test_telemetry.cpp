// The live value poll: status field, channel and value labels, the calls of a tick and what a
// failing call leaves behind.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device/commands.h"
#include "tests/fakes/fake_device.h"
#include "tests/operations/scripted_form.h"
#include "tests/support/row_name.h"

namespace {

using namespace DeviceFunction;

// Little-endian, as the scripted replies carry a 32-bit word. The cast to unsigned gives the
// shifts plain bit patterns to work on: -5 becomes FB FF FF FF, 3 becomes 03 00 00 00.
std::vector<uint8_t> wordBytes(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// The labels a failing GetGear must leave alone, with their texts at start.
struct LaterLabel {
  // A pointer to member, so the table can exist before any form does; the test applies it to its
  // own form with ->*.
  AutoSizeLabel* MainFormUi::*label;
  const char16_t* textAtStart;
};
// These are the bare captions from setupUi. A tick that reads a value writes caption, full-width
// colon and number, such as 档位：0, so a bare caption shows that the label was not written.
const LaterLabel kLabelsAfterChannels[] = {
    {&MainFormUi::l_gear, u"档位"},     {&MainFormUi::l_batvol, u"电池电压"},
    {&MainFormUi::l_elec, u"剩余电量"}, {&MainFormUi::l_tempe, u"TEMPE"},
    {&MainFormUi::l_tempc, u"TEMPC"},   {&MainFormUi::l_tempb, u"TEMPB"},
};

class TelemetryTest : public ScriptedFormTest {};

// ---- Status field -------------------------------------------------------------------------

TEST_F(TelemetryTest, StatusWordShowsItsTokensInOrder) {
  struct Row {
    const char* name;
    int32_t status;
    int32_t errorCode;
    const char16_t* expected;
  };
  // Each token ends in a space. Status 3 is 1 | 2: bit 1 gives IT, bit 2 asks for the error code
  // and gives ERROR(-5). Status 96 is 64 | 32 and yields KC before OC, so the tokens do not simply
  // follow the bit values.
  const Row rows[] = {
      {"no bits", 0, 0, u""},
      {"bit 16 is ignored", 16, 0, u""},
      {"bits above 64 are ignored", 128 | 256 | (1 << 30), 0, u""},
      {"IT", 1, 0, u"IT "},
      {"IT and error -5", 3, -5, u"IT ERROR(-5) "},
      {"error 7 alone", 2, 7, u"ERROR(7) "},
      {"error code at its minimum", 2, INT32_MIN, u"ERROR(-2147483648) "},
      {"AP", 4, 0, u"AP "},
      {"CP", 8, 0, u"CP "},
      {"KC before OC", 96, 0, u"KC OC "},
      {"OC alone", 32, 0, u"OC "},
      {"every bit up to 64", 127, 12, u"IT ERROR(12) AP CP KC OC "},
      {"every bit of a negative word", -1, -1, u"IT ERROR(-1) AP CP KC OC "},
  };
  // One module and one form serve all rows, so each tick must replace the text of the row before;
  // a field that was appended to would fail once two rows in turn have tokens.
  FakeModule& module = attachModule();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    module.replies[GetStatusWord] = wordBytes(row.status);
    module.replies[GetErrorCode] = wordBytes(row.errorCode);
    form->timerValueUpdate_Tick();
    EXPECT_EQ(form->labelStatus->text(), QString::fromUtf16(row.expected));
  }
}

// ---- Calls of a tick ----------------------------------------------------------------------

// The poll makes the same calls whatever the model: only the settings differ between models.
struct PollModel {
  const char* name;
  const char* model;
};
[[maybe_unused]] void PrintTo(const PollModel& c, std::ostream* os) { *os << c.name; }

class PollPerModel : public TelemetryTest, public ::testing::WithParamInterface<PollModel> {};

TEST_P(PollPerModel, TickMakesNineCallsWithoutErrorBitAndTenWithIt) {
  FakeModule& module = attachModule(GetParam().model);
  const Calls withoutError = {{GetStatusWord, 0}, {GetInputChannels, 0},  {GetOutputChannels, 0},
                              {GetGear, 0},       {GetBatteryVoltage, 0}, {GetRemainingCharge, 0},
                              {GetTempE, 0},      {GetTempC, 0},          {GetTempB, 0}};
  // The sum is 109: every bit that shows a token except 2, the one that asks for the error code.
  // None of them may add a call.
  module.replies[GetStatusWord] = wordBytes(1 | 4 | 8 | 32 | 64);
  form->timerValueUpdate_Tick();
  EXPECT_EQ(lib().funExecCalls, withoutError);

  clearLog();
  module.replies[GetStatusWord] = wordBytes(2);
  form->timerValueUpdate_Tick();
  Calls withError = withoutError;
  // The error code is asked for straight after the status word, before the channels. Comparing
  // whole lists checks order, arguments and number of calls together.
  withError.insert(withError.begin() + 1, {GetErrorCode, 0});
  EXPECT_EQ(lib().funExecCalls, withError);
  // The status codes travel as their 16-bit patterns.
  EXPECT_EQ(static_cast<uint16_t>(lib().funExecCalls[0].first), 0xFEFF);
  // Index 1 is the call inserted above. The cast keeps the low 16 bits, so a code held as a
  // negative number still matches its pattern: -273 becomes 0xFEEF.
  EXPECT_EQ(static_cast<uint16_t>(lib().funExecCalls[1].first), 0xFEEF);
}

INSTANTIATE_TEST_SUITE_P(Models, PollPerModel,
                         ::testing::Values(PollModel{"Full", "HX-TK4D9P"},
                                           PollModel{"InputModeShown", "HX-TN7D9P"},
                                           PollModel{"Other", "HX-XY1234"}),
                         RowName());

// GetErrorCode is read into the buffer as GetStatusWord left it: a one-byte reply keeps the
// upper three bytes of the status word.
TEST_F(TelemetryTest, ErrorCodeIsReadWithoutClearingTheBuffer) {
  FakeModule& module = attachModule();
  module.replies[GetStatusWord] = {0x02, 0x00, 0x00, 0x7F};  // bit 2, and bits above 64
  // Only the lowest byte is replaced: 02 00 00 7F becomes 05 00 00 7F. A cleared buffer would give
  // ERROR(5) instead.
  module.replies[GetErrorCode] = {0x05};
  form->timerValueUpdate_Tick();
  EXPECT_EQ(form->labelStatus->text(), QStringLiteral("ERROR(2130706437) "));  // 0x7F000005
}

// Every other read starts from a cleared buffer: bytes that a short reply does not carry read
// as zero, not as what an earlier reply left.
TEST_F(TelemetryTest, OtherReadsStartFromAClearedBuffer) {
  FakeModule& module = attachModule();
  // Four zero bytes make a status without tokens. The nines behind them are leftovers that
  // channels 5 to 8 would show if the buffer were not cleared before the input channels are read.
  module.replies[GetStatusWord] = {0, 0, 0, 0, 9, 9, 9, 9};
  module.replies[GetInputChannels] = {1, 2};
  module.replies[GetOutputChannels] = {7, 7, 7, 7, 7, 7, 7, 7};
  // No reply scripted for GetGear and the rest: the buffer stays as cleared before the call.
  form->timerValueUpdate_Tick();
  EXPECT_EQ(form->l_ch2in->text(), QStringLiteral("通道2:2"));
  EXPECT_EQ(form->l_ch5in->text(), QStringLiteral("通道5:0"));
  EXPECT_EQ(form->l_ch8in->text(), QStringLiteral("通道8:0"));
  // Would read 7, left over from the output channels, without the clearing. These labels use a
  // full-width colon, the channel labels an ASCII one.
  EXPECT_EQ(form->l_gear->text(), QStringLiteral("档位：0"));
  EXPECT_EQ(form->l_batvol->text(), QStringLiteral("电池电压：0"));
}

// ---- Label texts --------------------------------------------------------------------------

TEST_F(TelemetryTest, ValuesAreShownAsSignedBytes) {
  FakeModule& module = attachModule();
  // Each byte is read as two's complement: 0x9C is 156 - 256 = -100, 0x7F is the largest value,
  // 127, and 0x80 the smallest, -128.
  module.replies[GetInputChannels] = {0x9C, 0x7F, 0x80, 0x00, 0x01, 0xFF, 0xF4, 0x64};
  module.replies[GetOutputChannels] = {0x00, 0x81, 0x0A, 0xFE, 0x05, 0x7E, 0x99, 0x30};
  module.replies[GetGear] = {0x80};
  module.replies[GetBatteryVoltage] = {0x7F};
  module.replies[GetRemainingCharge] = {0xFF};
  module.replies[GetTempE] = {0x19};
  module.replies[GetTempC] = {0xEC};
  module.replies[GetTempB] = {0x00};
  form->timerValueUpdate_Tick();

  const char16_t* inputs[] = {u"通道1:-100", u"通道2:127", u"通道3:-128", u"通道4:0",
                              u"通道5:1",    u"通道6:-1",  u"通道7:-12",  u"通道8:100"};
  const char16_t* outputs[] = {u"通道1:0", u"通道2:-127", u"通道3:10",   u"通道4:-2",
                               u"通道5:5", u"通道6:126",  u"通道7:-103", u"通道8:48"};
  for (int channel = 1; channel <= 8; ++channel) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(form->inputChannelLabel(channel)->text(), QString::fromUtf16(inputs[channel - 1]));
    EXPECT_EQ(form->outputChannelLabel(channel)->text(), QString::fromUtf16(outputs[channel - 1]));
  }
  EXPECT_EQ(form->l_ch1in->text(), QStringLiteral("通道1:-100"));
  EXPECT_EQ(form->l_ch8out->text(), QStringLiteral("通道8:48"));
  EXPECT_EQ(form->l_gear->text(), QStringLiteral("档位：-128"));
  EXPECT_EQ(form->l_batvol->text(), QStringLiteral("电池电压：127"));
  EXPECT_EQ(form->l_elec->text(), QStringLiteral("剩余电量：-1"));
  EXPECT_EQ(form->l_tempe->text(), QStringLiteral("TEMPE：25"));
  EXPECT_EQ(form->l_tempc->text(), QStringLiteral("TEMPC：-20"));
  EXPECT_EQ(form->l_tempb->text(), QStringLiteral("TEMPB：0"));
  EXPECT_EQ(form->labelStatus->text(), QString());
}

// ---- Failures -----------------------------------------------------------------------------

TEST_F(TelemetryTest, FailingGearEndsTheReadingOnEveryTick) {
  FakeModule& module = attachModule();
  lib().failFunction(GetGear);
  module.replies[GetStatusWord] = wordBytes(1);
  form->setErrorMessage(QStringLiteral("earlier message"));
  // Must follow setErrorMessage, which overwrites m_errMsgKeep with kMessageKeepTicks. The check
  // below expects this 2 to survive each tick.
  form->m_errMsgKeep = 2;

  // The channel values follow the tick number, so each round shows that the labels before the
  // failing call are written anew, not left from the round before.
  for (uint8_t tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE(tick);
    module.replies[GetInputChannels] = {tick};
    module.replies[GetOutputChannels] = {static_cast<uint8_t>(tick + 10)};
    clearLog();
    form->timerValueUpdate_Tick();

    EXPECT_EQ(form->l_ch1in->text(), QStringLiteral("通道1:%1").arg(tick));
    EXPECT_EQ(form->l_ch1out->text(), QStringLiteral("通道1:%1").arg(tick + 10));
    EXPECT_EQ(form->labelStatus->text(), QStringLiteral("NOT SUPPORT"));
    for (const LaterLabel& later : kLabelsAfterChannels) {
      EXPECT_EQ((form.get()->*later.label)->text(), QString::fromUtf16(later.textAtStart));
    }
    // The reading ends at the failing call.
    ASSERT_FALSE(lib().funExecCalls.empty());
    EXPECT_EQ(lib().funExecCalls.back().first, GetGear);
    // Status word, input channels, output channels and the failing gear. Status 1 lacks bit 2, so
    // no error code is asked for; its IT gives way to NOT SUPPORT.
    EXPECT_EQ(lib().funExecCalls.size(), 4u);
    // The message line is not touched.
    EXPECT_EQ(form->labelErrMsg->text(), QStringLiteral("earlier message"));
    EXPECT_EQ(form->m_errMsgKeep, 2);
    // The failure was released.
    EXPECT_EQ(lib().count("RecycleException"), 1u);
    EXPECT_EQ(extraLiveObjects(), 0);
  }
}

TEST_F(TelemetryTest, FailureKeepsTheTextOfEveryLabelFromTheFailingCallOn) {
  FakeModule& module = attachModule();
  module.replies[GetInputChannels] = {1, 1, 1, 1, 1, 1, 1, 1};
  module.replies[GetOutputChannels] = {2, 2, 2, 2, 2, 2, 2, 2};
  module.replies[GetStatusWord] = wordBytes(4);
  form->timerValueUpdate_Tick();
  ASSERT_EQ(form->l_ch3out->text(), QStringLiteral("通道3:2"));

  // Now the output channels fail: the input channels follow the module, the outputs and
  // everything after them keep the last tick's text.
  module.replies[GetInputChannels] = {5, 5, 5, 5, 5, 5, 5, 5};
  // Scripted so that a poll that went on past the failure would show 3; the label must keep the 0
  // of the first tick.
  module.replies[GetGear] = {3};
  lib().failFunction(GetOutputChannels);
  form->timerValueUpdate_Tick();
  EXPECT_EQ(form->l_ch3in->text(), QStringLiteral("通道3:5"));
  EXPECT_EQ(form->l_ch3out->text(), QStringLiteral("通道3:2"));
  EXPECT_EQ(form->l_gear->text(), QStringLiteral("档位：0"));
  EXPECT_EQ(form->labelStatus->text(), QStringLiteral("NOT SUPPORT"));
}

// Status 3 would start with IT, yet the failing second call discards that. The channels are not
// reached, so their labels still have the bare caption.
TEST_F(TelemetryTest, FailingErrorCodeShowsNotSupportInsteadOfPartOfTheStatus) {
  FakeModule& module = attachModule();
  module.replies[GetStatusWord] = wordBytes(3);
  lib().failFunction(GetErrorCode);
  form->timerValueUpdate_Tick();
  EXPECT_EQ(form->labelStatus->text(), QStringLiteral("NOT SUPPORT"));
  EXPECT_EQ(form->l_ch1in->text(), QStringLiteral("通道1"));
  EXPECT_EQ(lib().funExecCalls.size(), 2u);
  EXPECT_EQ(extraLiveObjects(), 0);

  // The next tick starts again at the status word.
  lib().failures.clear();
  module.replies[GetErrorCode] = wordBytes(-5);
  form->timerValueUpdate_Tick();
  EXPECT_EQ(form->labelStatus->text(), QStringLiteral("IT ERROR(-5) "));
}

TEST_F(TelemetryTest, ClosedDeviceShowsNotSupportAndLeavesTheMessageLine) {
  attachClosedDevice();
  form->setErrorMessage(QStringLiteral("FunExec(2,0): not open"));
  for (int tick = 0; tick < 3; ++tick) form->timerValueUpdate_Tick();
  EXPECT_EQ(form->labelStatus->text(), QStringLiteral("NOT SUPPORT"));
  EXPECT_EQ(form->labelErrMsg->text(), QStringLiteral("FunExec(2,0): not open"));
  // One call per tick: the first read fails and ends the tick, yet the next tick tries again, so
  // the poll does not give up on a closed device.
  EXPECT_EQ(lib().funExecCalls,
            (Calls{{GetStatusWord, 0}, {GetStatusWord, 0}, {GetStatusWord, 0}}));
  EXPECT_EQ(lib().count("RecycleException"), 3u);
  EXPECT_EQ(extraLiveObjects(), 0);
}

TEST_F(TelemetryTest, FailureWhileReleasingGoesToTheMessageLine) {
  attachModule();
  lib().failFunction(GetTempC);
  // The failure of GetTempC has to be released, and this makes that release fail as well. Only the
  // second failure reaches the message line; the first shows just as NOT SUPPORT.
  lib().fail("RecycleException", 1);
  form->timerValueUpdate_Tick();

  EXPECT_EQ(form->labelStatus->text(), QStringLiteral("NOT SUPPORT"));
  EXPECT_EQ(form->labelErrMsg->text(), QString::fromUtf8(FakeLibrary::kRecycleFailureMessage));
  EXPECT_EQ(form->m_errMsgKeep, MainForm::kMessageKeepTicks);
  EXPECT_EQ(form->l_tempe->text(), QStringLiteral("TEMPE：0"));
  EXPECT_EQ(form->l_tempc->text(), QStringLiteral("TEMPC"));
  // The poll's failure and the release's failure are both released.
  EXPECT_EQ(lib().exceptionRecycleCalls, 2);
  EXPECT_EQ(lib().exceptionsCreated, 2);
  EXPECT_EQ(extraLiveObjects(), 0);
}

// Should releasing the release's failure fail as well, nothing escapes the tick handler and
// nothing is left alive.
TEST_F(TelemetryTest, RepeatedReleaseFailuresEscapeNothing) {
  attachModule();
  lib().failFunction(GetStatusWord);
  lib().fail("RecycleException", 1);
  lib().fail("RecycleException", 2);
  EXPECT_NO_THROW(form->timerValueUpdate_Tick());
  EXPECT_EQ(form->labelStatus->text(), QStringLiteral("NOT SUPPORT"));
  EXPECT_EQ(form->labelErrMsg->text(), QString::fromUtf8(FakeLibrary::kRecycleFailureMessage));
  // The counts are compared with each other, not with a fixed number: what matters is one release
  // call per failure object, even where that call fails.
  EXPECT_EQ(lib().exceptionsCreated, lib().exceptionRecycleCalls);
  EXPECT_EQ(extraLiveObjects(), 0);
}

TEST_F(TelemetryTest, ManyTicksLeaveNoLibraryObjectsBehind) {
  FakeModule& module = attachModule();
  module.replies[GetStatusWord] = wordBytes(127);
  for (int tick = 0; tick < 200; ++tick) {
    if (tick == 100) lib().failFunction(GetTempB);
    form->timerValueUpdate_Tick();
  }
  // Status 127 contains bit 2, so a full tick makes ten calls. GetTempB is the last of them, so
  // the failing ticks from 100 on make ten too.
  EXPECT_EQ(lib().funExecCalls.size(), 200u * 10u);
  EXPECT_EQ(extraLiveObjects(), 0);
}

// ---- Screen readers -----------------------------------------------------------------------

// The poll writes the status field twice a second: a screen reader hears it once when the
// module stops answering, whichever call fails, and once when a whole poll succeeds again,
// never at the ticks in between.
TEST_F(TelemetryTest, StatusFieldIsAnnouncedOnceWhenPollsFailAndOnceWhenTheyRecover) {
  FakeModule& module = attachModule();
  module.replies[GetStatusWord] = wordBytes(1);
  // What assistive tools were told, by the accessible name each announcement carried (the
  // offscreen platform has no bridge to carry the events; test_accessibility.py counts them
  // over AT-SPI).
  QStringList names;
  QObject::connect(form->labelStatus, &StatusField::announced,
                   [&names](const QString& name) { names.append(name); });
  auto announced = [&names] { return std::exchange(names, {}); };
  QAccessibleInterface* field = QAccessible::queryAccessibleInterface(form->labelStatus);
  EXPECT_EQ(field->role(), QAccessible::Notification);

  for (const int16_t failing : {GetStatusWord, GetOutputChannels, GetTempB}) {
    SCOPED_TRACE(failing);
    form->timerValueUpdate_Tick();
    EXPECT_EQ(announced(), QStringList()) << "a poll that keeps succeeding";

    lib().failFunction(failing);
    for (int tick = 0; tick < 3; ++tick) form->timerValueUpdate_Tick();
    EXPECT_EQ(announced(), QStringList{QStringLiteral("NOT SUPPORT")});
    // Read out by its caption (which labels it) and its description.
    EXPECT_EQ(field->text(QAccessible::Description), QStringLiteral("NOT SUPPORT"));

    lib().failures.clear();
    for (int tick = 0; tick < 3; ++tick) form->timerValueUpdate_Tick();
    EXPECT_EQ(announced(), QStringList{QStringLiteral("IT ")});
  }

  // A closed device object fails every poll from its first: one announcement as well.
  delete std::exchange(form->m_selectedDevice, nullptr);
  attachClosedDevice();
  for (int tick = 0; tick < 3; ++tick) form->timerValueUpdate_Tick();
  EXPECT_EQ(announced(), QStringList{QStringLiteral("NOT SUPPORT")});
  // The message line's own announcements are its own.
  form->setErrorMessage(QStringLiteral("Success."));
  EXPECT_EQ(announced(), QStringList());
}

}  // namespace
