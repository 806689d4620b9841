// The window as a Wayland client (tests/e2e/under_weston.sh runs this under a headless
// weston): it opens at its fixed size, connects to tk4d9p-sim, and a request to maximise it or
// show it full screen, made as the title bar's maximise button makes it, leaves it alive,
// connected, in its normal state and as large as it was. Without the window's handling of
// such requests weston ends the connection ("xdg_surface geometry ... does not match the
// configured maximized state") and with it the program. The title bar is the program's own
// (app/wayland_decoration/), which has no maximise button.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <string>

#include "app/main_form.h"
#include "app/title_bar.h"
#include "tests/support/sim_process.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"

namespace {

// Long enough for a compositor on this machine to answer a request many times over: the
// protocol error of a mishandled state arrives within a few milliseconds.
constexpr int kCompositorRoundTripsMs = 500;

class OnWayland : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"))
        << "run through tests/e2e/under_weston.sh";
    // As the program does before its window is made.
#ifdef TK_DECORATION_PLUGIN_BUILD_DIR
    ASSERT_TRUE(useToolTitleBar(QStringLiteral(TK_DECORATION_PLUGIN_BUILD_DIR)));
#endif
  }
};

#ifdef TK_DECORATION_PLUGIN_BUILD_DIR
// The Wayland decoration plugins mapped into this process, one a line.
QString mappedDecorationPlugins() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return {};
  QString found;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype at = line.indexOf('/');
    if (at >= 0 && line.contains("/wayland-decoration-client/")) {
      const QString path = QString::fromLocal8Bit(line.mid(at)) + QLatin1Char('\n');
      if (!found.contains(path)) found += path;
    }
  }
  return found;
}
#endif

TEST_F(OnWayland, TheTitleBarIsTheProgramsOwnWithoutMaximise) {
#ifndef TK_DECORATION_PLUGIN_BUILD_DIR
  GTEST_SKIP() << "built without the title bar plugin (no qt6-wayland source)";
#else
  OwnedWindow form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Drawn by the client: a frame around the window, the title bar on top.
  EXPECT_EQ(form.windowHandle()->frameMargins(), QMargins(3, 30, 3, 3));
  // Ours is loaded, and no other (Qt's "bradient" draws a maximise button).
  EXPECT_EQ(mappedDecorationPlugins().toStdString(),
            TK_DECORATION_PLUGIN_BUILD_DIR "/wayland-decoration-client/libtk4d9p_decoration.so\n");
#endif
}

TEST_F(OnWayland, AMaximiseOrFullScreenRequestLeavesTheConnectedWindowAsItWas) {
  support::SimProcess sim;
  const std::string path = sim.start({"--no-pace"});

  OwnedWindow form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QSize size = form.size();
  EXPECT_EQ(form.minimumSize(), size);
  EXPECT_EQ(form.maximumSize(), size);

  e2e::pickAGoodModule(form, path);
  ASSERT_EQ(form.labelErrMsg->text(), QStringLiteral("Success."));
  const QString baud = form.labelBaud->text();

  for (const Qt::WindowState request :
       {Qt::WindowMaximized, Qt::WindowFullScreen, Qt::WindowMaximized}) {
    SCOPED_TRACE(request == Qt::WindowMaximized ? "maximise" : "full screen");
    form.windowHandle()->setWindowStates(request);
    QTest::qWait(kCompositorRoundTripsMs);
    EXPECT_EQ(form.windowHandle()->windowStates(), Qt::WindowNoState);
    EXPECT_EQ(form.windowState(), Qt::WindowNoState);
    EXPECT_EQ(form.size(), size);
    EXPECT_EQ(form.windowHandle()->size(), size);
    EXPECT_TRUE(form.isVisible());
  }

  // TK_WAYLAND_SCREENSHOT_DIR: a picture of the compositor's screen now, for a person to look
  // at (weston started with --debug: TK_WESTON_DEBUG=1 under_weston.sh ...).
  const QString shots = qEnvironmentVariable("TK_WAYLAND_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    form.timerValueUpdate_Tick();
    QTest::qWait(kCompositorRoundTripsMs);
    QProcess screenshooter;
    screenshooter.setWorkingDirectory(shots);
    screenshooter.start(QStringLiteral("weston-screenshooter"), {});
    while (!screenshooter.waitForFinished(10)) QCoreApplication::processEvents();
    EXPECT_EQ(screenshooter.exitCode(), 0) << screenshooter.readAllStandardError().toStdString();
  }

  // Still connected: a telemetry tick reads the module.
  form.timerValueUpdate_Tick();
  EXPECT_EQ(form.labelBaud->text(), baud);
  EXPECT_NE(form.labelStatus->text(), QStringLiteral("NOT SUPPORT"));
}

}  // namespace
