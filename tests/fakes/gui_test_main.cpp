// main() for tests that need a QApplication: headless unless the caller chose a platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QTemporaryFile>

int main(int argc, char** argv) {
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty()) platform = "offscreen";
  // The offscreen platform's own screen is 800 x 800, narrower than the window at the usual
  // character cell (which would then shrink to fit); the tests run on a 1920 x 1080 screen at
  // 96 DPI, a common desktop. A test that wants another screen names its own configuration.
  QTemporaryFile screens;
  if (platform == "offscreen" && screens.open()) {
    screens.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1920,)"
                  R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.flush();
    platform += ":configfile=" + screens.fileName().toLocal8Bit();
  }
  qputenv("QT_QPA_PLATFORM", platform);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
