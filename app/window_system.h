// Which of Qt's window systems the program asks for when the user has not chosen one.
#pragma once

#include <QByteArray>

// What the session offers, from the environment: QT_QPA_PLATFORM (the user's own choice),
// WAYLAND_DISPLAY and DISPLAY; nothing on Windows.
struct SessionDisplays {
  QByteArray chosenPlatform;
  QByteArray waylandDisplay;
  QByteArray x11Display;
};

SessionDisplays sessionDisplaysFromEnvironment();

// The value for Qt's -platform argument, or empty to leave the choice to Qt.
//
// In a Wayland session that also offers XWayland, and where the user has chosen no platform,
// the window goes through XWayland ("xcb", then "wayland" should the X server not answer):
// there the window manager draws the frame and knows the window's fixed size (mutter's frame
// has no maximise button). Natively, where the compositor leaves the frame to the client, the
// window gets Qt's own title bar, which offers maximise even for a fixed-size window, and no
// public interface of Qt 6.4 replaces it. The cost of XWayland: under a fractional desktop
// scale the compositor scales the window's pixels.
QByteArray preferredPlatform(const SessionDisplays& session);
