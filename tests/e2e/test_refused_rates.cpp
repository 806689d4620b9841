// The window's probe over a driver that refuses line rates (refusing_line_driver.h), with the
// real device library and tk4d9p-sim as a process of its own: only a port that cannot be
// opened ends the probe early; a rate the driver refuses is that rate's failure.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <set>
#include <string>

#include "app/main_form.h"
#include "tests/e2e/refusing_line_driver.h"
#include "tests/support/sim_process.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"

namespace {

class RefusedRates : public WindowTest {
 protected:
  void TearDown() override {
    refusing::refuseRates({});
    WindowTest::TearDown();
  }
};

TEST_F(RefusedRates, TheProbeGoesOnPastRatesTheDriverRefuses) {
  support::SimProcess sim;
  const std::string path = sim.start({"--no-pace", "--baud", "115200"});
  refusing::refuseRates({2000000, 921600, 460800});
  OwnedWindow form;
  e2e::pickAGoodModule(form, path);
  EXPECT_EQ(form.labelErrMsg->text(), "Success.");
  EXPECT_EQ(form.labelBaud->text(), "115200");
  EXPECT_EQ(form.txbModel->text(), "HX-TK4D9P");
  EXPECT_EQ(refusing::refusedSoFar(), (std::set<uint32_t>{2000000, 921600, 460800}));
}

// Every rate refused: all six are tried, and the line shows the last one's failure.
TEST_F(RefusedRates, EveryRateRefusedShowsTheLastRefusal) {
  support::SimProcess sim;
  const std::string path = sim.start({"--no-pace", "--baud", "115200"});
  refusing::refuseRates({2000000, 921600, 460800, 115200, 9600, 4800});
  OwnedWindow form;
  e2e::pick(form, path);
  EXPECT_EQ(form.labelErrMsg->text().toStdString(),
            path + "（4800 波特）：端口不支持该波特率（输入/输出错误，EIO）");
  EXPECT_EQ(refusing::refusedSoFar().size(), 6u);
  EXPECT_EQ(form.labelBaud->text(), "未连接");
}

}  // namespace
