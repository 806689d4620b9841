// The main window's own behaviour: the message line's ageing, the load event and the timers,
// the device list refill against the test double, and the window's disposal.
#include <QApplication>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "tests/app/window_test_support.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_window_test.h"

namespace {

using Log = std::vector<std::string>;

QStringList entries(const QComboBox* box) {
  QStringList all;
  for (int i = 0; i < box->count(); ++i) all << box->itemText(i);
  return all;
}

// What a tooltip shows: its markup read back as text.
QString shownToolTip(const QString& toolTip) {
  QTextDocument document;
  document.setHtml(toolTip);
  return document.toPlainText().replace(QChar::LineSeparator, u'\n');
}

class MainFormTest : public FakeWindowTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(lib().count("new"), 0u) << "a refill or a message started a connection";
    FakeWindowTest::TearDown();
  }

  QString message() const { return form->labelErrMsg->text(); }
};

// ---- Message line ---------------------------------------------------------------------------

TEST_F(MainFormTest, AMessageStaysForFiveTicksAndGoesOnTheSixth) {
  EXPECT_EQ(message(), "");
  form->setErrorMessage(QStringLiteral("Success."));
  EXPECT_EQ(form->m_errMsgKeep, 5);
  for (int tick = 1; tick <= 5; ++tick) {
    form->timerOneSecond_Tick();
    EXPECT_EQ(message(), "Success.") << "tick " << tick;
  }
  form->timerOneSecond_Tick();
  EXPECT_EQ(message(), "");
  EXPECT_EQ(form->m_errMsgKeep, 0);
  // With the count at 0 every tick keeps the line empty.
  form->timerOneSecond_Tick();
  EXPECT_EQ(message(), "");
  EXPECT_EQ(form->m_errMsgKeep, 0);
}

// A library message may carry its advice after the first line: the line shows the first line
// only (it never wraps), the tooltip all of it, and both go when the message ages out.
TEST_F(MainFormTest, AMessagesAdviceGoesToTheTooltipAndAgesWithIt) {
  const QString advice =
      QStringLiteral("把你的用户加入 dialout 组：sudo usermod -aG dialout $USER");
  form->setErrorMessage(QStringLiteral("/dev/ttyUSB0：无权打开端口\n") + advice);
  EXPECT_EQ(message(), "/dev/ttyUSB0：无权打开端口");
  EXPECT_EQ(shownToolTip(form->labelErrMsg->toolTip()),
            QStringLiteral("/dev/ttyUSB0：无权打开端口\n") + advice);

  form->setErrorMessage(QStringLiteral("Success."));
  EXPECT_EQ(shownToolTip(form->labelErrMsg->toolTip()), "Success.")
      << "an older advice outlived its message";
  for (int tick = 1; tick <= 6; ++tick) form->timerOneSecond_Tick();
  EXPECT_EQ(message(), "");
  EXPECT_EQ(form->labelErrMsg->toolTip(), "");
}

TEST_F(MainFormTest, ANewMessageReplacesTheOldOneAndGetsItsOwnFiveTicks) {
  form->setErrorMessage(QStringLiteral("第一条"));
  form->timerOneSecond_Tick();
  form->timerOneSecond_Tick();
  form->setErrorMessage(QStringLiteral("请连接设备"));
  EXPECT_EQ(message(), "请连接设备");
  for (int tick = 1; tick <= 5; ++tick) {
    form->timerOneSecond_Tick();
    EXPECT_EQ(message(), "请连接设备") << "tick " << tick;
  }
  form->timerOneSecond_Tick();
  EXPECT_EQ(message(), "");
}

TEST_F(MainFormTest, ACountSetToZeroClearsTheLineAtTheNextTick) {
  form->setErrorMessage(QStringLiteral("旧的消息"));
  form->timerOneSecond_Tick();
  form->m_errMsgKeep = 0;  // as a new selection does before it connects
  EXPECT_EQ(message(), "旧的消息");
  form->timerOneSecond_Tick();
  EXPECT_EQ(message(), "");
}

// ---- Construction, load and timers -------------------------------------------------------

