// The connection handler and the refresh, driven against the scripted test double: the calls
// it makes in order, the probe over the rate table, what lands in the window, and that every
// library object is released exactly once.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "device/commands.h"
#include "device/device_buffer.h"
#include "operations/baud_rates.h"
#include "operations/probe_failure.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_window_test.h"
#include "tests/support/row_name.h"

namespace {

using Log = std::vector<std::string>;

const std::string kPath = "/dev/ttyFAKE0";
const QString kPathText = QString::fromStdString(kPath);

std::string connectEntry(const std::string& path, uint32_t baud) {
  return "Connect(" + path + "," + std::to_string(baud) + ")";
}

std::string funExecEntry(int16_t code) { return "FunExec(" + std::to_string(code) + ",0)"; }

// The calls of one refresh that reads `codes`.
Log refreshLog(const std::vector<int16_t>& codes) {
  Log log = {"GetModel", "RecycleString"};
  for (int16_t code : codes) log.push_back(funExecEntry(code));
  return log;
}

// Names parameterised cases after their `name` field.
void append(Log& to, const Log& more) { to.insert(to.end(), more.begin(), more.end()); }

const std::vector<int16_t> kFullModelReads = {
    DeviceFunction::GetInputMode, DeviceFunction::GetOutputMode, DeviceFunction::GetInputInvertMask,
    DeviceFunction::GetCh1Max, DeviceFunction::GetCh2Max};

class ConnectionTest : public FakeWindowTest {
 protected:
  FakeModule& addModule(const std::string& model, uint32_t baud) {
    FakeModule& module = lib().modules[kPath];
    module.model = model;
    module.baud = baud;
    return module;
  }

  // What the handler sees after the user picked kPath.
  void pick(const QString& path = kPathText) {
    form->cobDevPath->setEditText(path);
    form->cobDevPath_SelectedIndexChanged();
  }

  QString message() const { return form->labelErrMsg->text(); }
  static QString text(const std::string& s) { return QString::fromStdString(s); }
};

// ---- One connection per model ----------------------------------------------------------------

struct ModelCase {
  const char* name;
  std::string model;
  std::vector<int16_t> reads;
  bool inputEnabled;
  bool outputEnabled;
  bool limitsEnabled;
};
[[maybe_unused]] void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ConnectionPerModel : public ConnectionTest,
                           public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ConnectionPerModel, ReadsWhatTheModelOffersTwiceAndSetsThePanels) {
  const ModelCase& c = GetParam();
  FakeModule& module = addModule(c.model, 2000000);
  module.replies[DeviceFunction::GetInputMode] = {1};
  module.replies[DeviceFunction::GetOutputMode] = {2};
  module.replies[DeviceFunction::GetInputInvertMask] = {0b10100101};
  module.replies[DeviceFunction::GetCh1Max] = {100};
  module.replies[DeviceFunction::GetCh2Max] = {0x7F};
  form->tb_ch1Max->setText("42");
  form->tb_ch2Max->setText("7");

  pick();

  Log expected = {"new", "SetTimeout(500)", connectEntry(kPath, 2000000)};
  append(expected, refreshLog(c.reads));
  append(expected, refreshLog(c.reads));
  EXPECT_EQ(lib().log, expected);

  EXPECT_EQ(form->txbModel->text(), text(c.model));
  EXPECT_EQ(form->labelBaud->text(), "2000000");
  EXPECT_EQ(message(), "Success.");
  EXPECT_TRUE(form->timerValueUpdate->isActive());
  EXPECT_EQ(form->groupInput->isEnabled(), c.inputEnabled);
  EXPECT_EQ(form->groupOutput->isEnabled(), c.outputEnabled);
  EXPECT_EQ(form->tb_ch1Max->isEnabled(), c.limitsEnabled);
  EXPECT_EQ(form->tb_ch2Max->isEnabled(), c.limitsEnabled);

  const bool readsInputMode = c.reads.front() == DeviceFunction::GetInputMode;
  EXPECT_EQ(form->rb_in2->isChecked(), readsInputMode);
  EXPECT_FALSE(form->rb_in0->isChecked());
  EXPECT_EQ(form->rb_out2->isChecked(), c.outputEnabled);
  EXPECT_FALSE(form->rb_out0->isChecked() || form->rb_out1->isChecked());

  // Inversion: every model; bits 0, 2, 5 and 7 are set.
  const std::vector<bool> inverted = {true, false, true, false, false, true, false, true};
  for (int channel = 1; channel <= 8; ++channel) {
    EXPECT_EQ(form->invertCheckBox(channel)->isChecked(), inverted[channel - 1]) << channel;
  }

  // Limits: loaded only where the model has them; otherwise the text stays.
  EXPECT_EQ(form->tb_ch1Max->text(), c.limitsEnabled ? "100" : "42");
  EXPECT_EQ(form->tb_ch2Max->text(), c.limitsEnabled ? "127" : "7");
}

