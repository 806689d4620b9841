// The window on one screen (run once per row of tests/app/CMakeLists.txt, each with its own
// offscreen screen and scaling settings): it never exceeds the screen's free area, frame
// allowance included. Where the character cell's scale fits, the window has exactly that
// scale; where it would not, the whole window shrinks to the largest scale that fits, with
// positions, sizes and fonts in proportion.
//
// TK_EXPECT_SHRUNK=1 says that this row's cell is too large for its screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/main_form.h"
#include "tests/app/window_test_support.h"
#include "tests/fakes/fake_window_test.h"

namespace {

constexpr int kClientWidth = 824;
constexpr int kClientHeight = 528;

class WindowFitsScreen : public FakeWindowTest {};

TEST_F(WindowFitsScreen, NeverLargerThanTheScreenAndShrunkOnlyWhereItMustBe) {
  const bool expectShrunk = qgetenv("TK_EXPECT_SHRUNK") == "1";
  const QScreen* screen = form->screen();
  ASSERT_NE(screen, nullptr);
  const QRect available = screen->availableGeometry();
  const double ratio = screen->devicePixelRatio();
  const QSize cell = measuredCell(QApplication::font());
  const QSize unscaled(designX(kClientWidth, cell), designY(kClientHeight, cell));

  // For the record: the row as the table has it, in the screen's own pixels.
  std::printf("setting %s | screen %.0f x %.0f | window %.0f x %.0f (unscaled %.0f x %.0f)\n",
              qgetenv("TK_ROW").constData(), screen->size().width() * ratio,
              screen->size().height() * ratio, form->width() * ratio, form->height() * ratio,
              unscaled.width() * ratio, unscaled.height() * ratio);

  EXPECT_LE(form->width() + kWindowFrameAllowance.width(), available.width());
  EXPECT_LE(form->height() + kWindowFrameAllowance.height(), available.height());
  EXPECT_TRUE(available.contains(form->geometry())) << "placed off the free area";
  EXPECT_EQ(form->minimumSize(), form->size());
  EXPECT_EQ(form->maximumSize(), form->size());

  if (!expectShrunk) {
    EXPECT_EQ(form->size(), unscaled);
    EXPECT_EQ(form->font(), QApplication::font());
    return;
  }

  const double fit = static_cast<double>(form->width()) / unscaled.width();
  EXPECT_LT(fit, 1.0);
  // The largest scale that fits: one side takes (nearly) the whole free area.
  const double widthUse =
      static_cast<double>(form->width() + kWindowFrameAllowance.width()) / available.width();
  const double heightUse =
      static_cast<double>(form->height() + kWindowFrameAllowance.height()) / available.height();
  EXPECT_GT(std::max(widthUse, heightUse), 0.99);
  // Heights shrink by the same fit as widths.
  EXPECT_NEAR(form->height(), unscaled.height() * fit, 1.5);

  // Positions and sizes keep their proportions: each control where the layout puts it at the
  // window's scale, within rounding.
  struct Place {
    QWidget* control;
    int x, y, w, h;
  };
  const Place places[] = {
      {form->groupBox1, 17, 12, 792, 495},  {form->cobDevPath, 112, 24, 174, 20},
      {form->btnUpdateIM, 702, 73, 75, 23}, {form->groupBox5, 20, 380, 758, 95},
      {form->tb_ch2Max, 102, 50, 46, 21},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.control->objectName().toStdString());
    const double sx = cell.width() * fit / 6.0;
    const double sy = cell.height() * fit / 12.0;
    // Within rounding of the control and of the measured fit.
    EXPECT_NEAR(p.control->x(), p.x * sx, 2.0);
    EXPECT_NEAR(p.control->y(), p.y * sy, 2.0);
    EXPECT_NEAR(p.control->width(), p.w * sx, 2.0);
    EXPECT_NEAR(p.control->height(), p.h * sy, 2.0);
  }
  // Fonts shrink with them: the window's and the telemetry labels' 12 pt.
  EXPECT_NEAR(form->font().pointSizeF(), QApplication::font().pointSizeF() * fit, 0.05);
  EXPECT_NEAR(form->l_gear->font().pointSizeF(), 12 * fit, 0.05);
  EXPECT_EQ(form->labelBaud->font(), form->font());
  // The texts still fit their controls: every label as wide as its text.
  for (AutoSizeLabel* label : form->findChildren<AutoSizeLabel*>()) {
    if (!label->text().isEmpty()) {
      EXPECT_GE(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
    }
  }
}

}  // namespace
