// Random user input on the connected window: thousands of clicks, double clicks, key presses,
// typed and pasted texts, sent through the widgets (as the toolkit delivers them) to random
// controls at random places. Nothing may crash, and the two limit fields must hold an empty
// text or a whole number from 0 to 127 after every single event.
//
// The seed is printed; TK_RANDOM_INPUT_SEED=<n> repeats a run.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/main_form.h"
#include "device/commands.h"
#include "operations/whole_number.h"
#include "tests/fakes/fake_device.h"
#include "tests/support/window_test.h"

namespace {

constexpr int kEvents = 4000;
constexpr int kEventsPerReconnect = 500;
constexpr int32_t kLimitMin = 0;
constexpr int32_t kLimitMax = 127;

// Empty, or a whole number from 0 to 127 by the fields' own parsing rule.
::testing::AssertionResult holdsLimit(const QLineEdit& field) {
  const QString text = field.text();
  if (text.isEmpty()) return ::testing::AssertionSuccess();
  try {
    const int32_t value = parseWholeNumber(text);
    if (value >= kLimitMin && value <= kLimitMax) return ::testing::AssertionSuccess();
  } catch (const std::exception&) {
  }
  return ::testing::AssertionFailure()
         << field.objectName().toStdString() << " holds \"" << text.toStdString() << "\"";
}

// Texts a user may type or paste: numbers in and out of range, signs, white space of every
// kind the parser knows and some it does not, letters, full-width digits, control
// characters, and a long run of digits.
const std::vector<QString>& sampleTexts() {
  static const std::vector<QString> texts = {
      u"0"_qs,
      u"7"_qs,
      u"42"_qs,
      u"127"_qs,
      u"128"_qs,
      u"200"_qs,
      u"-5"_qs,
      u"-0"_qs,
      u"+12"_qs,
      u" 12 "_qs,
      u"\t9\n"_qs,
      u"\r\v\f3"_qs,
      u"-"_qs,
      u"+"_qs,
      u"+-1"_qs,
      u"1 2"_qs,
      u"abc"_qs,
      u"0x7F"_qs,
      u"１２"_qs,
      u"\u00A012"_qs,
      u"−5"_qs,
      u"99999999999"_qs,
      u"2147483648"_qs,
      u"-2147483649"_qs,
      u"00000000000000000000001"_qs,
      u"\u0000"_qs,
      u"😀"_qs,
      u"/dev/ttyFAKE0"_qs,
      u"HX-TK4D9P"_qs,
      QString(300, u'9'),
  };
  return texts;
}

// Keys that edit, move, pick and submit. Not the context-menu key: a context menu runs an
// event loop of its own until it is closed.
constexpr std::array<Qt::Key, 24> kKeys = {
    Qt::Key_0,         Qt::Key_1,      Qt::Key_2,     Qt::Key_5,        Qt::Key_7,
    Qt::Key_9,         Qt::Key_Minus,  Qt::Key_Plus,  Qt::Key_Space,    Qt::Key_A,
    Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Left,  Qt::Key_Right,    Qt::Key_Home,
    Qt::Key_End,       Qt::Key_Up,     Qt::Key_Down,  Qt::Key_PageDown, Qt::Key_Tab,
    Qt::Key_Backtab,   Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape};

// Types `text` into `widget` one character at a time, as a keyboard (or an input method, for
// characters no key has) delivers it: a key press carrying the character, then the release.
void typeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool onKey =
        (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
    const auto key = onKey ? Qt::Key(QChar(u).toUpper().unicode()) : Qt::Key_unknown;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(widget, &release);
  }
}

class RandomInputTest : public WindowTest {
 protected:
  static constexpr const char* kModulePath = "/dev/ttyFAKE0";
  static constexpr const char* kOtherModelPath = "/dev/ttyFAKE1";
  static constexpr const char* kNothingPath = "/dev/ttyFAKE2";

  void SetUp() override {
    lib().reset();
    FakeModule& module = lib().modules[kModulePath];
    module.model = "HX-TK4D9P";
    module.baud = 115200;
    module.replies[DeviceFunction::GetCh1Max] = {100};
    module.replies[DeviceFunction::GetCh2Max] = {0x80};  // -128: loads as "0"
    module.replies[DeviceFunction::GetInputChannels] = {1, 2, 3, 4, 5, 6, 7, 8};
    FakeModule& other = lib().modules[kOtherModelPath];
    other.model = "HX-TN7D9P";
    other.baud = 9600;
    lib().devicePaths = {kModulePath, kOtherModelPath, kNothingPath};
    WindowTest::SetUp();
  }

  void TearDown() override {
    WindowTest::TearDown();
    lib().reset();
  }

  static FakeLibrary& lib() { return FakeLibrary::instance(); }
};

// The offscreen platform cannot grab the keyboard or raise a window for the device path
// list's popup and says so each time it opens; those notes are dropped, the rest is shown.
QtMessageHandler g_previousHandler = nullptr;
void dropOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(u"This plugin does not support"_qs)) return;
  if (g_previousHandler != nullptr) g_previousHandler(type, context, text);
}

