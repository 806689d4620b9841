// Copyright (C) 2016 Robin Burchell <robin.burchell@viroteck.net>
// Copyright (C) 2016 The Qt Company Ltd.
// clang-format off
// SPDX-License-Identifier: LicenseRef-Qt-Commercial OR LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only
// clang-format on
//
// The title bar of the tool's window under Wayland, where the compositor leaves the decoration
// to the client (weston, mutter). Adapted from Qt's own "bradient" decoration (qtwayland 6.4.2,
// src/plugins/decorations/bradient/main.cpp), which draws a maximise button whatever the
// window's flags are: the window is fixed-size and has none. This one draws the title, the
// window icon, minimise and close; it offers no resizing at the edges either, and no
// maximise by any gesture.
//
// It needs QtWaylandClient's private decoration interface (the headers come from the
// qt6-wayland source of the installed release, app/wayland_decoration/CMakeLists.txt) and
// holds for that Qt release only.

#include "app/wayland_decoration/tk4d9p_decoration.h"

#include <QtWaylandClient/private/qwaylandabstractdecoration_p.h>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>

#include <QtCore/QMargins>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QtMath>
#include <QtGui/QColor>
#include <QtGui/QEventPoint>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPalette>
#include <QtGui/QPen>
#include <QtGui/QStaticText>
#include <QtGui/QTextOption>
#include <QtGui/QTransform>
#include <QtGui/QWindow>

namespace tk4d9p_decoration {

using QtWaylandClient::QWaylandAbstractDecoration;
using QtWaylandClient::QWaylandInputDevice;

// Bradient's measures, so the bar looks as Qt's own does.
constexpr int kButtonSpacing = 5;
constexpr int kButtonWidth = 18;
constexpr int kButtonsRightMargin = 8;
constexpr int kIconSize = 22;
constexpr int kTitlePixelSize = 14;
const QMargins kMargins(3, 30, 3, 3);

enum class Button { None, Close, Minimize };

class TitleBar : public QWaylandAbstractDecoration {
 public:
  TitleBar();

 protected:
  QMargins margins(MarginsType marginsType = Full) const override;
  void paint(QPaintDevice* device) override;
  bool handleMouse(QWaylandInputDevice* inputDevice, const QPointF& local, const QPointF& global,
                   Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) override;
  bool handleTouch(QWaylandInputDevice* inputDevice, const QPointF& local, const QPointF& global,
                   QEventPoint::State state, Qt::KeyboardModifiers modifiers) override;

 private:
  // The window's size in surface coordinates (without the frame).
  QSize windowSize() const;
  // The surface's width (window and frame) in surface coordinates.
  int surfaceWidth() const;
  QRectF closeButtonRect() const;
  QRectF minimizeButtonRect() const;
  // True when a left press and release both fell on `button`.
  bool clickButton(Qt::MouseButtons buttons, Button button);

