// The window as a client of a compositor nested in a private Xvfb: weston's X11 back end
// (tests/e2e/under_weston.sh) or mutter's nested mode (tests/e2e/under_mutter.sh), natively and
// through the compositor's XWayland. It opens at its fixed size and connects to tk4d9p-sim;
// then requests to maximise it or show it full screen, made by the program (as a title bar's
// button makes them) and by the compositor's own shortcuts (pressed through xdotool on the
// Xvfb the compositor runs in: weston's Super+Shift+M and Super+Shift+F, mutter's Super+Up,
// Alt+F10 and Super+F), leave it alive, connected, in its normal state and as large as it was.
// A fixed-size window that simply takes the state is ended by weston natively ("xdg_surface
// geometry ... does not match the configured maximized state"), and through XWayland stays as
// large as weston made it. Natively weston draws no frame, so the window holds no maximum size
// there, with Qt's title bar or without any (QT_WAYLAND_DISABLE_WINDOWDECORATION: frame margins
// of 0, as where the compositor draws it). Through XWayland mutter honours the fixed size: its
// shortcuts leave the window as it is, untouched.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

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
  bool changed() const { return changed_; }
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

// The compositor the runner started, and the X display it runs in.
bool onMutter() { return !qEnvironmentVariableIsEmpty("TK_MUTTER_X11_DISPLAY"); }
QString compositorsDisplay() {
  return qEnvironmentVariable(onMutter() ? "TK_MUTTER_X11_DISPLAY" : "TK_WESTON_X11_DISPLAY");
}

// Runs `program` on the X display the compositor runs in, to its end (a short tool: the
// window's events wait meanwhile).
void runOnTheCompositorsDisplay(const QString& program, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), compositorsDisplay());
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  ASSERT_TRUE(process.waitForFinished(kCompositorBoundMs)) << program.toStdString();
  ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Presses `keys` (xdotool's names) on the X display the compositor runs in, where it takes
// them as its own shortcuts for the window that has its keyboard focus.
void pressOnTheCompositor(const QString& keys) {
  runOnTheCompositorsDisplay(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

// Counts the presses of Shift that reach the program: the compositor passes keys on in their
// order, so once a Shift pressed after a shortcut has arrived, the compositor has taken the
// shortcut.
class ShiftCount : public QObject {
 public:
  ShiftCount() { QCoreApplication::instance()->installEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift &&
        !static_cast<QKeyEvent*>(event)->isAutoRepeat() && watched->isWindowType()) {
      ++count_;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  int count_ = 0;
};

class OnTheCompositor : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_FALSE(compositorsDisplay().isEmpty())
        << "run through tests/e2e/under_weston.sh or tests/e2e/under_mutter.sh";
    // The platform the runner chose, natively or through XWayland.
    ASSERT_EQ(QGuiApplication::platformName(), qEnvironmentVariable("QT_QPA_PLATFORM"));
  }
};

TEST_F(OnTheCompositor, MaximiseAndFullScreenRequestsLeaveTheConnectedWindowAsItWas) {
  support::SimProcess sim;
  const std::string path = sim.start({"--no-pace"});

  OwnedWindow form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The compositor's shortcuts act on the window that has its keyboard focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, kCompositorBoundMs));
  const QSize size = form.size();
  WindowWatch watch(form, size);
  // Natively: no maximum, which weston, drawing no frame, would not honour.
  const bool native = QGuiApplication::platformName() == QLatin1String("wayland");
  EXPECT_EQ(form.maximumSize(), native ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : size);

  e2e::pickAGoodModule(form, path);
  ASSERT_EQ(form.labelErrMsg->text(), QStringLiteral("Success."));
  const QString baud = form.labelBaud->text();

  // What a request does to the window: it changes and comes back; the compositor leaves it
  // untouched; or it is pressed for the window to outlive it, whatever the compositor does.
  enum class Outcome { kBack, kUntouched, kOutlived };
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
    Outcome outcome;
  };
  // Natively the window's answer ends the state in weston's record too, so each shortcut
  // changes the window again. weston's X11 window manager keeps a record of its own, which the
  // window's return to its size does not end: there only the first shortcut shows, and the
  // others are pressed for the window to outlive them.
  const Outcome westonAgain = native ? Outcome::kBack : Outcome::kOutlived;
  const std::vector<Request> westonRequests = {
      {"the program maximises", ask(Qt::WindowMaximized), Outcome::kBack},
      {"the program goes full screen", ask(Qt::WindowFullScreen), Outcome::kBack},
      {"weston's maximise shortcut", press("super+shift+m"), Outcome::kBack},
      {"weston's full-screen shortcut", press("super+shift+f"), westonAgain},
      {"weston's maximise shortcut again", press("super+shift+m"), westonAgain},
  };
  // Natively mutter maximises the window (and shows it full screen) at the screen's size, and
  // the window comes back. Through XWayland mutter gives a window of fixed size neither state:
  // the program's requests and mutter's shortcuts leave it untouched.
  const Outcome mutterOutcome = native ? Outcome::kBack : Outcome::kUntouched;
  const std::vector<Request> mutterRequests = {
      {"the program maximises", ask(Qt::WindowMaximized), mutterOutcome},
      {"the program goes full screen", ask(Qt::WindowFullScreen), mutterOutcome},
      {"mutter's maximise shortcut", press("super+Up"), mutterOutcome},
      {"mutter's toggle-maximised shortcut", press("alt+F10"), mutterOutcome},
      {"mutter's full-screen shortcut", press("super+f"), mutterOutcome},
      {"mutter's maximise shortcut again", press("super+Up"), mutterOutcome},
  };
  ShiftCount shifts;
  for (const Request& request : onMutter() ? mutterRequests : westonRequests) {
    SCOPED_TRACE(request.name);
    watch.reset();
    request.make();
    if (request.outcome == Outcome::kOutlived) continue;
    if (request.outcome == Outcome::kUntouched) {
      // A Shift after the shortcut: once it is here, so is whatever the compositor did.
      const int before = shifts.count();
      pressOnTheCompositor(QStringLiteral("shift"));
      ASSERT_TRUE(QTest::qWaitFor([&] { return shifts.count() > before; }, kCompositorBoundMs))
          << "the compositor passed on no key";
      QGuiApplication::sync();
      QGuiApplication::sync();
      QCoreApplication::processEvents();
      EXPECT_FALSE(watch.changed()) << "the compositor changed the window";
    } else {
      // A window ended by the compositor ends this program; one that stays maximised, full
      // screen or larger never gets here.
      EXPECT_TRUE(QTest::qWaitFor([&] { return watch.backAfterAChange(); }, kCompositorBoundMs));
    }
    EXPECT_EQ(form.windowState(), Qt::WindowNoState);
    EXPECT_EQ(form.size(), size);
    EXPECT_TRUE(form.isVisible());
    // Still connected: a telemetry tick reads the module.
    form.timerValueUpdate_Tick();
    EXPECT_EQ(form.labelBaud->text(), baud);
    EXPECT_NE(form.labelStatus->text(), QStringLiteral("NOT SUPPORT"));
  }

  // TK_WAYLAND_SCREENSHOT_DIR: a picture of the compositor's screen now, for a person to look
  // at.
  const QString shots = qEnvironmentVariable("TK_WAYLAND_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    runOnTheCompositorsDisplay(
        QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"),
         shots + QStringLiteral("/%1-%2.png")
                     .arg(onMutter() ? QStringLiteral("mutter") : QStringLiteral("weston"),
                          QGuiApplication::platformName())});
  }
}

}  // namespace
