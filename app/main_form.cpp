// The main window: its building, timers, the load event and the message line. The device
// handlers, and the constructor that attaches them, live in operations/.
#include "app/main_form.h"

#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "app/ui/layout_metrics.h"
#include "app/ui/plain_tool_tip.h"
#include "app/ui/sized_png_icon.h"
#include "app/window_frame.h"

namespace {

// The client area, in pixels of the layout's 6 x 12 character cell.
constexpr int kClientWidth = 824;
constexpr int kClientHeight = 528;

// The desktop entry's icon, drawn from packaging/tk4d9p.svg at the sizes window systems ask
// for (TK_ICON_SIZES, set in the top CMakeLists.txt; PNG, so no SVG plugin is needed). Each
// size is read when the window system first asks for it, not while the window is built.
QIcon applicationIcon() {
  QList<std::pair<int, QString>> files;
  for (const int size : {TK_ICON_SIZES}) {
    files.append({size, QStringLiteral(":/icons/tk4d9p-%1.png").arg(size)});
  }
  return sizedPngIcon(files);
}

}  // namespace

void MainForm::buildWindow() {
  // The layout scales by the character cell of the window's font; where that would make the
  // window larger than the free area of its screen, the whole window (positions, sizes and
  // fonts alike) shrinks to the largest scale that fits, since it can neither be resized nor
  // scrolled.
  const QSize cell = characterCell(font());
  const QScreen* shown = screen();
  const double fit = shown != nullptr ? fitToScreen(cell, {kClientWidth, kClientHeight},
                                                    shown->availableGeometry().size())
                                      : 1.0;
  if (fit < 1.0) setFont(scaledFont(font(), fit));
  const LayoutScale scale(cell, fit);
  setupUi(this, scale);
  setWindowTitle(QStringLiteral("TK4D9P"));
  setWindowIcon(applicationIcon());

  fixedSize_ = QSize(scale.x(kClientWidth), scale.y(kClientHeight));
  setFixedSize(fixedSize_);
  // Natively under Wayland the window maps with no maximum size, since a compositor may
  // maximise it (weston's shortcut does) and it must then take the size it is given;
  // changeEvent and resizeEvent bring it back. Where the compositor turns out to draw the
  // frame, the first exposure holds the maximum too (holdMaximumSizeWherePossible).
  if (!mayHoldMaximumSize(QGuiApplication::platformName(), false, QMargins())) {
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (shown != nullptr) move(centredTopLeft(shown->availableGeometry(), size()));

  // Owned here rather than as a child, so that disposing it (and with it the timers) comes
  // before the controls go.
  components = new QObject();
  // Precise: Qt's default coarse timers may fire up to 5 % early, and the device list must
  // stay empty for the whole first 2 s.
  auto preciseTimer = [this](std::chrono::milliseconds interval) {
    auto* timer = new QTimer(components);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    return timer;
  };
  timerDeviceScan = preciseTimer(kDeviceScanInterval);
  timerValueUpdate = preciseTimer(kValueUpdateInterval);
  timerOneSecond = preciseTimer(kOneSecondInterval);
}

void MainForm::showEvent(QShowEvent* event) {
  // The load event: once, when the window is first shown.
  if (!loaded_) {
    loaded_ = true;
    // Natively under Wayland (no maximum yet): the window exists now, and is exposed once
    // the compositor has configured it.
    if (maximumSize() != fixedSize_) windowHandle()->installEventFilter(this);
    MainForm_Load();
  }
  QWidget::showEvent(event);
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
    holdMaximumSizeWherePossible();
  }
  return QWidget::eventFilter(watched, event);
}

void MainForm::holdMaximumSizeWherePossible() {
  // Under Wayland a window is first exposed once the compositor has configured it, the frame's
  // owner included, and before its first picture: a maximum set here is the one the
  // compositor maps the window with. Each later exposure checks again, should the frame
  // change, but not while the window is maximised or full screen: Qt drops its own title bar
  // for a full-screen window, whose margins are then 0 whoever draws the frame.
  if ((windowHandle()->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) return;
  if (!compositorOffersFrames_.has_value())
    compositorOffersFrames_ = waylandCompositorOffersFrames();
  const bool hold = mayHoldMaximumSize(QGuiApplication::platformName(), *compositorOffersFrames_,
                                       windowHandle()->frameMargins());
  const QSize maximum = hold ? fixedSize_ : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (maximumSize() != maximum) setMaximumSize(maximum);
}

void MainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange &&
      (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) {
    // Queued: the window system finishes applying the state first.
    QMetaObject::invokeMethod(
        this, [this] { keepNormalState(); }, Qt::QueuedConnection);
  }
}

void MainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A size given in the normal state is the window system's answer to the withdrawal, even one
  // other than the size from before: mutter may answer a withdrawn full screen with the size of
  // a maximised window, which a window in the normal state need not take.
  if (size() == fixedSize_ || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) == 0) {
    normalStatePending_ = false;
  }
  if (size() != fixedSize_) {
    QMetaObject::invokeMethod(
        this, [this] { keepFixedSize(); }, Qt::QueuedConnection);
  }
}

void MainForm::keepNormalState() {
  const Qt::WindowStates states = windowState();
  const Qt::WindowStates withdrawn = Qt::WindowMaximized | Qt::WindowFullScreen;
  if ((states & withdrawn) == 0) return;
  setWindowState(states & ~withdrawn);
  // Where the state has changed the size, the window system answers with the size from before
  // (a Wayland compositor configures it so); until then the window keeps the size the state
  // gave it, which is the one the window system holds it to.
  normalStatePending_ = size() != fixedSize_;
}

void MainForm::keepFixedSize() {
  if (normalStatePending_) return;
  if ((windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) return;
  if (size() != fixedSize_) resize(fixedSize_);
}

void MainForm::MainForm_Load() {
  // Only the device list starts; its first refill comes one interval later.
  timerDeviceScan->start();
}

// A message may carry a longer advice after its first line (the device library's permission
// fix, for one): the line shows the first line, and its tooltip the whole text, so a long line
// cut at the frame can be read there too.
void MainForm::setErrorMessage(const QString& text) {
  const qsizetype lineEnd = text.indexOf(u'\n');
  labelErrMsg->announce(lineEnd < 0 ? text : text.left(lineEnd), text);
  labelErrMsg->setToolTip(plainToolTip(text));
  m_errMsgKeep = kMessageKeepTicks;
}

void MainForm::timerOneSecond_Tick() {
  if (m_errMsgKeep > 0) {
    --m_errMsgKeep;
  } else {
    labelErrMsg->clearMessage();
    labelErrMsg->setToolTip(QString());
  }
}
