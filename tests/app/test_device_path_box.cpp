// The device path list as a user meets it: what is a pick (an entry chosen from the open list
// or with the arrow keys, also the same one again) and what is not (typing, Enter, leaving the
// field, a refill, the wheel over an unfocused list); and that a refill keeps the field as the
// user left it.
#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>

#include "app/ui/main_form_ui.h"
#include "tests/app/window_test_support.h"

namespace {

const QStringList kPaths = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"};

class DevicePathBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    box = new DevicePathBox(host.get());
    other = new QLineEdit(host.get());
    layout->addWidget(box);
    layout->addWidget(other);
    box->setEditText(QStringLiteral("请选择设备"));
    box->replaceEntries(kPaths);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // The text in the field at each pick, as the connection handler would read it.
    QObject::connect(box, &DevicePathBox::entryPicked,
                     [this](int) { textsAtPick << box->currentText(); });
  }

  void pickFromOpenList(int row) {
    box->showPopup();
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QRect entry = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, entry.center());
  }

  void typeIntoField(const QString& text) {
    box->lineEdit()->setFocus();
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), text);
  }

  std::unique_ptr<QWidget> host;
  DevicePathBox* box = nullptr;
  QLineEdit* other = nullptr;
  QStringList textsAtPick;
};

TEST_F(DevicePathBoxTest, PickingFromTheOpenListIsAPickEachTime) {
  QSignalSpy picks(box, &DevicePathBox::entryPicked);
  pickFromOpenList(1);
  ASSERT_EQ(picks.count(), 1);
  EXPECT_EQ(picks.at(0).at(0).toInt(), 1);
  EXPECT_EQ(textsAtPick, QStringList({"/dev/ttyUSB0"}));

  // The same entry again is a pick again.
  pickFromOpenList(1);
  EXPECT_EQ(picks.count(), 2);
  EXPECT_EQ(textsAtPick, QStringList({"/dev/ttyUSB0", "/dev/ttyUSB0"}));
}

TEST_F(DevicePathBoxTest, TheArrowKeysPickTheNextEntry) {
  QSignalSpy picks(box, &DevicePathBox::entryPicked);
  box->lineEdit()->setFocus();
  QTest::keyClick(box->lineEdit(), Qt::Key_Down);
  QTest::keyClick(box->lineEdit(), Qt::Key_Down);
  EXPECT_EQ(textsAtPick, QStringList({"/dev/ttyS0", "/dev/ttyUSB0"}));
}

TEST_F(DevicePathBoxTest, TypingAnEntrysTextThenEnterOrLeavingIsNoPick) {
  QSignalSpy picks(box, &DevicePathBox::entryPicked);
  typeIntoField(QStringLiteral("/dev/ttyUSB0"));
  QTest::keyClick(box->lineEdit(), Qt::Key_Return);
  QTest::keyClick(box->lineEdit(), Qt::Key_Enter);
  other->setFocus();  // leaving the field ends the editing too
  EXPECT_EQ(picks.count(), 0);
  EXPECT_EQ(box->currentText(), "/dev/ttyUSB0");
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(box->count(), kPaths.size());  // and nothing was added
}

TEST_F(DevicePathBoxTest, TypingIsNotCompletedFromTheEntries) {
  typeIntoField(QStringLiteral("/dev/ttyU"));
  EXPECT_EQ(box->currentText(), "/dev/ttyU");
  EXPECT_FALSE(box->lineEdit()->hasSelectedText());
}

TEST_F(DevicePathBoxTest, TheWheelPicksOnlyInAFocusedList) {
  QSignalSpy picks(box, &DevicePathBox::entryPicked);
  other->setFocus();
  auto turnWheel = [&] {
    const QPointF at = QPointF(box->rect().center());
    QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
  };
  turnWheel();
  EXPECT_EQ(picks.count(), 0);
  EXPECT_EQ(box->currentText(), "请选择设备");

  box->lineEdit()->setFocus();
  turnWheel();
  EXPECT_EQ(picks.count(), 1);
}

