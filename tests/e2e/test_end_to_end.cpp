// The real window, the real device library and tk4d9p-sim over a pseudo-terminal, driven
// headless by calling the handlers the timers and the device list would call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <ostream>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "device/device_buffer.h"
#include "tests/support/sim_process.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"

using e2e::pick;
using e2e::pickAGoodModule;
using support::SimProcess;

namespace {

// One row of the rate table; the same number is given to the simulator as its rate and expected
// back in labelBaud.
struct RateCase {
  uint32_t baud;
  // Put after the --baud pair on the simulator's command line; empty in both rows below.
  std::vector<std::string> extraArgs;
};
// Without this, gtest prints a case as its raw bytes, padding included (valgrind reports the
// read of those uninitialised bytes).
[[maybe_unused]] void PrintTo(const RateCase& c, std::ostream* os) { *os << c.baud << " baud"; }

// WithParamInterface is what gives TEST_P its GetParam().
class ConnectAtRate : public WindowTest, public ::testing::WithParamInterface<RateCase> {};
// Separate from ConnectAtRate because GetParam() has no value inside a plain TEST_F.
class EndToEnd : public WindowTest {};

// Runs without --no-pace, unlike the other tests here, so the replies take their time on the wire
// at the rate under test.
TEST_P(ConnectAtRate, ShowsRateModelPanelsAndSuccess) {
  SimProcess sim;
  std::vector<std::string> args{"--baud", std::to_string(GetParam().baud)};
  args.insert(args.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
  const std::string path = sim.start(args);

  OwnedWindow form;
  pickAGoodModule(form, path);

  EXPECT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_EQ(form.labelBaud->text(), QString::number(GetParam().baud));
  EXPECT_EQ(form.txbModel->text(), "HX-TK4D9P");
  EXPECT_TRUE(form.groupInput->isEnabled());
  EXPECT_TRUE(form.groupOutput->isEnabled());
  EXPECT_TRUE(form.tb_ch1Max->isEnabled());
  EXPECT_TRUE(form.timerValueUpdate->isActive());
  // The simulator starts with its default settings: one radio button of each box checked,
  // both limits loaded as numbers.
  EXPECT_TRUE(form.rb_in0->isChecked() || form.rb_in2->isChecked());
  EXPECT_TRUE(form.rb_out0->isChecked() || form.rb_out1->isChecked() || form.rb_out2->isChecked());
  EXPECT_FALSE(form.tb_ch1Max->text().isEmpty());
  EXPECT_FALSE(form.tb_ch2Max->text().isEmpty());
}

// The lambda gives each row a readable name, such as
// Rates/ConnectAtRate.ShowsRateModelPanelsAndSuccess/baud4800. The names have to be unique, so two
// rows with the same rate would need more than the rate in them. 4800 is the last rate the probe
// tries, so that row passes only after the attempts before it have failed.
INSTANTIATE_TEST_SUITE_P(Rates, ConnectAtRate,
                         ::testing::Values(RateCase{115200, {}}, RateCase{4800, {}}),
                         [](const auto& row) { return "baud" + std::to_string(row.param.baud); });

// The connection succeeds for these models too; it is the model id that decides which controls are
// enabled.
TEST_F(EndToEnd, OtherModelsDisableWhatTheyLack) {
  SimProcess sim;
  OwnedWindow form;
  pickAGoodModule(form, sim.start({"--no-pace", "--model", "HX-TN7D9P"}));
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_EQ(form.txbModel->text(), "HX-TN7D9P");
  EXPECT_FALSE(form.groupInput->isEnabled());
  EXPECT_FALSE(form.groupOutput->isEnabled());
  EXPECT_FALSE(form.tb_ch1Max->isEnabled());

  // The first simulator keeps running, and the same window moves over to the second one, so this
  // also covers replacing a live connection.
  SimProcess other;
  pickAGoodModule(form, other.start({"--no-pace", "--model", "XY-1"}));
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_EQ(form.txbModel->text(), "XY-1");
  EXPECT_FALSE(form.groupInput->isEnabled());
}

TEST_F(EndToEnd, NoModuleOnThePathShowsTheLastFailure) {
  SimProcess sim;
  OwnedWindow form;
  // The simulator answers at 300 baud only: every rate of the probe fails.
  const std::string port = sim.start({"--no-pace", "--baud", "300"});
  pick(form, port);
  // The last attempt's message on the line; its figures, the rates tried and the likely
  // causes in its tooltip.
  EXPECT_EQ(form.labelErrMsg->text().toStdString(),
            port + "（4800 波特）：模块没有应答（波特率不对，或模块未接好、未通电）");
  const QString tip = form.labelErrMsg->toolTip();
  EXPECT_TRUE(tip.contains("等了 2 x 105 ms")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("试过 2000000、921600、460800、115200、9600、4800"))
      << tip.toStdString();
  EXPECT_TRUE(tip.contains("可能的原因")) << tip.toStdString();
  EXPECT_EQ(form.labelBaud->text(), "未连接");
}

TEST_F(EndToEnd, LiveValuesFollowTheModule) {
  SimProcess sim;
  OwnedWindow form;
  // Status word 3 makes each tick read the error code as well, which is how the -5 gets into the
  // status label.
  pickAGoodModule(form, sim.start({"--no-pace", "--status", "3", "--error-code", "-5"}));
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");

  QStringList seen;
  for (int i = 0; i < 5; ++i) {
    form.timerValueUpdate_Tick();
    EXPECT_EQ(form.labelStatus->text(), "IT ERROR(-5) ");
    EXPECT_TRUE(form.l_ch1in->text().startsWith("通道1:"));
    EXPECT_TRUE(form.l_gear->text().startsWith("档位："));
    EXPECT_TRUE(form.l_tempb->text().startsWith("TEMPB："));
    // The three labels are joined into one sample, so a change in any one of them makes the sample
    // a new one.
    seen << form.l_ch1in->text() + form.l_ch1out->text() + form.l_batvol->text();
  }
  // Five equal samples would shrink to one entry and fail the check; two different ones among the
  // five are enough.
  seen.removeDuplicates();
  EXPECT_GT(seen.size(), 1) << "the simulator's channels sweep, so the labels must move";
}

TEST_F(EndToEnd, UnpluggedCableLeavesTheWindowRunningAndReconnects) {
  SimProcess sim;
  OwnedWindow form;
  const std::string path =
      sim.start({"--no-pace", "--vanish-after", "40", "--replug-after", "300"});
  pickAGoodModule(form, path);
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");

  bool sawNotSupport = false;
  // The tick at which the port goes away is not fixed: the ticks before it show live values, and
  // the loop stops at the first one that reports the failure, or after ten.
  for (int i = 0; i < 10 && !sawNotSupport; ++i) {
    form.timerValueUpdate_Tick();
    sawNotSupport = form.labelStatus->text() == "NOT SUPPORT";
  }
  EXPECT_TRUE(sawNotSupport);
  form.timerValueUpdate_Tick();  // a closed device keeps failing, and nothing hangs
  EXPECT_EQ(form.labelStatus->text(), "NOT SUPPORT");

  // The port comes back under the same name; picking it again reconnects.
  bool reconnected = false;
  // Each attempt waits 100 ms first, so the port gets at least 2 s to come back over the 20
  // attempts, on top of the time the probes take. The loop ends at the first success.
  for (int attempt = 0; attempt < 20 && !reconnected; ++attempt) {
    usleep(100 * 1000);
    pick(form, path);
    reconnected = form.labelErrMsg->text() == "Success.";
  }
  EXPECT_TRUE(reconnected) << form.labelErrMsg->text().toStdString();
}

TEST_F(EndToEnd, SavedSettingsSurviveARestartOfTheModule) {
  QTemporaryDir dir;
  // The file is the only thing the two simulators share, so whatever the second one reports beyond
  // its defaults was stored by the first.
  const std::string eeprom = dir.filePath("module.eeprom").toStdString();
  OwnedWindow form;
  {
    SimProcess sim;
    pickAGoodModule(form, sim.start({"--no-pace", "--eeprom", eeprom}));
    ASSERT_EQ(form.labelErrMsg->text(), "Success.");
    form.rb_in2->setChecked(true);
    form.rb_out2->setChecked(true);
    // Channels 4 to 7 are left as loaded. The final loop expects them unchecked, so it relies on
    // the simulator starting with them off.
    for (int ch : {1, 3, 8}) form.invertCheckBox(ch)->setChecked(true);
    form.invertCheckBox(2)->setChecked(false);
    form.tb_ch1Max->setText("77");
    // The blanks are deliberate: the limit has to be accepted with them and come back from the
    // module as "12".
    form.tb_ch2Max->setText(" 12 ");
    form.btnUpdateIM_Click();
    ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  }  // the simulator stops here

  // A new window, so that the values checked below cannot be left over in the controls that were
  // set above.
  OwnedWindow fresh;
  SimProcess sim;
  pickAGoodModule(fresh, sim.start({"--no-pace", "--eeprom", eeprom}));
  ASSERT_EQ(fresh.labelErrMsg->text(), "Success.");
  EXPECT_TRUE(fresh.rb_in2->isChecked());
  EXPECT_TRUE(fresh.rb_out2->isChecked());
  for (int ch = 1; ch <= 8; ++ch)
    EXPECT_EQ(fresh.invertCheckBox(ch)->isChecked(), ch == 1 || ch == 3 || ch == 8) << ch;
  EXPECT_EQ(fresh.tb_ch1Max->text(), "77");
  EXPECT_EQ(fresh.tb_ch2Max->text(), "12");
}

// Differs from the restart above in that the module is killed: the settings have to be in the file
// by the time the click reports success, not written when the simulator shuts down.
TEST_F(EndToEnd, SavedSettingsSurviveAKilledModule) {
  QTemporaryDir dir;
  const std::string eeprom = dir.filePath("module.eeprom").toStdString();
  OwnedWindow form;
  SimProcess sim;
  pickAGoodModule(form, sim.start({"--no-pace", "--eeprom", eeprom}));
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  form.rb_out1->setChecked(true);
  form.tb_ch1Max->setText("33");
  form.btnUpdateIM_Click();
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  sim.kill();

  // The path is taken from start() again, since the new process may be given another
  // pseudo-terminal.
  pickAGoodModule(form, sim.start({"--no-pace", "--eeprom", eeprom}));
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_TRUE(form.rb_out1->isChecked());
  EXPECT_EQ(form.tb_ch1Max->text(), "33");
}

// A save that the module could not store is its answer, named at once, and not taken for a
// time-out; the stored settings stay as they were, and a save that can store succeeds.
TEST_F(EndToEnd, ASaveThatCannotBeStoredSaysSo) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("eeprom");
  ASSERT_TRUE(QDir().mkdir(folder));
  const std::string eeprom = (folder + "/module.eeprom").toStdString();
  OwnedWindow form;
  SimProcess sim;
  const std::string port = sim.start({"--no-pace", "--eeprom", eeprom});
  pickAGoodModule(form, port);
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  ASSERT_TRUE(QDir(folder).removeRecursively());  // nowhere left to store

  form.tb_ch1Max->setText("44");
  form.btnUpdateIM_Click();
  EXPECT_EQ(form.labelErrMsg->text().toStdString(), port + "：模块未能保存设置");
  EXPECT_TRUE(form.labelErrMsg->toolTip().contains("模块重新启动后会恢复原来的设置"))
      << form.labelErrMsg->toolTip().toStdString();
  // The protocol's function code is in the tooltip only.
  EXPECT_TRUE(form.labelErrMsg->toolTip().contains("协议功能代码 25"))
      << form.labelErrMsg->toolTip().toStdString();

  ASSERT_TRUE(QDir().mkdir(folder));
  form.btnUpdateIM_Click();
  EXPECT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(eeprom)));
}

