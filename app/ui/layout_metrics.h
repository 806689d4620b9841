// Fonts of the window and the character cell that its layout is scaled by.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

// The application's default font. The layout is drawn for a 6 x 12 character cell (the cell of
// "宋体" 9 pt); where that family is missing, a 9 pt sans font whose fallback chain shows the
// Chinese texts in a Simplified Chinese face (the subset embedded in the program, where it was
// built with it). Call after the application object exists.
QFont windowDefaultFont();

// The font of the six telemetry labels: "宋体" 12 pt, or the first installed of its usual
// stand-ins (SimSun, NSimSun, the embedded serif subset, Noto Serif CJK SC, then any
// Simplified Chinese family).
QFont telemetryFont();

// The character cell of `font`: the average advance of the 52 Latin letters a-z A-Z, rounded
// (as the Windows dialog unit measures it), by the font's line height.
QSize characterCell(const QFont& font);

// Positions and sizes of the layout are pixels of a 6 x 12 character cell; LayoutScale turns
// them into pixels of another cell, horizontal and vertical each on its own.
class LayoutScale {
 public:
  static constexpr int kDesignCellWidth = 6;
  static constexpr int kDesignCellHeight = 12;

  explicit LayoutScale(QSize cell) : cell_(cell) {}

  QSize cell() const { return cell_; }
  int x(int designPixels) const;
  int y(int designPixels) const;

 private:
  QSize cell_;
};

// The top-left corner that centres a window of `size` on `available` (a screen's free area).
// A window larger than the area starts at the area's corner instead, so its title bar stays
// reachable.
QPoint centredTopLeft(const QRect& available, const QSize& size);