INSTANTIATE_TEST_SUITE_P(
    Models, ConnectionPerModel,
    ::testing::Values(
        ModelCase{"Full", "HX-TK4D9P", kFullModelReads, true, true, true},
        ModelCase{"InputModeShown",
                  "HX-TN7D9P",
                  {DeviceFunction::GetInputMode, DeviceFunction::GetInputInvertMask},
                  false,
                  false,
                  false},
        ModelCase{"Other", "HX-XY1234", {DeviceFunction::GetInputInvertMask}, false, false, false},
        // The model id is compared exactly.
        ModelCase{
            "LowerCase", "hx-tk4d9p", {DeviceFunction::GetInputInvertMask}, false, false, false},
        // As long as a frame carries, most of it in 3-byte characters: shown whole.
        ModelCase{"LongMultiByteId",
                  "X型型型型型型型型型型型型型型型型型型型型型",
                  {DeviceFunction::GetInputInvertMask},
                  false,
                  false,
                  false},
        ModelCase{"TrailingSpace",
                  "HX-TK4D9P ",
                  {DeviceFunction::GetInputInvertMask},
                  false,
                  false,
                  false}),
    RowName());

// The refresh enables or disables each panel before it reads what the panel shows, so when a
// read fails right after the module became another model, the panels whose turn has come
// already show the new model's state, and the later ones still the old model's.
struct SwitchThenFail {
  const char* name;
  std::string from;
  std::string to;
  int16_t failingRead;
  bool inputEnabled;
  bool outputEnabled;
  bool limitsEnabled;
};
[[maybe_unused]] void PrintTo(const SwitchThenFail& c, std::ostream* os) { *os << c.name; }

class ReadFailsAfterAModelSwitch : public ConnectionTest,
                                   public ::testing::WithParamInterface<SwitchThenFail> {};

