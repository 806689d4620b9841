// The window as a Wayland client (tests/e2e/under_weston.sh runs this under a headless
// weston): it opens at its fixed size, connects to tk4d9p-sim, and a request to maximise it or
// show it full screen, made as the title bar's maximise button makes it, leaves it alive,
// connected, in its normal state and as large as it was. Without the window's handling of
// such requests weston ends the connection ("xdg_surface geometry ... does not match the
// configured maximized state") and with it the program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <string>

#include "app/main_form.h"
#include "tests/support/sim_process.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"

namespace {

// Long enough for a compositor on this machine to answer a request many times over: the
// protocol error of a mishandled state arrives within a few milliseconds.
constexpr int kCompositorRoundTripsMs = 500;

class OnWayland : public WindowTest {};

TEST_F(OnWayland, AMaximiseOrFullScreenRequestLeavesTheConnectedWindowAsItWas) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"))
      << "run through tests/e2e/under_weston.sh";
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
