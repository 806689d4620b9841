/*
 * Chooses from the three passed values alone, without reading the environment.
 */
#include "app/window_system.h"

// With either display empty, the result is empty too.
QByteArray preferredPlatform(const SessionDisplays& session) {
  if (!session.chosenPlatform.isEmpty()) return {};
  if (session.waylandDisplay.isEmpty() || session.x11Display.isEmpty()) return {};
  return QByteArrayLiteral("xcb;wayland");
}
