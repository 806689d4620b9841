#include "app/window_system.h"

#include <QtGlobal>

SessionDisplays sessionDisplaysFromEnvironment() {
  return {qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY")};
}

QByteArray preferredPlatform(const SessionDisplays& session) {
  if (!session.chosenPlatform.isEmpty()) return {};
  if (session.waylandDisplay.isEmpty() || session.x11Display.isEmpty()) return {};
  return QByteArrayLiteral("xcb;wayland");
}
