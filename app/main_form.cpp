// The main window: its building, timers, the load event and the message line. The device
// handlers, and the constructor that attaches them, live in operations/.
#include "app/main_form.h"

#include <QGroupBox>
#include <QIcon>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "app/ui/layout_metrics.h"
#include "app/ui/plain_tool_tip.h"
#include "app/ui/sized_png_icon.h"
#include "app/window_states.h"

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

  setFixedSize(scale.x(kClientWidth), scale.y(kClientHeight));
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
    keepWindowStateNormal(*this);
    MainForm_Load();
  }
  QWidget::showEvent(event);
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
