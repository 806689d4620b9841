// The application's look beyond the layout: a keyboard focus indicator that can be seen on
// every focusable control, and Qt's own texts (the text fields' context menus) in Chinese.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QRawFont>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ios>
#include <memory>
#include <vector>

#include "app/main_form.h"
#include "tests/app/window_test_support.h"
#include "tests/fakes/fake_window_test.h"

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(QRgb pixel) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) +
         0.0722 * channel(qBlue(pixel));
}

double contrast(QRgb a, QRgb b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class ToolLookTest : public FakeWindowTest {
 protected:
  void SetUp() override {
    FakeWindowTest::SetUp();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  // The window as drawn now.
  QImage shot() const { return form->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// The focus indicator is what changes on screen when the keyboard moves the focus to a
// control: at least as many pixels as half the control's outline must change to a colour of
// at least 3:1 against what they showed before (WCAG 2.2's focus appearance).
TEST_F(ToolLookTest, EveryFocusableControlShowsAFocusIndicatorOfAtLeastThreeToOne) {
  std::vector<QWidget*> focusable;
  QWidget* next = form->nextInFocusChain();
  for (int guard = 0; guard < 200 && next != form.get(); ++guard, next = next->nextInFocusChain()) {
    if ((next->focusPolicy() & Qt::TabFocus) != 0 && next->isVisible() && next->isEnabled()) {
      focusable.push_back(next);
    }
  }
  ASSERT_GE(focusable.size(), 20U);

  // Nothing focused: the state each control is compared against.
  form->setFocus(Qt::OtherFocusReason);
  form->setFocusPolicy(Qt::StrongFocus);
  form->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  const QImage before = shot();

  for (QWidget* control : focusable) {
    SCOPED_TRACE(control->objectName().isEmpty()
                     ? control->parentWidget()->objectName().toStdString()
                     : control->objectName().toStdString());
    control->setFocus(Qt::TabFocusReason);
    // What moving the focus with Tab marks on the window (an indicator may show only then).
    form->setAttribute(Qt::WA_KeyboardFocusChange);
    QApplication::processEvents();
    ASSERT_TRUE(control->hasFocus());
    const QImage after = shot();

    // The control and a few pixels around it, where an outline may be drawn.
    const QRect area =
        QRect(control->mapTo(form.get(), QPoint(0, 0)), control->size()).adjusted(-3, -3, 3, 3) &
        before.rect();
    int strong = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (contrast(before.pixel(x, y), after.pixel(x, y)) >= 3.0) ++strong;
      }
    }
    EXPECT_GE(strong, control->width() + control->height())
        << "pixels changed at 3:1 or more when focused: " << strong << " of "
        << area.width() * area.height();
    form->setFocus(Qt::TabFocusReason);
  }
}

// Qt's own texts come from its Chinese translation: a text field's context menu reads
// 撤销 ... 全选, whatever the system's language, and the sans face embedded in the program
// has their glyphs.
TEST_F(ToolLookTest, TextFieldsContextMenusAreChinese) {
#if TK_EMBEDS_CJK_FONTS
  QFile file(QStringLiteral(":/fonts/sans.otf"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QRawFont face(file.readAll(), 12);
  ASSERT_TRUE(face.isValid());
#endif
  for (QLineEdit* field : {form->txbModel, form->tb_ch1Max, form->cobDevPath->lineEdit()}) {
    SCOPED_TRACE(field->objectName().toStdString());
    const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
      if (!action->isSeparator()) texts << action->text();
    }
    ASSERT_FALSE(texts.isEmpty());
    for (const QString& text : texts) {
      EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff;
      })) << text.toStdString();
#if TK_EMBEDS_CJK_FONTS
      for (const char32_t c : text.toStdU32String()) {
        EXPECT_TRUE(c == U'\t' || face.supportsCharacter(c))
            << text.toStdString() << ": no glyph for U+" << std::hex << static_cast<uint32_t>(c);
      }
#endif
    }
  }
}

}  // namespace