TEST_F(EndToEnd, ResetReloadsTheStoredSettings) {
  SimProcess sim;
  OwnedWindow form;
  pickAGoodModule(form, sim.start({"--no-pace"}));
  ASSERT_EQ(form.labelErrMsg->text(), "Success.");
  // Read before the working set is changed, as the values the reset has to bring back.
  const QString storedLimit = form.tb_ch1Max->text();
  const bool storedInvert1 = form.cb_invert_chin1->isChecked();

  // Change the module's working set without storing it, through the window's own device.
  VZSerialDeviceBuffer buffer{};
  // Chosen to differ from the stored limit, 6 if that is "5" and 5 otherwise; the mask below
  // likewise flips bit 0, which is channel 1. With equal values the reset would have nothing to
  // undo.
  const int32_t otherLimit = storedLimit == "5" ? 6 : 5;
  form.m_selectedDevice->FunExec(DeviceFunction::SetCh1Max, otherLimit, &buffer);
  form.m_selectedDevice->FunExec(DeviceFunction::SetInputInvertMask, storedInvert1 ? 0 : 1,
                                 &buffer);
  // Reads the settings back from the module. The check after it proves that the change got there;
  // without it the test could pass with a reset that does nothing.
  form.Refersh();
  ASSERT_EQ(form.tb_ch1Max->text(), QString::number(otherLimit));

  form.btnReset_Click();
  EXPECT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_EQ(form.tb_ch1Max->text(), storedLimit);
  EXPECT_EQ(form.cb_invert_chin1->isChecked(), storedInvert1);
}

}  // namespace