TEST_P(ReadFailsAfterAModelSwitch, PanelsAlreadyShowTheNewModelUpToTheFailingRead) {
  const SwitchThenFail& c = GetParam();
  FakeModule& module = addModule(c.from, 2000000);
  pick();
  ASSERT_EQ(message(), "Success.");

  module.model = c.to;
  lib().failFunction(c.failingRead);
  pick();

  ASSERT_NE(message(), "Success.");
  EXPECT_EQ(form->txbModel->text(), text(c.to));
  EXPECT_EQ(form->groupInput->isEnabled(), c.inputEnabled);
  EXPECT_EQ(form->groupOutput->isEnabled(), c.outputEnabled);
  EXPECT_EQ(form->tb_ch1Max->isEnabled(), c.limitsEnabled);
  EXPECT_EQ(form->tb_ch2Max->isEnabled(), c.limitsEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadFailsAfterAModelSwitch,
    ::testing::Values(SwitchThenFail{"InputModeToTheFullModel", "HX-XY1234", "HX-TK4D9P",
                                     DeviceFunction::GetInputMode, true, false, false},
                      SwitchThenFail{"InputModeToTheShownInputModel", "HX-TK4D9P", "HX-TN7D9P",
                                     DeviceFunction::GetInputMode, false, true, true},
                      SwitchThenFail{"OutputModeToTheFullModel", "HX-XY1234", "HX-TK4D9P",
                                     DeviceFunction::GetOutputMode, true, true, false},
                      SwitchThenFail{"InversionToAnotherModel", "HX-TK4D9P", "HX-XY1234",
                                     DeviceFunction::GetInputInvertMask, false, false, true},
                      SwitchThenFail{"FirstLimitToTheFullModel", "HX-XY1234", "HX-TK4D9P",
                                     DeviceFunction::GetCh1Max, true, true, true},
                      SwitchThenFail{"SecondLimitToTheFullModel", "HX-XY1234", "HX-TK4D9P",
                                     DeviceFunction::GetCh2Max, true, true, true}),
    RowName());

// ---- The probe -------------------------------------------------------------------------------

TEST_F(ConnectionTest, ProbeFindsTheRateAfterSilentFailures) {
  addModule("HX-TK4D9P", 115200);
  form->setErrorMessage("older message");
  form->labelBaud->setTextFitted("9600");

  // While the probe runs, the older message is still shown but already set to vanish.
  std::vector<std::pair<QString, int64_t>> messageAtConnect;
  lib().onCall = [&](const std::string& call) {
    if (call.rfind("Connect(", 0) == 0)
      messageAtConnect.emplace_back(message(), form->m_errMsgKeep);
  };

  pick();

  Log expected = {"new", "SetTimeout(500)"};
  append(expected, {connectEntry(kPath, 2000000), "Close"});
  append(expected, {connectEntry(kPath, 921600), "Close", "RecycleException"});
  append(expected, {connectEntry(kPath, 460800), "Close", "RecycleException"});
  append(expected, {connectEntry(kPath, 115200)});
  append(expected, refreshLog(kFullModelReads));
  append(expected, {"RecycleException"});
  append(expected, refreshLog(kFullModelReads));
  EXPECT_EQ(lib().log, expected);

  ASSERT_EQ(messageAtConnect.size(), 4u);
  for (const auto& [shown, keep] : messageAtConnect) {
    EXPECT_EQ(shown, "older message");
    EXPECT_EQ(keep, 0);
  }
  EXPECT_EQ(form->labelBaud->text(), "115200");
  EXPECT_EQ(message(), "Success.");
  EXPECT_EQ(form->m_errMsgKeep, MainForm::kMessageKeepTicks);
  EXPECT_EQ(lib().count("GetModel"), 2u);
  EXPECT_TRUE(form->timerValueUpdate->isActive());
}

TEST_F(ConnectionTest, EveryRateFailingShowsTheLastFailure) {
  // No module on the path: every Connect fails.
  form->labelBaud->setTextFitted("9600");

  pick();

  Log expected = {"new", "SetTimeout(500)"};
  for (size_t i = 0; i < kProbeOrder.size(); ++i) {
    append(expected, {connectEntry(kPath, kProbeOrder[i]), "Close"});
    if (i > 0) expected.push_back("RecycleException");  // the failure it replaces
  }
  expected.push_back("RecycleException");  // the last one, after it was shown
  EXPECT_EQ(lib().log, expected);

  // The last failure's message on the line, the library's own; in the tooltip after it, what
  // trying every rate means.
  const QString last = text(FakeLibrary::failureMessage(connectEntry(kPath, 4800), kPath, 4800));
  EXPECT_EQ(message(), last);
  const QString tip = form->labelErrMsg->toolTip();
  EXPECT_TRUE(tip.contains(last + "\n试过 2000000、921600")) << tip.toStdString();
  EXPECT_TRUE(everyRateFailedMessage(last).startsWith(last + "\n试过 2000000、921600"));
  EXPECT_EQ(form->labelBaud->text(), "9600");
  EXPECT_FALSE(form->timerValueUpdate->isActive());
  EXPECT_NE(form->m_selectedDevice, nullptr);
}

// A failure that is the port's own (VZException::IsPortFailure) ends the probe at the attempt
// that raised it: its Close, then its message, as the last attempt's would have been shown.
// Failures about the rate or the module go on to the next rate.
TEST_F(ConnectionTest, APortFailureEndsTheProbeAtOnce) {
  struct Case {
    const char* name;
    int64_t failingConnect;  // 1-based attempt whose Connect fails as the port's own
    bool portFailure;
  };
  const Case cases[] = {
      {"at the first rate", 1, true},
      {"at the third rate, after two that failed otherwise", 3, true},
      {"at the last rate", static_cast<int64_t>(kProbeRateCount), true},
      {"a failure about the rate goes on", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lib().reset();
    form->labelBaud->setTextFitted("9600");
    FailRule rule;
    rule.call = "Connect";
    rule.occurrence = c.failingConnect;
    rule.message = "port refused";
    rule.portFailure = c.portFailure;
    lib().failures.push_back(rule);  // no module on the path: the other Connects fail too
    Log expected;
    if (form->m_selectedDevice != nullptr) expected = {"Close", "delete"};  // the last case's

    pick();

    const size_t attempts = c.portFailure ? static_cast<size_t>(c.failingConnect) : kProbeRateCount;
    append(expected, {"new", "SetTimeout(500)"});
    for (size_t i = 0; i < attempts; ++i) {
      append(expected, {connectEntry(kPath, kProbeOrder[i]), "Close"});
      if (i > 0) expected.push_back("RecycleException");  // the failure it replaces
    }
    expected.push_back("RecycleException");  // the last one, after it was shown
    EXPECT_EQ(lib().log, expected);
    // The failure that ended the probe, as the library words it: the port's own, or else the
    // last rate's.
    EXPECT_EQ(message(), c.portFailure ? QString("port refused")
                                       : text(FakeLibrary::failureMessage(connectEntry(kPath, 4800),
                                                                          kPath, 4800)));
    EXPECT_EQ(form->labelBaud->text(), "9600");
    EXPECT_FALSE(form->timerValueUpdate->isActive());
    EXPECT_EQ(lib().exceptionsCreated, lib().exceptionRecycleCalls);
  }
}

TEST_F(ConnectionTest, AFailingRefreshIsAFailedAttempt) {
  // The module answers Connect at 460800 only, but its first refresh fails there, at the
  // inversion mask read.
  FakeModule& module = addModule("HX-TK4D9P", 460800);
  module.replies[DeviceFunction::GetInputMode] = {1};
  lib().fail("FunExec", 3);

  pick();

  // 460800 fails in the refresh, so 115200, 9600 and 4800 are tried too.
  EXPECT_EQ(lib().count(connectEntry(kPath, 460800)), 1u);
  EXPECT_EQ(lib().count(connectEntry(kPath, 4800)), 1u);
  EXPECT_EQ(lib().count("Close"), kProbeRateCount);  // one per rate
  EXPECT_TRUE(form->labelErrMsg->toolTip().contains(
      text(FakeLibrary::failureMessage(connectEntry(kPath, 4800), kPath, 4800))));
  EXPECT_EQ(form->labelBaud->text(), "未连接");
  EXPECT_FALSE(form->timerValueUpdate->isActive());
  // What the refresh wrote before it failed stays.
  EXPECT_EQ(form->txbModel->text(), "HX-TK4D9P");
  EXPECT_TRUE(form->rb_in2->isChecked());
}

struct SecondRefreshFailure {
  const char* name;
  const char* call;    // what fails,
  int64_t occurrence;  // on which of its calls
  std::string failingCall;
};
[[maybe_unused]] void PrintTo(const SecondRefreshFailure& c, std::ostream* os) { *os << c.name; }

class SecondRefreshFails : public ConnectionTest,
                           public ::testing::WithParamInterface<SecondRefreshFailure> {};

TEST_P(SecondRefreshFails, DeviceStaysOpenRateShownFailureShown) {
  const SecondRefreshFailure& c = GetParam();
  FakeModule& module = addModule("HX-TK4D9P", 921600);
  lib().fail(c.call, c.occurrence);
  module.replies[DeviceFunction::GetCh1Max] = {55};

  pick();

  EXPECT_EQ(form->labelBaud->text(), "921600");
  EXPECT_EQ(message(), text(FakeLibrary::failureMessage(c.failingCall, kPath, 921600)));
  EXPECT_EQ(lib().count("Close"), 1u);  // only after the failed 2000000 attempt
  EXPECT_TRUE(form->timerValueUpdate->isActive());
  EXPECT_EQ(form->tb_ch1Max->text(), "55");  // from the first refresh

  // Still open: a later call reaches the module.
  VZSerialDeviceBuffer buffer{};
  EXPECT_NO_THROW(form->m_selectedDevice->FunExec(DeviceFunction::GetGear, 0, &buffer));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SecondRefreshFails,
    ::testing::Values(SecondRefreshFailure{"GetModel", "GetModel", 2, "GetModel"},
                      // The sixth function call is the second refresh's first.
                      SecondRefreshFailure{"InputMode", "FunExec", 6, "FunExec(2,0)"},
                      SecondRefreshFailure{"Ch2Max", "FunExec", 10, "FunExec(20,0)"}),
    RowName());

// A failing Close while an attempt's failure is handled ends the probe at once; the Close
// failure is shown, and the interrupted failure, the kept one and the path string are released.
struct CloseFailure {
  const char* name;
  int64_t failingClose;  // 1-based Close call
  size_t connects;       // attempts made
};
[[maybe_unused]] void PrintTo(const CloseFailure& c, std::ostream* os) { *os << c.name; }

class CloseFailsDuringProbe : public ConnectionTest,
                              public ::testing::WithParamInterface<CloseFailure> {};

TEST_P(CloseFailsDuringProbe, ProbeStopsAndShowsTheCloseFailure) {
  const CloseFailure& c = GetParam();
  addModule("HX-TK4D9P", 4800);
  lib().fail("Close", c.failingClose);
  form->labelBaud->setTextFitted("9600");

  pick();

  Log expected = {"new", "SetTimeout(500)"};
  for (size_t i = 0; i < c.connects; ++i) {
    append(expected, {connectEntry(kPath, kProbeOrder[i]), "Close"});
    if (i > 0 && i + 1 < c.connects) expected.push_back("RecycleException");
  }
  // The interrupted failure, the Close failure after it was shown, then the kept one (if any).
  expected.push_back("RecycleException");
  expected.push_back("RecycleException");
  if (c.connects > 1) expected.push_back("RecycleException");
  EXPECT_EQ(lib().log, expected);

  EXPECT_EQ(message(), text(FakeLibrary::failureMessage("Close", "", 0)));
  EXPECT_EQ(form->labelBaud->text(), "9600");
  EXPECT_EQ(lib().exceptionsCreated, static_cast<int64_t>(c.connects) + 1);
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseFailsDuringProbe,
                         ::testing::Values(CloseFailure{"First", 1, 1},
                                           CloseFailure{"Third", 3, 3}),
                         RowName());

TEST_F(ConnectionTest, AFailingReleaseOfAKeptFailureEndsTheProbeAndIsShown) {
  addModule("HX-TK4D9P", 9600);
  // The first release is of the 2000000 failure, replaced by the 921600 one.
  lib().fail("RecycleException", 1);

  pick();

  EXPECT_EQ(lib().count(connectEntry(kPath, 921600)), 1u);
  EXPECT_EQ(lib().count(connectEntry(kPath, 460800)), 0u);
  EXPECT_EQ(message(), FakeLibrary::kRecycleFailureMessage);
}

// ---- The wait cursor --------------------------------------------------------------------------

// From the pick until the handler ends, however it ends, the application shows the wait
// cursor: every device call of the handler runs under it, and none is left behind.
struct BusyCase {
  const char* name;
  uint32_t moduleBaud;  // 0: no rate works
  std::string failingCall;
};

class WaitCursorWhilePicking : public ConnectionTest,
                               public ::testing::WithParamInterface<BusyCase> {};

TEST_P(WaitCursorWhilePicking, ShowsFromThePickUntilTheHandlerEnds) {
  const BusyCase& c = GetParam();
  addModule("HX-TK4D9P", c.moduleBaud);
  if (!c.failingCall.empty()) lib().fail(c.failingCall, 1);
  std::vector<std::string> callsWithoutIt;
  size_t calls = 0;
  lib().onCall = [&](const std::string& call) {
    ++calls;
    const QCursor* cursor = QGuiApplication::overrideCursor();
    if (cursor == nullptr || cursor->shape() != Qt::WaitCursor) callsWithoutIt.push_back(call);
  };
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);

  pick();
  lib().onCall = nullptr;

  EXPECT_GT(calls, 0u);
  EXPECT_EQ(callsWithoutIt, std::vector<std::string>{});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor outlived the pick";
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WaitCursorWhilePicking,
                         ::testing::Values(BusyCase{"Connects", 115200, ""},
                                           BusyCase{"EveryRateFails", 0, ""},
                                           BusyCase{"CloseFailsInTheProbe", 0, "Close"},
                                           BusyCase{"CreatingTheDeviceFails", 115200, "new"}),
                         RowName());

// ---- What the refresh writes ---------------------------------------------------------------

TEST_F(ConnectionTest, ModeBytesThatMatchNoModeLeaveTheRadioButtons) {
  FakeModule& module = addModule("HX-TK4D9P", 2000000);
  module.replies[DeviceFunction::GetInputMode] = {2};
  module.replies[DeviceFunction::GetOutputMode] = {3};
  form->rb_in0->setChecked(true);
  form->rb_out1->setChecked(true);

  pick();
  EXPECT_TRUE(form->rb_in0->isChecked());
  EXPECT_FALSE(form->rb_in2->isChecked());
  EXPECT_TRUE(form->rb_out1->isChecked());
  EXPECT_FALSE(form->rb_out0->isChecked() || form->rb_out2->isChecked());

  // 0xFF is 255 read unsigned, not -1: no mode either.
  module.replies[DeviceFunction::GetInputMode] = {0xFF};
  module.replies[DeviceFunction::GetOutputMode] = {0xFF};
  form->Refersh();
  EXPECT_TRUE(form->rb_in0->isChecked());
  EXPECT_TRUE(form->rb_out1->isChecked());
}

TEST_F(ConnectionTest, ModeReadsShareTheBufferAndLaterReadsClearIt) {
  // Replies without payload leave the buffer as it was: the input mode read sees the zeroed
  // buffer, the output mode read sees the input mode's reply, and the mask and limit reads see
  // a cleared buffer.
  FakeModule& module = addModule("HX-TK4D9P", 2000000);
  module.replies[DeviceFunction::GetInputMode] = {1};
  module.replies[DeviceFunction::GetOutputMode] = {};
  module.replies[DeviceFunction::GetInputInvertMask] = {};
  module.replies[DeviceFunction::GetCh1Max] = {};
  module.replies[DeviceFunction::GetCh2Max] = {};
  for (int channel = 1; channel <= 8; ++channel) form->invertCheckBox(channel)->setChecked(true);

  pick();
  EXPECT_TRUE(form->rb_in2->isChecked());
  EXPECT_TRUE(form->rb_out1->isChecked());
  for (int channel = 1; channel <= 8; ++channel) {
    EXPECT_FALSE(form->invertCheckBox(channel)->isChecked()) << channel;
  }
  EXPECT_EQ(form->tb_ch1Max->text(), "0");
  EXPECT_EQ(form->tb_ch2Max->text(), "0");

  // A payload-less input mode reply on a zeroed buffer reads as mode 0.
  module.replies[DeviceFunction::GetInputMode] = {};
  module.replies[DeviceFunction::GetOutputMode] = {};
  form->Refersh();
  EXPECT_TRUE(form->rb_in0->isChecked());
  EXPECT_TRUE(form->rb_out0->isChecked());
}

TEST_F(ConnectionTest, LimitBytesAreSignedAndTheLimitCheckCorrectsNegatives) {
  FakeModule& module = addModule("HX-TK4D9P", 2000000);
  module.replies[DeviceFunction::GetCh1Max] = {0x80};
  module.replies[DeviceFunction::GetCh2Max] = {0x7F};
  QStringList ch1Texts;
  QObject::connect(form->tb_ch1Max, &QLineEdit::textChanged,
                   [&](const QString& t) { ch1Texts << t; });

  pick();

  // Each refresh writes -128; the limit check turns it into 0.
  EXPECT_EQ(ch1Texts.count("-128"), 2) << ch1Texts.join(' ').toStdString();
  EXPECT_EQ(form->tb_ch1Max->text(), "0");
  EXPECT_EQ(form->tb_ch2Max->text(), "127");
}

TEST_F(ConnectionTest, ARefreshEnablesThePollWithoutRestartingIt) {
  addModule("HX-TK4D9P", 2000000);
  pick();
  ASSERT_TRUE(form->timerValueUpdate->isActive());

  // A long, precise interval makes a restart visible in the remaining time.
  constexpr int kLongInterval = 100000;
  constexpr int kElapsed = 40;
  form->timerValueUpdate->setTimerType(Qt::PreciseTimer);
  form->timerValueUpdate->setInterval(kLongInterval);
  QThread::msleep(kElapsed);

  pick();
  form->Refersh();

  EXPECT_TRUE(form->timerValueUpdate->isActive());
  EXPECT_LE(form->timerValueUpdate->remainingTime(), kLongInterval - kElapsed / 2);
}

// ---- Replacing the device object -----------------------------------------------------------

TEST_F(ConnectionTest, PickingAgainReplacesTheDeviceAndProbesFromTheTop) {
  addModule("HX-TK4D9P", 115200);
  pick();
  VZSerialDevice* first = form->m_selectedDevice;
  ASSERT_NE(first, nullptr);
  const int64_t liveAfterFirst = VZObject::LiveObjects();
  const size_t mark = lib().log.size();

  pick();

  const Log again = lib().logSince(mark);
  ASSERT_GE(again.size(), 5u);
  EXPECT_EQ(Log(again.begin(), again.begin() + 5),
            (Log{"Close", "delete", "new", "SetTimeout(500)", connectEntry(kPath, 2000000)}));
  EXPECT_EQ(form->labelBaud->text(), "115200");
  EXPECT_EQ(message(), "Success.");
  EXPECT_EQ(lib().liveDevices, 1);
  EXPECT_EQ(VZObject::LiveObjects(), liveAfterFirst);
}

TEST_F(ConnectionTest, AFailedConnectionIsReplacedByTheNextPick) {
  pick();  // nothing there
  lib().modules[kPath].baud = 9600;
  const size_t mark = lib().log.size();

  pick();

  const Log again = lib().logSince(mark);
  ASSERT_GE(again.size(), 3u);
  // The failed object is already closed; closing it again does nothing.
  EXPECT_EQ(Log(again.begin(), again.begin() + 3), (Log{"Close", "delete", "new"}));
  EXPECT_EQ(form->labelBaud->text(), "9600");
  EXPECT_EQ(message(), "Success.");
}

// A failure while the old object is closed, the new one created or its time-out set ends the
// handler with the failure on the message line. The old object is deleted in every case, and
// the window never holds a deleted object.
struct ReplaceFailure {
  const char* name;
  std::string failingCall;
  bool deviceAfterwards;
};
[[maybe_unused]] void PrintTo(const ReplaceFailure& c, std::ostream* os) { *os << c.name; }

class ReplacingTheDeviceFails : public ConnectionTest,
                                public ::testing::WithParamInterface<ReplaceFailure> {};

TEST_P(ReplacingTheDeviceFails, ShowsTheFailureAndConnectsNothing) {
  const ReplaceFailure& c = GetParam();
  addModule("HX-TK4D9P", 2000000);
  pick();
  form->labelBaud->setTextFitted("old rate");
  const size_t mark = lib().log.size();
  lib().fail(c.failingCall, FailRule::kEvery, "scripted failure");

  pick();

  const Log again = lib().logSince(mark);
  EXPECT_EQ(std::count(again.begin(), again.end(), "delete"), 1);
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const std::string& e) { return e.rfind("Connect(", 0) == 0; }),
            0);
  EXPECT_EQ(message(), "scripted failure");
  EXPECT_EQ(form->labelBaud->text(), "old rate");
  EXPECT_EQ(form->m_selectedDevice != nullptr, c.deviceAfterwards);
  EXPECT_EQ(lib().liveDevices, c.deviceAfterwards ? 1 : 0);

  // The poll keeps running; without a device object a tick returns at once and shows nothing.
  if (!c.deviceAfterwards) {
    EXPECT_TRUE(form->timerValueUpdate->isActive());
    const size_t calls = lib().log.size();
    form->labelStatus->setTextFitted(QStringLiteral("before the tick"));
    form->timerValueUpdate_Tick();
    EXPECT_EQ(lib().log.size(), calls);
    EXPECT_EQ(form->labelStatus->text(), "before the tick");
  }

  // The next pick works again.
  lib().failures.clear();
  pick();
  EXPECT_EQ(message(), "Success.");
}