TEST_F(DevicePathBoxTest, ARefillKeepsTextCursorAndSelectionAndIsNoPick) {
  QSignalSpy picks(box, &DevicePathBox::entryPicked);
  QSignalSpy indexChanges(box, &QComboBox::currentIndexChanged);
  typeIntoField(QStringLiteral("/dev/ttyAB"));
  box->lineEdit()->setCursorPosition(5);

  box->replaceEntries({"/dev/ttyS1"});
  EXPECT_EQ(box->currentText(), "/dev/ttyAB");
  EXPECT_EQ(box->lineEdit()->cursorPosition(), 5);

  box->lineEdit()->setSelection(9, -4);  // selected backwards, cursor at 5
  box->replaceEntries({});
  box->replaceEntries({"/dev/ttyS2", "/dev/ttyS3"});
  EXPECT_EQ(box->currentText(), "/dev/ttyAB");
  EXPECT_EQ(box->lineEdit()->selectedText(), "ttyA");
  EXPECT_EQ(box->lineEdit()->cursorPosition(), 5);
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(picks.count(), 0);
  EXPECT_EQ(indexChanges.count(), 0);
}

// After a pick an unchanged refill touches nothing (the picked entry stays the current one, and
// no entry is removed or added: each would be an event that a screen reader reads out on the
// focused field); a changed one keeps the picked text and selects nothing.
TEST_F(DevicePathBoxTest, AfterAPickARefillKeepsThePickedTextAndRebuildsOnlyAChangedList) {
  pickFromOpenList(2);
  QSignalSpy removed(box->model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(box->model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy edited(box->lineEdit(), &QLineEdit::textChanged);
  box->replaceEntries(kPaths);
  EXPECT_EQ(box->currentText(), "/dev/ttyACM0");
  EXPECT_EQ(box->currentIndex(), 2);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_EQ(edited.count(), 0);

  QSignalSpy picks(box, &DevicePathBox::entryPicked);
  pickFromOpenList(2);
  EXPECT_EQ(picks.count(), 1) << "picking the current entry again is a pick";

  box->replaceEntries(kPaths.mid(1));
  EXPECT_EQ(box->currentText(), "/dev/ttyACM0");
  EXPECT_EQ(box->currentIndex(), -1);
  box->clearEntries();
  EXPECT_EQ(box->currentText(), "/dev/ttyACM0");
  EXPECT_EQ(box->count(), 0);
}

TEST_F(DevicePathBoxTest, AppendingToAnEmptyListSelectsNothing) {
  box->clearEntries();
  box->appendEntry(QStringLiteral("/dev/ttyS7"));
  box->appendEntry(QStringLiteral("/dev/ttyS8"));
  EXPECT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(box->currentText(), "请选择设备");
}

// The list refills every 2 s; an unchanged refill must not move the entry the user is about to
// pick in the open list.
TEST_F(DevicePathBoxTest, AnUnchangedRefillLeavesTheOpenListAlone) {
  box->showPopup();
  QAbstractItemView* view = box->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  view->setCurrentIndex(view->model()->index(2, 0));
  box->replaceEntries(kPaths);
  EXPECT_EQ(view->currentIndex().row(), 2);
  QSignalSpy picks(box, &DevicePathBox::entryPicked);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_EQ(picks.count(), 1);
  EXPECT_EQ(textsAtPick, QStringList({"/dev/ttyACM0"}));
}

}  // namespace

namespace {

TEST_F(DevicePathBoxTest, TheOpenListShowsLongPathsWhole) {
  const QString longPath =
      QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00");
  box->replaceEntries({kPaths.front(), longPath});
  box->showPopup();
  QAbstractItemView* view = box->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  const QRect entry = view->visualRect(view->model()->index(1, 0));
  EXPECT_GE(view->viewport()->width(), view->fontMetrics().horizontalAdvance(longPath));
  EXPECT_GE(entry.width(), view->fontMetrics().horizontalAdvance(longPath));
  EXPECT_GT(view->window()->width(), box->width());
}

}  // namespace
