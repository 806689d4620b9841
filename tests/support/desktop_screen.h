// The screen that window tests, benchmarks and the soak run on.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryFile>
#include <memory>

namespace support {

// Call before the QApplication, keeping the result until it is constructed. Headless unless
// the caller chose a platform; a plain "offscreen" gets this screen too. The offscreen
// platform's own screen is 800 x 800, narrower than the window at the usual character cell
// (which would then shrink to fit its screen); this one is 1920 x 1080 at 96 DPI, a common
// desktop, so the window is the size users see. A run that wants another screen names it in
// QT_QPA_PLATFORM ("offscreen:configfile=..."). The file is in the working folder, named by a
// relative path: the platform's options are separated by ':', which a path with a drive letter
// ("C:/...") would split.
[[nodiscard]] inline std::unique_ptr<QTemporaryFile> useDesktopTestScreen() {
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty()) platform = "offscreen";
  if (platform != "offscreen") return nullptr;
  auto screens = std::make_unique<QTemporaryFile>(QStringLiteral("tk-test-screens-XXXXXX.json"));
  if (screens->open()) {
    screens->write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1920,)"
                   R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screens->flush();
    platform +=
        ":configfile=" + QDir::current().relativeFilePath(screens->fileName()).toLocal8Bit();
  }
  qputenv("QT_QPA_PLATFORM", platform);
  return screens;
}

}  // namespace support