INSTANTIATE_TEST_SUITE_P(Steps, ReplacingTheDeviceFails,
                         ::testing::Values(ReplaceFailure{"CloseOld", "Close", true},
                                           ReplaceFailure{"Create", "new", false},
                                           ReplaceFailure{"SetTimeout", "SetTimeout(500)", true}),
                         RowName());

// ---- Through the device path list ----------------------------------------------------------

TEST_F(ConnectionTest, AUserPickConnectsToThePickedPath) {
  const std::string other = "/dev/ttyFAKE1";
  lib().modules[other].baud = 460800;
  lib().devicePaths = {kPath, other};  // should a list refill happen meanwhile
  form->cobDevPath->appendEntry(kPathText);
  form->cobDevPath->appendEntry(text(other));
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

  // Pick the second entry from the open list, as a user does.
  form->cobDevPath->showPopup();
  QAbstractItemView* view = form->cobDevPath->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  const QRect entry = view->visualRect(view->model()->index(1, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, entry.center());

  EXPECT_EQ(lib().count(connectEntry(other, 460800)), 1u);
  EXPECT_EQ(lib().count(connectEntry(kPath, 2000000)), 0u);
  EXPECT_EQ(form->labelBaud->text(), "460800");
  EXPECT_EQ(message(), "Success.");
}

// Typing the text of an entry, confirming it with Enter or leaving the field is no pick.
TEST_F(ConnectionTest, TypingAPathConnectsNothing) {
  addModule("HX-TK4D9P", 2000000);
  lib().devicePaths = {kPath};
  form->cobDevPath->appendEntry(kPathText);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QLineEdit* field = form->cobDevPath->lineEdit();
  field->setFocus();

  field->clear();
  QTest::keyClicks(field, kPathText);
  EXPECT_EQ(form->cobDevPath->currentText(), kPathText);
  QTest::keyClick(field, Qt::Key_Return);
  form->txbModel->setFocus();  // the field loses the focus
  QTest::keyClicks(form->txbModel, "x");

  EXPECT_EQ(form->cobDevPath->currentText(), kPathText);
  EXPECT_EQ(lib().count("new"), 0u);
  EXPECT_EQ(form->m_selectedDevice, nullptr);

  // Closing the window with the typed text in place connects nothing either.
  form->close();
  EXPECT_EQ(lib().count("new"), 0u);
}

}  // namespace
