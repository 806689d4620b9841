// What assistive tools (a screen reader, through Qt's accessibility layer) get from the
// window: plain-text descriptions, the message line as a notification raised by every
// message, and each value label labelled by its caption. tests/e2e's
// test_accessibility.py checks the same through AT-SPI, as Orca sees it.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "app/main_form.h"
#include "device/model_profile.h"
#include "tests/app/window_test_support.h"
#include "tests/fakes/fake_window_test.h"

namespace {

class AccessibilityTest : public FakeWindowTest {
 protected:
  static QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
  }
};

// The message line is a notification named by its text (Orca reads a notification out when it
// raises its "showing" event, which every call of the setter does: the offscreen platform has
// no accessibility bridge to carry events, so test_accessibility.py counts them over AT-SPI).
TEST_F(AccessibilityTest, TheMessageLineIsANotificationNamedByItsText) {
  QAccessibleInterface* line = accessible(form->labelErrMsg);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->role(), QAccessible::Notification);

  const QString messages[] = {QStringLiteral("端口被另一个程序占用"), QStringLiteral("Success."),
                              QStringLiteral("Success.")};
  for (const QString& message : messages) {
    form->setErrorMessage(message);
    EXPECT_EQ(line->text(QAccessible::Name), message);
  }

  // A message with advice: the line's first line is its name, the advice after it (plain
  // text) its description, so that nothing is read twice (the tooltip holds the whole message
  // as markup); a message of one line has no description.
  form->setErrorMessage(QStringLiteral("无权打开端口\n把用户加入 dialout 组 <group>\n再登录"));
  EXPECT_EQ(line->text(QAccessible::Name), QStringLiteral("无权打开端口"));
  EXPECT_EQ(line->text(QAccessible::Description),
            QStringLiteral("把用户加入 dialout 组 <group>\n再登录"));
  form->setErrorMessage(QStringLiteral("Success."));
  EXPECT_EQ(line->text(QAccessible::Description), QString());

  // Emptied by the timer, it holds no description either.
  for (int tick = 0; tick < 7; ++tick) form->timerOneSecond_Tick();
  EXPECT_EQ(line->text(QAccessible::Name), QString());
  EXPECT_EQ(line->text(QAccessible::Description), QString());
}

// No control's description carries markup, each entry's included (an entry's tooltip is
// markup), and the device field's path is not read twice.
TEST_F(AccessibilityTest, DescriptionsArePlainText) {
  const QString path = QStringLiteral("/run/user/1000/tk4d9p/tk4d9p-sim-4242");
  lib().devicePaths = {"/dev/ttyUSB0", path.toStdString()};
  lib().deviceNotes = {{"/dev/ttyUSB0", "描述：<b>USB</b> Serial"}};
  form->timerDeviceScan_Tick();
  form->cobDevPath->setEditText(path);
  form->setErrorMessage(QStringLiteral("无权打开端口\n第二行"));

  for (QWidget* widget : form->findChildren<QWidget*>()) {
    QAccessibleInterface* iface = accessible(widget);
    if (iface == nullptr) continue;
    const QString description = iface->text(QAccessible::Description);
    EXPECT_FALSE(description.contains(QStringLiteral("<p")) ||
                 description.contains(QStringLiteral("&lt;")))
        << widget->objectName().toStdString() << ": " << description.toStdString();
  }
  // The field's value is the path; it is in no description as well (its tooltip is shown
  // when asked for, so Qt does not describe the field by it), so it is read once.
  EXPECT_EQ(accessible(form->cobDevPath)->text(QAccessible::Description), QString());
  EXPECT_EQ(accessible(form->cobDevPath->lineEdit())->text(QAccessible::Description), QString());
  EXPECT_EQ(accessible(form->cobDevPath->lineEdit())->text(QAccessible::Value), path);
  // An entry's name is its path; its description is the note alone, so the path is read once.
  EXPECT_EQ(form->cobDevPath->itemData(0, Qt::AccessibleDescriptionRole).toString(),
            QStringLiteral("描述：<b>USB</b> Serial"));
  EXPECT_EQ(form->cobDevPath->itemData(1, Qt::AccessibleDescriptionRole).toString(), QString());
}

// The status and the rate are labelled by their captions, at start and after the program
// writes them; their own names are their texts, so that a screen reader reading the row (the
// caption, then the value) says the caption once.
TEST_F(AccessibilityTest, EachValueIsLabelledByItsCaptionAndNamedByItsText) {
  struct Case {
    AutoSizeLabel* value;
    QLabel* caption;
  };
  const Case cases[] = {{form->labelStatus, form->label14}, {form->labelBaud, form->label16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption->text().toStdString());
    QAccessibleInterface* value = accessible(c.value);
    EXPECT_EQ(value->text(QAccessible::Name), QStringLiteral("未连接"));
    c.value->setTextFitted(QStringLiteral("115200"));
    EXPECT_EQ(value->text(QAccessible::Name), QStringLiteral("115200"));
    EXPECT_EQ(accessible(c.caption)->text(QAccessible::Name), c.caption->text());

    bool labelled = false;
    for (const auto& [other, relation] : value->relations(QAccessible::Label)) {
      if (other->object() == c.caption) labelled = true;
    }
    EXPECT_TRUE(labelled);
  }
}

// The two channel rows show the same texts ("通道1:18"); their names say which row is which,
// before and after a tick writes them.
TEST_F(AccessibilityTest, EachChannelIsNamedAsAnInputOrAnOutput) {
  for (int channel = 1; channel <= kChannelCount; ++channel) {
    SCOPED_TRACE(channel);
    const QString text = QStringLiteral("通道%1").arg(channel);
    EXPECT_EQ(accessible(form->inputChannelLabel(channel))->text(QAccessible::Name),
              QStringLiteral("输入") + text);
    EXPECT_EQ(accessible(form->outputChannelLabel(channel))->text(QAccessible::Name),
              QStringLiteral("输出") + text);
    form->inputChannelLabel(channel)->setTextFitted(text + QStringLiteral(":18"));
    EXPECT_EQ(accessible(form->inputChannelLabel(channel))->text(QAccessible::Name),
              QStringLiteral("输入") + text + QStringLiteral(":18"));
  }
}

}  // namespace