TEST_F(MainFormTest, BuiltWithOnlyTheOneSecondTimerRunning) {
  EXPECT_EQ(form->m_selectedDevice, nullptr);
  EXPECT_EQ(form->m_errMsgKeep, 0);
  ASSERT_NE(form->components, nullptr);
  for (QTimer* timer : {form->timerDeviceScan, form->timerValueUpdate, form->timerOneSecond}) {
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->parent(), form->components);
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer) << "a coarse timer may fire 5 % early";
  }
  EXPECT_EQ(form->timerDeviceScan->intervalAsDuration(), std::chrono::milliseconds(2000));
  EXPECT_EQ(form->timerValueUpdate->intervalAsDuration(), std::chrono::milliseconds(500));
  EXPECT_EQ(form->timerOneSecond->intervalAsDuration(), std::chrono::milliseconds(1000));
  EXPECT_TRUE(form->timerOneSecond->isActive());
  EXPECT_FALSE(form->timerDeviceScan->isActive());
  EXPECT_FALSE(form->timerValueUpdate->isActive());
}

TEST_F(MainFormTest, LoadStartsTheDeviceListTimerOnceAndFillsNothingYet) {
  lib().devicePaths = {"/dev/ttyS0", "/dev/ttyUSB0"};
  form->show();
  EXPECT_TRUE(form->timerDeviceScan->isActive());
  EXPECT_FALSE(form->timerValueUpdate->isActive());
  EXPECT_TRUE(form->timerOneSecond->isActive());
  // The first refill comes one interval after the load, not at it.
  EXPECT_EQ(form->cobDevPath->count(), 0);
  EXPECT_EQ(lib().count("GetDeviceList"), 0u);
  EXPECT_EQ(form->cobDevPath->currentText(), "请选择设备");

  // Showing the window again is no second load.
  form->timerDeviceScan->stop();
  form->hide();
  form->show();
  EXPECT_FALSE(form->timerDeviceScan->isActive());
}

TEST_F(MainFormTest, TheTimersTicksReachTheirHandlers) {
  lib().devicePaths = {"/dev/ttyS0"};
  form->setErrorMessage(QStringLiteral("x"));
  // As the timers raise them, without waiting for them.
  QMetaObject::invokeMethod(form->timerDeviceScan, "timeout");
  QMetaObject::invokeMethod(form->timerOneSecond, "timeout");
  EXPECT_EQ(lib().count("GetDeviceList"), 1u);
  EXPECT_EQ(form->m_errMsgKeep, 4);
}

TEST_F(MainFormTest, DisposingTheWindowStopsTheTimersFirstAndLeavesTheDeviceAlone) {
  auto* device = new VZSerialDevice();
  form->m_selectedDevice = device;
  QPointer<QTimer> timer = form->timerOneSecond;
  bool timerGoneBeforeControls = false;
  QObject::connect(form->groupBox1, &QObject::destroyed,
                   [&] { timerGoneBeforeControls = timer.isNull(); });
  const size_t logBefore = lib().log.size();
  form.reset();
  EXPECT_TRUE(timerGoneBeforeControls);
  // Neither closed nor deleted: the last device object lives until the program ends.
  EXPECT_EQ(lib().logSince(logBefore), std::vector<std::string>{});
  EXPECT_EQ(lib().liveDevices, 1);
  delete device;
  lib().log.clear();  // the "new" above was the test's own
  form = std::make_unique<MainForm>();
}

// ---- Device list refill ---------------------------------------------------------------------

TEST_F(MainFormTest, ARefillListsThePathsInTheLibrarysOrderAndReleasesTheList) {
  lib().devicePaths = {"/dev/ttyUSB1", "/dev/ttyS0", "/dev/串口-α", "/dev/ttyS0"};
  QSignalSpy picks(form->cobDevPath, &DevicePathBox::entryPicked);
  form->timerDeviceScan_Tick();
  EXPECT_EQ(entries(form->cobDevPath),
            QStringList({"/dev/ttyUSB1", "/dev/ttyS0", "/dev/串口-α", "/dev/ttyS0"}));
  EXPECT_EQ(form->cobDevPath->currentIndex(), -1);
  EXPECT_EQ(form->cobDevPath->currentText(), "请选择设备");
  EXPECT_EQ(picks.count(), 0);
  // The count is asked again before every step.
  EXPECT_EQ(lib().log,
            (std::vector<std::string>{"GetDeviceList", "Count", "At(0)", "Count", "At(1)", "Count",
                                      "At(2)", "Count", "At(3)", "Count", "RecycleList"}));
  EXPECT_EQ(extraLiveObjects(), 0);
}

