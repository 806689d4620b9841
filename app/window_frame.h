// Who draws the window's frame natively under Wayland, and whether the window may therefore
// hold its fixed size as its maximum too.
#pragma once

#include <QMargins>
#include <QStringView>

// Whether the compositor of the session's Wayland display (WAYLAND_DISPLAY) offers to draw
// windows' frames itself: it announces the xdg-decoration protocol's decoration manager
// (zxdg_decoration_manager_v1; KWin does, weston 10 and mutter 43 do not). Asked over a
// connection of its own, one round trip; false where no connection can be made. Always false
// on Windows.
bool waylandCompositorOffersFrames();

// Whether a window of fixed size may hold that size as its maximum too, so that the frame
// the window system draws offers no maximise button and no resize by the edges.
//
// Under X11 and on Windows it may. Natively under Wayland a compositor that maximises a window
// configures it at a size the window must take (weston ends the connection of one that does
// not, and its shortcut maximises any window) and Qt holds a window to its maximum size: the
// window may hold it only where the compositor draws the frame, which then honours the
// maximum. That is where the compositor offers to draw frames and the window, once configured,
// has no frame of Qt's own (`frameMargins`, the window's QWindow::frameMargins(), are 0).
// Margins of 0 alone do not tell: a window with no frame at all has them too, under weston
// where QT_WAYLAND_DISABLE_WINDOWDECORATION is set or Qt has no EGL.
bool mayHoldMaximumSize(QStringView platformName, bool compositorOffersFrames,
                        const QMargins& frameMargins);
