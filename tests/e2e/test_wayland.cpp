// The window as a client of weston (tests/e2e/under_weston.sh: weston's X11 back end inside
// Xvfb), natively and through weston's XWayland: it opens at its fixed size and connects to
// tk4d9p-sim; then requests to maximise it or show it full screen, made by the program (as a
// title bar's button makes them) and by weston's own shortcuts (Super+Shift+M, Super+Shift+F,
// pressed through xdotool on the Xvfb that weston runs in), leave it alive, connected, in its
// normal state and as large as it was. A fixed-size window that simply takes the state is
// ended by weston natively ("xdg_surface geometry ... does not match the configured maximized
// state"), and through XWayland stays as large as weston made it. Natively weston draws no
// frame, so the window holds no maximum size there, with Qt's title bar or without any
// (QT_WAYLAND_DISABLE_WINDOWDECORATION: frame margins of 0, as where the compositor draws it).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>
#include <QWindow>
#include <functional>
#include <string>

#include "app/main_form.h"
#include "tests/support/sim_process.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"

namespace {

// A bound on one exchange with the compositor, far above what it takes (milliseconds); the
// waits below end as soon as the window is back.
constexpr int kCompositorBoundMs = 10000;

// Counts what the window system does to the window: state changes and sizes other than its
// own.
class WindowWatch : public QObject {
 public:
  WindowWatch(QWidget& window, QSize size) : window_(window), size_(size) {
    window.installEventFilter(this);
  }
  void reset() { changed_ = false; }
  // The window went through another state or size and is back in its own.
  bool backAfterAChange() const {
    return changed_ && window_.windowState() == Qt::WindowNoState &&
           window_.windowHandle()->windowStates() == Qt::WindowNoState && window_.size() == size_ &&
           window_.isVisible();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange && window_.windowState() != Qt::WindowNoState) {
      changed_ = true;
    }
    if (event->type() == QEvent::Resize && window_.size() != size_) changed_ = true;
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget& window_;
  QSize size_;
  bool changed_ = false;
};

// Runs `program` on the X display weston runs in, to its end (a short tool: the window's
// events wait meanwhile).
void runOnWestonsDisplay(const QString& program, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("TK_WESTON_X11_DISPLAY"));
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  ASSERT_TRUE(process.waitForFinished(kCompositorBoundMs)) << program.toStdString();
  ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Presses `keys` (xdotool's names) on the X display weston runs in, where weston takes them as
// its own shortcuts for the window that has its keyboard focus.
void pressOnTheCompositor(const QString& keys) {
  runOnWestonsDisplay(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

class OnWeston : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("TK_WESTON_X11_DISPLAY"))
        << "run through tests/e2e/under_weston.sh";
    // The platform under_weston.sh chose, natively or through XWayland.
    ASSERT_EQ(QGuiApplication::platformName(), qEnvironmentVariable("QT_QPA_PLATFORM"));
  }
};

TEST_F(OnWeston, MaximiseAndFullScreenRequestsLeaveTheConnectedWindowAsItWas) {
  support::SimProcess sim;
  const std::string path = sim.start({"--no-pace"});

  OwnedWindow form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // weston's shortcuts act on the window that has its keyboard focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, kCompositorBoundMs));
  const QSize size = form.size();
  WindowWatch watch(form, size);
  // Natively: no maximum, which weston, drawing no frame, would not honour.
  const bool native = QGuiApplication::platformName() == QLatin1String("wayland");
  EXPECT_EQ(form.maximumSize(), native ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : size);

  e2e::pickAGoodModule(form, path);
  ASSERT_EQ(form.labelErrMsg->text(), QStringLiteral("Success."));
  const QString baud = form.labelBaud->text();

  // Natively the window's answer ends the state in weston's record too, so each shortcut
  // changes the window again. weston's X11 window manager keeps a record of its own, which the
  // window's return to its size does not end: there only the first shortcut shows, and the
  // others are pressed for the window to outlive them.
  auto press = [](const char* keys) {
    return [keys] { pressOnTheCompositor(QString::fromLatin1(keys)); };
  };
  // The program's request, and the window system's answer to it and to the window's own
  // (QGuiApplication::sync waits for the window system), before the next request comes.
  auto ask = [&](Qt::WindowState state) {
    return [&form, state] {
      form.windowHandle()->setWindowStates(state);
      QGuiApplication::sync();
      QGuiApplication::sync();
    };
  };
  struct Request {
    const char* name;
    std::function<void()> make;
    bool changesTheWindow;
  };
  const Request requests[] = {
      {"the program maximises", ask(Qt::WindowMaximized), true},
      {"the program goes full screen", ask(Qt::WindowFullScreen), true},
      {"weston's maximise shortcut", press("super+shift+m"), true},
      {"weston's full-screen shortcut", press("super+shift+f"), native},
      {"weston's maximise shortcut again", press("super+shift+m"), native},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    watch.reset();
    request.make();
    if (!request.changesTheWindow) continue;
    // A window ended by the compositor ends this program; one that stays maximised, full
    // screen or larger never gets here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.backAfterAChange(); }, kCompositorBoundMs));
    EXPECT_EQ(form.windowState(), Qt::WindowNoState);
    EXPECT_EQ(form.size(), size);
    EXPECT_TRUE(form.isVisible());
    // Still connected: a telemetry tick reads the module.
    form.timerValueUpdate_Tick();
    EXPECT_EQ(form.labelBaud->text(), baud);
    EXPECT_NE(form.labelStatus->text(), QStringLiteral("NOT SUPPORT"));
  }

  // TK_WAYLAND_SCREENSHOT_DIR: a picture of weston's screen now, for a person to look at.
  const QString shots = qEnvironmentVariable("TK_WAYLAND_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    runOnWestonsDisplay(
        QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"),
         shots + QStringLiteral("/weston-%1.png").arg(QGuiApplication::platformName())});
  }
}

}  // namespace