TEST_F(RandomInputTest, ThousandsOfRandomEventsKeepTheLimitFieldsValid) {
  g_previousHandler = qInstallMessageHandler(dropOffscreenNotes);
  unsigned seed = std::random_device{}();
  if (const char* fixed = std::getenv("TK_RANDOM_INPUT_SEED")) {
    seed = static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
  }
  std::printf("random input seed %u (TK_RANDOM_INPUT_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 rng(seed);
  const auto below = [&rng](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };

  {
    OwnedWindow form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // Connect as a user would: the list holds the paths, and an arrow key picks the first.
    form.cobDevPath->replaceEntries({QString::fromLatin1(kModulePath),
                                     QString::fromLatin1(kOtherModelPath),
                                     QString::fromLatin1(kNothingPath)});
    form.cobDevPath->setFocus();
    QTest::keyClick(form.cobDevPath, Qt::Key_Down);
    ASSERT_EQ(form.labelErrMsg->text().toStdString(), "Success.");
    ASSERT_EQ(form.txbModel->text().toStdString(), "HX-TK4D9P");
    ASSERT_TRUE(holdsLimit(*form.tb_ch2Max));

    QClipboard* clipboard = QApplication::clipboard();
    const std::vector<QString>& texts = sampleTexts();
    int clicks = 0;
    int keys = 0;
    int typed = 0;
    int pasted = 0;
    int limitChanges = 0;
    QString lastLimits = form.tb_ch1Max->text() + u'|' + form.tb_ch2Max->text();
    for (int event = 0; event < kEvents; ++event) {
      // A pick of the other model disables the limit fields, and random input rarely finds
      // its way back to the full model: connect to it again now and then, as a user would.
      if (event % kEventsPerReconnect == 0 && form.txbModel->text() != u"HX-TK4D9P"_qs) {
        form.cobDevPath->setEditText(QString::fromLatin1(kModulePath));
        form.cobDevPath_SelectedIndexChanged();
      }
      // Any control of the window, the device path list's popup among them when it is open;
      // the limit fields and the buttons more often, as they are where input matters.
      QList<QWidget*> widgets = form.findChildren<QWidget*>();
      widgets << form.tb_ch1Max << form.tb_ch2Max << form.tb_ch1Max << form.tb_ch2Max
              << form.btnUpdateIM << form.btnReset << form.cobDevPath;
      QWidget* target = widgets[static_cast<qsizetype>(below(static_cast<size_t>(widgets.size())))];
      if (!target->isVisible() || target->width() <= 0 || target->height() <= 0) continue;
      const QPoint at(static_cast<int>(below(static_cast<size_t>(target->width()))),
                      static_cast<int>(below(static_cast<size_t>(target->height()))));
      QWidget* focused =
          QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : target;
      const Qt::KeyboardModifiers modifiers =
          below(8) == 0 ? Qt::KeyboardModifiers(Qt::ShiftModifier) : Qt::NoModifier;

      switch (below(6)) {
        case 0:
        case 1:
          QTest::mouseClick(target, Qt::LeftButton, modifiers, at);
          ++clicks;
          break;
        case 2:
          QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, at);
          ++clicks;
          break;
        case 3:
          QTest::keyClick(focused, kKeys[below(kKeys.size())], modifiers);
          ++keys;
          break;
        case 4:
          typeText(focused, texts[below(texts.size())]);
          ++typed;
          break;
        case 5: {
          // Select all and paste over it, or paste at the cursor.
          clipboard->setText(texts[below(texts.size())]);
          if (below(2) == 0) QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
          QTest::keyClick(focused, Qt::Key_V, Qt::ControlModifier);
          ++pasted;
          break;
        }
      }
      // Let the window's timers tick and the list's popup open or close, as the event loop
      // would between two user actions.
      QCoreApplication::processEvents();

      ASSERT_TRUE(holdsLimit(*form.tb_ch1Max)) << "after event " << event << ", seed " << seed;
      ASSERT_TRUE(holdsLimit(*form.tb_ch2Max)) << "after event " << event << ", seed " << seed;
      const QString limits = form.tb_ch1Max->text() + u'|' + form.tb_ch2Max->text();
      if (limits != lastLimits) ++limitChanges;
      lastLimits = limits;
    }
    std::printf(
        "random input: %d clicks, %d keys, %d typed texts, %d pastes; the limit fields changed "
        "%d times; %zu device calls\n",
        clicks, keys, typed, pasted, limitChanges, lib().log.size());
    EXPECT_GT(clicks + keys + typed + pasted, kEvents / 2);
    EXPECT_GT(limitChanges, 0) << "the input never reached the limit fields";

    // Whatever happened, only device objects outlive the handlers: every string, list and
    // failure they were handed has been released.
    EXPECT_EQ(extraLiveObjects(form), 0);
  }
  qInstallMessageHandler(g_previousHandler);
}

}  // namespace
