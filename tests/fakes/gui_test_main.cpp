// main() for tests that need a QApplication, on the desktop test screen.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/desktop_screen.h"

int main(int argc, char** argv) {
  const auto screen = support::useDesktopTestScreen();
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
