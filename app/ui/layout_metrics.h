// Fonts of the window and the character cell that its layout is scaled by.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

// The application's default font. The layout is drawn for a 6 x 12 character cell (the cell of
// "宋体" 9 pt); where that family is missing, a sans font whose fallback chain shows the Chinese
// texts in a Simplified Chinese face (the subset embedded in the program, where it was built
// with it). Its size is the desktop's default font's (9 pt where the desktop sets none), so a
// larger desktop font makes a larger window. Call after the application object exists.
QFont windowDefaultFont();

// The font of the six telemetry labels: "宋体" 12 pt times `scale`, or the first installed of
// its usual stand-ins (SimSun, NSimSun, the embedded serif subset, Noto Serif CJK SC, then any
// Simplified Chinese family).
QFont telemetryFont(double scale = 1.0);

// `font` at `scale` times its size.
QFont scaledFont(const QFont& font, double scale);

// The character cell of `font`: the average advance of the 52 Latin letters a-z A-Z, rounded
// (as the Windows dialog unit measures it), by the font's line height.
QSize characterCell(const QFont& font);

// Positions and sizes of the layout are pixels of a 6 x 12 character cell; LayoutScale turns
// them into pixels of another cell, horizontal and vertical each on its own, and then by a
// common `fit` (at most 1) where the window must shrink to fit its screen.
class LayoutScale {
 public:
  static constexpr int kDesignCellWidth = 6;
  static constexpr int kDesignCellHeight = 12;

  explicit LayoutScale(QSize cell, double fit = 1.0) : cell_(cell), fit_(fit) {}

  QSize cell() const { return cell_; }
  double fit() const { return fit_; }
  int x(int designPixels) const;
  int y(int designPixels) const;

 private:
  QSize cell_;
  double fit_;
};

// What a desktop's window frame adds around the client area at most (a title bar of up to 40
// pixels, side borders of up to 4): reserved when the window is fitted to a screen, whose
// frame is not known before the window is shown.
inline constexpr QSize kWindowFrameAllowance{8, 44};

// The largest fit (at most 1) at which a client area of `designClient` pixels of the 6 x 12
// cell, scaled to `cell`, fits with kWindowFrameAllowance into `available` (the free area of a
// screen, in the window's own pixels).
double fitToScreen(QSize cell, QSize designClient, QSize available);

// The top-left corner that centres a window of `size` on `available` (a screen's free area).
// A window larger than the area starts at the area's corner instead, so its title bar stays
// reachable.
QPoint centredTopLeft(const QRect& available, const QSize& size);