  QColor foreground_;
  QColor foregroundInactive_;
  QColor background_;
  QStaticText title_;
  Button clicking_ = Button::None;
};

TitleBar::TitleBar() {
  const QPalette palette;
  foreground_ = palette.color(QPalette::Active, QPalette::WindowText);
  background_ = palette.color(QPalette::Active, QPalette::Window);
  foregroundInactive_ = palette.color(QPalette::Disabled, QPalette::WindowText);
  QTextOption option(Qt::AlignHCenter | Qt::AlignVCenter);
  option.setWrapMode(QTextOption::NoWrap);
  title_.setTextOption(option);
}

QMargins TitleBar::margins(MarginsType marginsType) const {
  if (marginsType == ShadowsOnly) return {};
  return kMargins;
}

QSize TitleBar::windowSize() const {
  const QPlatformWindow* platformWindow = window()->handle();
  return platformWindow != nullptr ? platformWindow->geometry().size() : window()->size();
}

int TitleBar::surfaceWidth() const {
  return windowSize().width() + kMargins.left() + kMargins.right();
}

QRectF TitleBar::closeButtonRect() const {
  return {static_cast<qreal>(surfaceWidth() - kButtonWidth - kButtonsRightMargin),
          (kMargins.top() - kButtonWidth) / 2.0, kButtonWidth, kButtonWidth};
}

QRectF TitleBar::minimizeButtonRect() const {
  return {static_cast<qreal>(surfaceWidth() - (kButtonWidth * 2) - kButtonSpacing -
                             kButtonsRightMargin),
          (kMargins.top() - kButtonWidth) / 2.0, kButtonWidth, kButtonWidth};
}

void TitleBar::paint(QPaintDevice* device) {
  const bool active = window()->handle() != nullptr && window()->handle()->isActive();
  const QSizeF surface = QSizeF(device->width(), device->height()) / device->devicePixelRatioF();
  const QRect whole(0, 0, qRound(surface.width()), qRound(surface.height()));
  const QRect top(whole.left(), whole.top(), whole.width(), kMargins.top());
  const QRect frame[] = {
      top,
      QRect(whole.left(), whole.bottom() + 1 - kMargins.bottom(), whole.width(), kMargins.bottom()),
      QRect(whole.left(), kMargins.top(), kMargins.left(),
            whole.height() - kMargins.top() - kMargins.bottom()),
      QRect(whole.right() + 1 - kMargins.right(), kMargins.top(), kMargins.right(),
            whole.height() - kMargins.top() - kMargins.bottom())};

  QPainter painter(device);
  painter.setRenderHint(QPainter::Antialiasing);

  // The frame: a rounded rectangle, drawn on the margins only.
  QPainterPath rounded;
  rounded.addRoundedRect(whole, 3, 3);
  for (const QRect& clip : frame) {
    painter.save();
    painter.setClipRect(clip);
    painter.fillPath(rounded, background_);
    painter.restore();
  }

  const QIcon icon = window()->icon();
  if (!icon.isNull()) {
    const QRect iconRect(kMargins.left() + kButtonSpacing, 4, kIconSize, kIconSize);
    icon.paint(&painter, iconRect);
  }

  const QString title = window()->title();
  if (!title.isEmpty()) {
    QFont font = painter.font();
    font.setPixelSize(kTitlePixelSize);
    painter.setFont(font);
    if (title_.text() != title) title_.setText(title);
    title_.prepare(QTransform(), font);
    QRect titleBar = top;
    titleBar.setLeft(kMargins.left() + kButtonSpacing +
                     (icon.isNull() ? 0 : kIconSize + kButtonSpacing));
    titleBar.setRight(qFloor(minimizeButtonRect().left()) - kButtonSpacing);
    painter.save();
    painter.setClipRect(titleBar);
    painter.setPen(active ? foreground_ : foregroundInactive_);
    const QSizeF size = title_.size();
    const QPointF at(top.left() + ((top.width() - size.width()) / 2),
                     top.top() + ((top.height() - size.height()) / 2));
    painter.drawStaticText(at, title_);
    painter.restore();
  }

  QPen pen(active ? foreground_ : foregroundInactive_);
  pen.setWidth(2);

  // Close: a cross.
  painter.save();
  painter.setPen(pen);
  const QRectF close = closeButtonRect();
  const qreal crossSize = close.height() / 2.3;
  const QRectF cross(close.center().x() - (crossSize / 2), close.center().y() - (crossSize / 2),
                     crossSize, crossSize);
  painter.drawLine(cross.topLeft(), cross.bottomRight());
  painter.drawLine(cross.bottomLeft(), cross.topRight());
  painter.restore();

  // Minimise: a bar at the bottom.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(pen);
  const QRectF minimize = minimizeButtonRect().adjusted(5, 5, -5, -5);
  painter.drawLine(minimize.bottomLeft(), minimize.bottomRight());
  painter.restore();
}

bool TitleBar::clickButton(Qt::MouseButtons buttons, Button button) {
  if (isLeftClicked(buttons)) {
    clicking_ = button;
    return false;
  }
  if (isLeftReleased(buttons)) {
    const bool clicked = clicking_ == button;
    clicking_ = Button::None;
    return clicked;
  }
  return false;
}

bool TitleBar::handleMouse(QWaylandInputDevice* inputDevice, const QPointF& local,
                           const QPointF& /*global*/, Qt::MouseButtons buttons,
                           Qt::KeyboardModifiers /*modifiers*/) {
  // Below the title bar the frame is a thin border of a window that keeps its size: nothing to
  // do there, but the event is the decoration's.
  const bool inFrame = local.y() <= kMargins.top() || local.x() <= kMargins.left() ||
                       local.x() > surfaceWidth() - kMargins.right() ||
                       local.y() > windowSize().height() + kMargins.top();
  if (!inFrame) {
    setMouseButtons(buttons);
    return false;
  }
  if (local.y() <= kMargins.top()) {
    if (isRightClicked(buttons)) {
      showWindowMenu(inputDevice);
    } else if (closeButtonRect().contains(local)) {
      if (clickButton(buttons, Button::Close)) QWindowSystemInterface::handleCloseEvent(window());
    } else if (minimizeButtonRect().contains(local)) {
      if (clickButton(buttons, Button::Minimize)) window()->setWindowState(Qt::WindowMinimized);
    } else {
      startMove(inputDevice, buttons);
    }
  }
  setMouseButtons(buttons);
  return true;
}

bool TitleBar::handleTouch(QWaylandInputDevice* inputDevice, const QPointF& local,
                           const QPointF& /*global*/, QEventPoint::State state,
                           Qt::KeyboardModifiers /*modifiers*/) {
  if (state != QEventPoint::Pressed) return false;
  if (closeButtonRect().contains(local)) {
    QWindowSystemInterface::handleCloseEvent(window());
  } else if (minimizeButtonRect().contains(local)) {
    window()->setWindowState(Qt::WindowMinimized);
  } else if (local.y() <= kMargins.top()) {
    // A move starts on a press that the decoration has not seen yet.
    setMouseButtons(Qt::NoButton);
    startMove(inputDevice, Qt::LeftButton);
  } else {
    return false;
  }
  return true;
}

QWaylandAbstractDecoration* TitleBarPlugin::create(const QString& /*key*/,
                                                   const QStringList& /*paramList*/) {
  return new TitleBar();
}

}  // namespace tk4d9p_decoration
