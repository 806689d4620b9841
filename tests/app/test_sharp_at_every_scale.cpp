// The window drawn at one device pixel ratio (run once per row of tests/app/CMakeLists.txt,
// each with an offscreen screen of that ratio): in its picture every group box shows all four
// frame lines, and every radio button's and check box's indicator is drawn whole, none cut at
// the top or bottom of its control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/main_form.h"
#include "tests/app/window_test_support.h"
#include "tests/fakes/fake_window_test.h"

namespace {

// The frame lines' colour (the group boxes' style) and the window's background.
const QColor kFrameLine(150, 150, 150);
const QColor kWindowBackground(65, 65, 65);

// A control's rectangle in the picture's device pixels.
QRect devicePixels(const QWidget* control, const QWidget* window, qreal ratio) {
  const QPoint at = control->mapTo(window, QPoint(0, 0));
  const int left = static_cast<int>(std::lround(at.x() * ratio));
  const int top = static_cast<int>(std::lround(at.y() * ratio));
  const int right = static_cast<int>(std::lround((at.x() + control->width()) * ratio)) - 1;
  const int bottom = static_cast<int>(std::lround((at.y() + control->height()) * ratio)) - 1;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Whether a frame-coloured pixel lies within `depth` pixels inward of an edge, at each of the
// positions along it; the share of positions where one does.
double lineCoverage(const QImage& image, int from, int to, std::function<QPoint(int, int)> at,
                    int depth) {
  int covered = 0;
  for (int along = from; along <= to; ++along) {
    for (int in = 0; in < depth; ++in) {
      const QPoint p = at(along, in);
      if (image.rect().contains(p) && image.pixelColor(p) == kFrameLine) {
        ++covered;
        break;
      }
    }
  }
  return to >= from ? static_cast<double>(covered) / (to - from + 1) : 0.0;
}

class SharpAtEveryScale : public FakeWindowTest {
 protected:
  void SetUp() override {
    FakeWindowTest::SetUp();
    form->show();
    ratio = form->screen()->devicePixelRatio();
    picture = form->grab().toImage();
    std::printf("device pixel ratio %.2f, window %d x %d, picture %d x %d\n", ratio, form->width(),
                form->height(), picture.width(), picture.height());
    const QString shots = qEnvironmentVariable("TK_SCALE_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
      picture.save(shots + QStringLiteral("/window-%1.png").arg(ratio, 0, 'f', 2));
    }
  }

  qreal ratio = 1.0;
  QImage picture;
};

TEST_F(SharpAtEveryScale, EveryGroupBoxShowsAllFourFrameLines) {
  // The lines stand on the box's outermost pixels, or within the pen's width of them.
  const int depth = static_cast<int>(std::ceil(ratio)) + 1;
  // Rounded corners and the title's gap are left out of the lengths that must be covered.
  const int corner = static_cast<int>(std::ceil(4 * ratio));
  for (QGroupBox* box : form->findChildren<QGroupBox*>()) {
    SCOPED_TRACE(box->objectName().toStdString());
    const QRect r = devicePixels(box, form.get(), ratio);
    // A titled box's top line runs through its title's middle, to the title's right: where
    // exactly depends on the style's title metrics, so the band the title takes is searched.
    int top = r.top();
    int band = 0;
    int topFrom = r.left() + corner;
    if (!box->title().isEmpty()) {
      const QFontMetrics metrics(box->font());
      band = static_cast<int>(std::ceil(metrics.height() * ratio));
      topFrom =
          r.left() + static_cast<int>(std::ceil(
                         (metrics.horizontalAdvance(box->title()) + 2 * metrics.height()) * ratio));
    }
    double upper = 0.0;
    for (int y = r.top(); y <= r.top() + band; ++y) {
      const double covered = lineCoverage(
          picture, topFrom, r.right() - corner, [&](int x, int in) { return QPoint(x, y + in); },
          depth);
      if (covered > upper) {
        upper = covered;
        top = y;
      }
    }
    const int lineTop = top + corner;
    const double left = lineCoverage(
        picture, lineTop, r.bottom() - corner,
        [&](int y, int in) { return QPoint(r.left() + in, y); }, depth);
    const double right = lineCoverage(
        picture, lineTop, r.bottom() - corner,
        [&](int y, int in) { return QPoint(r.right() - in, y); }, depth);
    const double bottom = lineCoverage(
        picture, r.left() + corner, r.right() - corner,
        [&](int x, int in) { return QPoint(x, r.bottom() - in); }, depth);
    EXPECT_GT(left, 0.95) << "left line";
    EXPECT_GT(right, 0.95) << "right line";
    EXPECT_GT(bottom, 0.95) << "bottom line";
    EXPECT_GT(upper, 0.95) << "top line";
  }
}

TEST_F(SharpAtEveryScale, EveryIndicatorIsDrawnWhole) {
  const QList<QAbstractButton*> buttons = form->findChildren<QAbstractButton*>();
  int indicators = 0;
  for (QAbstractButton* button : buttons) {
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    if (!radio && qobject_cast<QCheckBox*>(button) == nullptr) continue;
    ++indicators;
    SCOPED_TRACE(button->objectName().toStdString());
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect indicator = button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
    // Within its control, which clips what it draws.
    EXPECT_TRUE(button->rect().contains(indicator))
        << "indicator " << indicator.height() << " px high in a control " << button->height()
        << " px high";

    // In the picture: down the indicator's middle, its pixels start and end inside the
    // control, with the background above and below them.
    const QRect control = devicePixels(button, form.get(), ratio);
    const int x = control.left() + static_cast<int>(std::lround(indicator.center().x() * ratio));
    int first = -1;
    int last = -1;
    for (int y = control.top(); y <= control.bottom(); ++y) {
      if (picture.pixelColor(x, y) != kWindowBackground) {
        if (first < 0) first = y;
        last = y;
      }
    }
    ASSERT_GE(first, 0) << "no indicator drawn";
    EXPECT_GT(first, control.top()) << "cut at the top";
    EXPECT_LT(last, control.bottom()) << "cut at the bottom";
  }
  EXPECT_EQ(indicators, 5 + 8);
}

}  // namespace
