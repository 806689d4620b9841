// Shared set-up of the window tests: the application's style and default font as the entry
// function sets them, and the character cell that the layout is scaled by.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QString>
#include <QStyleFactory>
#include <cmath>
#include <ostream>

#include "app/ui/layout_metrics.h"
#include "app/ui/tool_look.h"
#include "tests/support/window_test.h"

// The tool's style, default font and Qt translation, before any window of a test exists.
class ToolLookEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    QApplication::setStyle(createToolStyle());
    QApplication::setFont(windowDefaultFont());
    installQtTranslations(*QCoreApplication::instance());
  }
};

// The cell measured the way the Windows dialog unit is: the rounded average advance of the 52
// Latin letters, by the line height.
inline QSize measuredCell(const QFont& font) {
  const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  const double average = QFontMetricsF(font).horizontalAdvance(letters) / 52.0;
  return {static_cast<int>(std::lround(average)), QFontMetrics(font).height()};
}

// A layout value (pixels of a 6 x 12 cell) in pixels of `cell`.
inline int designX(int value, QSize cell) {
  return static_cast<int>(std::lround(value * cell.width() / 6.0));
}
inline int designY(int value, QSize cell) {
  return static_cast<int>(std::lround(value * cell.height() / 12.0));
}
