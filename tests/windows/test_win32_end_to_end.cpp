// The Windows program's window and device library against tk4d9p-sim on Linux, through a
// COM port that Wine maps to the simulator's pseudo-terminal. The ctest tests of
// tests/windows/CMakeLists.txt start a fresh simulator for each run of this program and say in
// the environment what is on the line:
//   TK_E2E_PORT   the COM port the simulator is behind, e.g. COM12
//   TK_E2E_BAUD   the only rate the simulator answers at
// and run one group of tests per simulator run (--gtest_filter): FirstRun.* with a fresh
// module, AfterRestart.* with the same stored settings at another rate, Unplugged.* with a
// module that vanishes after a few calls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/port/serial_errors.h"
#include "tests/support/library_text.h"
#include "tests/support/window_test.h"

namespace {

using support::libraryText;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string port() { return env("TK_E2E_PORT"); }
QString qPort() { return QString::fromStdString(port()); }

class OnTheLine : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (port().empty() || env("TK_E2E_BAUD").empty()) {
      GTEST_SKIP() << "run by ctest --preset windows (TK_E2E_PORT, TK_E2E_BAUD)";
    }
  }
};

void pick(MainForm& form, const QString& path) {
  form.cobDevPath->setEditText(path);
  form.cobDevPath_SelectedIndexChanged();
}

// The message Connect raised on a device object of its own, or "" when it connected.
std::string connectFailure(const std::string& path, uint32_t baud) {
  VZSerialDevice device;
  return support::connectFailure(device, path, baud);
}

void expectConnected(const MainForm& form) {
  EXPECT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_EQ(form.labelBaud->text(), QString::fromStdString(env("TK_E2E_BAUD")));
  EXPECT_EQ(form.txbModel->text(), "HX-TK4D9P");
  EXPECT_TRUE(form.groupInput->isEnabled());
  EXPECT_TRUE(form.timerValueUpdate->isActive());
}

using FirstRun = OnTheLine;
using AfterRestart = OnTheLine;
using Unplugged = OnTheLine;

TEST_F(FirstRun, TheMappedPortIsListed) {
  DeviceListRef list(VZSerial::GetDeviceList());
  QStringList shown;
  for (int64_t i = 0; i < list->Count(); ++i)
    shown << QString::fromStdString(libraryText(list->At(i)));
  EXPECT_TRUE(shown.contains(qPort())) << shown.join(' ').toStdString();
}

TEST_F(FirstRun, ProbeConnectsAndLiveValuesMove) {
  OwnedWindow form;
  pick(form, qPort());
  expectConnected(form);

  QStringList seen;
  for (int i = 0; i < 5; ++i) {
    form.timerValueUpdate_Tick();
    EXPECT_NE(form.labelStatus->text(), "NOT SUPPORT");
    EXPECT_TRUE(form.l_ch1in->text().startsWith("通道1:")) << form.l_ch1in->text().toStdString();
    EXPECT_TRUE(form.l_gear->text().startsWith("档位："));
    seen << form.l_ch1in->text() + form.l_ch1out->text() + form.l_batvol->text();
  }
  seen.removeDuplicates();
  EXPECT_GT(seen.size(), 1) << "the simulator's channels sweep, so the labels must move";
}

TEST_F(FirstRun, APortInUseIsRefusedAndTheFirstConnectionGoesOn) {
  OwnedWindow form;
  pick(form, qPort());
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_EQ(connectFailure(port(), 115200),
            vz::serialFailureMessage(vz::SerialFailure::PortInUse,
                                     vz::SerialContext{port(), 115200, {}, {}, nullptr}));
  form.timerValueUpdate_Tick();
  EXPECT_NE(form.labelStatus->text(), "NOT SUPPORT");
}

TEST_F(FirstRun, BadNamesShowAMessageInTheWindow) {
  OwnedWindow form;
  for (const char* name : {"COM99", "NUL", "C:\\windows\\win.ini"}) {
    pick(form, QString::fromUtf8(name));
    EXPECT_NE(form.labelErrMsg->text(), "Success.") << name;
    EXPECT_TRUE(form.labelErrMsg->text().contains(name)) << form.labelErrMsg->text().toStdString();
    EXPECT_EQ(form.labelBaud->text(), "未连接") << name;
  }
  pick(form, qPort());  // and the window still connects afterwards
  expectConnected(form);
}

TEST_F(FirstRun, SaveSettings) {
  OwnedWindow form;
  pick(form, qPort());
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  form.rb_in2->setChecked(true);
  form.rb_out2->setChecked(true);
  for (int ch : {1, 3, 8}) form.invertCheckBox(ch)->setChecked(true);
  form.invertCheckBox(2)->setChecked(false);
  form.tb_ch1Max->setText("77");
  form.tb_ch2Max->setText("12");
  form.btnUpdateIM_Click();
  EXPECT_EQ(form.labelErrMsg->text(), "Success.");
}

TEST_F(AfterRestart, ProbeFindsTheNewRateAndTheSavedSettings) {
  OwnedWindow form;
  pick(form, qPort());
  expectConnected(form);
  EXPECT_TRUE(form.rb_in2->isChecked());
  EXPECT_TRUE(form.rb_out2->isChecked());
  for (int ch = 1; ch <= 8; ++ch) {
    EXPECT_EQ(form.invertCheckBox(ch)->isChecked(), ch == 1 || ch == 3 || ch == 8) << ch;
  }
  EXPECT_EQ(form.tb_ch1Max->text(), "77");
  EXPECT_EQ(form.tb_ch2Max->text(), "12");
  form.timerValueUpdate_Tick();
  EXPECT_NE(form.labelStatus->text(), "NOT SUPPORT");
}

// The simulator closes its side after a few calls, as when the cable is pulled: the device
// library says so at once, the window keeps running, and nothing hangs.
TEST_F(Unplugged, PulledCableIsReportedAsDisconnected) {
  VZSerialDevice device;
  ASSERT_EQ(support::connectFailure(device, port(),
                                    static_cast<uint32_t>(std::stoul(env("TK_E2E_BAUD")))),
            "");
  std::string message;
  for (int i = 0; i < 100 && message.empty(); ++i) {
    VZSerialDeviceBuffer buffer{};
    try {
      device.FunExec(1, 0, &buffer);
    } catch (VZException* e) {
      ExceptionRef guard(e);
      message = support::messageOf(e);
    }
  }
  EXPECT_EQ(message, vz::serialFailureMessage(vz::SerialFailure::Disconnected,
                                              vz::SerialContext{port(), 115200, {}, {}, nullptr}));
}

}  // namespace