// Ports a user can tell apart: the entries stay the bare paths; each entry's tooltip holds the
// whole path and what the library notes about it, shown as plain text even where an
// adapter's own description looks like markup. The refill's device calls stay the same.
TEST_F(MainFormTest, EachEntrysTooltipTellsWhatTheSystemKnowsOfThePort) {
  const std::string sim = "/run/user/1000/tk4d9p/tk4d9p-sim-4242";
  lib().devicePaths = {"/dev/ttyUSB0", sim, "/dev/ttyS0"};
  lib().deviceNotes = {
      {"/dev/ttyUSB0", "描述：<b>USB</b> Serial & co\n制造商：wch.cn\nUSB VID:PID：1a86:7523"},
      {sim, "模拟模块（进程 4242）"}};
  form->timerDeviceScan_Tick();

  EXPECT_EQ(entries(form->cobDevPath),
            QStringList({"/dev/ttyUSB0", QString::fromStdString(sim), "/dev/ttyS0"}));
  auto tip = [&](int i) {
    return shownToolTip(form->cobDevPath->itemData(i, Qt::ToolTipRole).toString());
  };
  EXPECT_EQ(tip(0),
            "/dev/ttyUSB0\n描述：<b>USB</b> Serial & co\n制造商：wch.cn\nUSB VID:PID：1a86:7523");
  EXPECT_EQ(tip(1), QString::fromStdString(sim) + "\n模拟模块（进程 4242）");
  EXPECT_EQ(tip(2), "/dev/ttyS0");
  EXPECT_EQ(lib().log,
            (std::vector<std::string>{"GetDeviceList", "Count", "At(0)", "Count", "At(1)", "Count",
                                      "At(2)", "Count", "RecycleList"}));

  // A port whose note changes (another adapter under the same name) gets the new tooltip.
  lib().deviceNotes["/dev/ttyUSB0"] = "描述：FT232R USB UART";
  form->timerDeviceScan_Tick();
  EXPECT_EQ(tip(0), "/dev/ttyUSB0\n描述：FT232R USB UART");
}

// The tooltip a user gets over the field: asked for over the edit field or the list's button.
// A tooltip hides only after a delay, so one with a text of its own is shown first: what is
// shown after the ask is the field's, or nothing new.
QString toolTipShownOver(QWidget* widget) {
  const QPoint at = widget->mapToGlobal(QPoint(2, 2));
  const QString before = QStringLiteral("(before)");
  QToolTip::showText(at, before, widget);
  QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), at);
  QApplication::sendEvent(widget, &ask);
  return QToolTip::isVisible() && QToolTip::text() != before ? shownToolTip(QToolTip::text())
                                                             : QString();
}

TEST_F(MainFormTest, TheFieldsTooltipIsTheWholePath) {
  const QString path =
      QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  lib().devicePaths = {path.toStdString()};
  form->timerDeviceScan_Tick();
  form->show();
  form->cobDevPath->setEditText(path);
  EXPECT_EQ(toolTipShownOver(form->cobDevPath->lineEdit()), path);
  EXPECT_EQ(toolTipShownOver(form->cobDevPath), path);
  form->cobDevPath->setEditText(QStringLiteral("/dev/tty<i>"));
  EXPECT_EQ(toolTipShownOver(form->cobDevPath->lineEdit()), "/dev/tty<i>");
  // A refill keeps the text, and with it the tooltip.
  form->timerDeviceScan_Tick();
  EXPECT_EQ(toolTipShownOver(form->cobDevPath->lineEdit()), "/dev/tty<i>");
  // An empty field has none.
  form->cobDevPath->setEditText(QString());
  EXPECT_EQ(toolTipShownOver(form->cobDevPath->lineEdit()), QString());
}

TEST_F(MainFormTest, EntriesFollowDevicesComingAndGoing) {
  lib().devicePaths = {"/dev/ttyS0", "/dev/ttyUSB0"};
  form->timerDeviceScan_Tick();
  lib().devicePaths = {"/dev/ttyS0"};  // unplugged
  form->timerDeviceScan_Tick();
  EXPECT_EQ(entries(form->cobDevPath), QStringList({"/dev/ttyS0"}));
  lib().devicePaths = {"/dev/ttyS0", "/dev/ttyACM0"};  // plugged in
  form->timerDeviceScan_Tick();
  EXPECT_EQ(entries(form->cobDevPath), QStringList({"/dev/ttyS0", "/dev/ttyACM0"}));
  lib().devicePaths = {};
  form->timerDeviceScan_Tick();
  EXPECT_EQ(form->cobDevPath->count(), 0);
  EXPECT_EQ(form->cobDevPath->currentText(), "请选择设备");
  EXPECT_EQ(lib().count("RecycleList"), 4u);
}

