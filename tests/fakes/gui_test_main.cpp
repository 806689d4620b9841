// main() for tests that need a QApplication: headless unless the caller chose a platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryFile>

int main(int argc, char** argv) {
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty()) platform = "offscreen";
  // The offscreen platform's own screen is 800 x 800, narrower than the window at the usual
  // character cell (which would then shrink to fit); the tests run on a 1920 x 1080 screen at
  // 96 DPI, a common desktop. A test that wants another screen names its own configuration.
  // In the working folder, named by a relative path: the platform's options are separated by
  // ':', which a path with a drive letter ("C:/...") would split.
  QTemporaryFile screens(QStringLiteral("tk-test-screens-XXXXXX.json"));
  if (platform == "offscreen" && screens.open()) {
    screens.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1920,)"
                  R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens.flush();
    platform += ":configfile=" + QDir::current().relativeFilePath(screens.fileName()).toLocal8Bit();
  }
  qputenv("QT_QPA_PLATFORM", platform);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