// The field's text survives every refill, whatever put it there; no refill is a pick.
TEST_F(MainFormTest, TheFieldKeepsItsTextThroughRefills) {
  struct Case {
    const char* name;
    std::function<void(MainForm&)> before;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"initial", [](MainForm&) {}, "请选择设备"},
      {"typed", [](MainForm& f) { f.cobDevPath->lineEdit()->setText("/dev/手工输入"); },
       "/dev/手工输入"},
      {"picked",
       [](MainForm& f) {
         // What a pick leaves: the entry selected and its text in the field.
         const QSignalBlocker quiet(f.cobDevPath);
         f.cobDevPath->setCurrentIndex(1);
       },
       "/dev/ttyUSB0"},
      {"emptied", [](MainForm& f) { f.cobDevPath->lineEdit()->clear(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form = std::make_unique<MainForm>();
    lib().devicePaths = {"/dev/ttyS0", "/dev/ttyUSB0"};
    form->timerDeviceScan_Tick();
    c.before(*form);
    QSignalSpy picks(form->cobDevPath, &DevicePathBox::entryPicked);
    // The first refill finds the same list and leaves it (a picked entry stays current); the
    // others change it, and leave no entry selected.
    int index = form->cobDevPath->currentIndex();
    for (const auto& paths : {std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"},
                              std::vector<std::string>{"/dev/ttyUSB0"}, std::vector<std::string>{},
                              std::vector<std::string>{"/dev/ttyS9"}}) {
      lib().devicePaths = paths;
      form->timerDeviceScan_Tick();
      EXPECT_EQ(form->cobDevPath->currentText(), c.expected);
      EXPECT_EQ(form->cobDevPath->currentIndex(), index);
      index = -1;
    }
    EXPECT_EQ(picks.count(), 0);
  }
}

TEST_F(MainFormTest, AFailingEnumerationLeavesTheEntriesAndIsShown) {
  lib().devicePaths = {"/dev/ttyS0"};
  form->timerDeviceScan_Tick();
  lib().fail("GetDeviceList", FailRule::kEvery, "枚举串口失败");
  form->timerDeviceScan_Tick();
  EXPECT_EQ(entries(form->cobDevPath), QStringList({"/dev/ttyS0"}));
  EXPECT_EQ(form->cobDevPath->currentText(), "请选择设备");
  EXPECT_EQ(message(), "枚举串口失败");
  EXPECT_EQ(lib().exceptionRecycleCalls, 1);
  // The next successful refill goes on as usual.
  lib().failures.clear();
  lib().devicePaths = {"/dev/ttyS1"};
  form->timerDeviceScan_Tick();
  EXPECT_EQ(entries(form->cobDevPath), QStringList({"/dev/ttyS1"}));
}

// A failure inside the list while the entries are taken: the entries taken so far replace
// the old ones, the count was asked before every step, and the failure is shown and released.
TEST_F(MainFormTest, ARefillThatFailsPartwayKeepsTheEntriesTakenSoFar) {
  struct Case {
    const char* name;
    const char* failingCall;
    int64_t occurrence;
    Log calls;  // from GetDeviceList on
  };
  const Case cases[] = {
      {"the second At",
       "At",
       2,
       {"GetDeviceList", "Count", "At(0)", "Count", "At(1)", "RecycleList", "RecycleException"}},
      {"the second Count",
       "Count",
       2,
       {"GetDeviceList", "Count", "At(0)", "Count", "RecycleList", "RecycleException"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lib().devicePaths = {"/dev/ttyOLD"};
    form->timerDeviceScan_Tick();
    lib().log.clear();
    lib().devicePaths = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"};
    lib().fail(c.failingCall, c.occurrence, "list failed");

    form->timerDeviceScan_Tick();
    EXPECT_EQ(entries(form->cobDevPath), QStringList({"/dev/ttyS0"}));
    EXPECT_EQ(form->cobDevPath->currentText(), "请选择设备");
    EXPECT_EQ(message(), "list failed");
    EXPECT_EQ(lib().log, c.calls);
    EXPECT_EQ(extraLiveObjects(), 0);
    lib().failures.clear();
  }
}

TEST_F(MainFormTest, AFailureOfReleasingThatFailureIsShownInstead) {
  lib().fail("GetDeviceList", FailRule::kEvery, "first");
  lib().fail("RecycleException", 1);
  form->timerDeviceScan_Tick();
  EXPECT_EQ(message(), FakeLibrary::kRecycleFailureMessage);
}

}  // namespace
