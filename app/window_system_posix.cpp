// POSIX desktops: X11 and Wayland sessions, told apart by the environment.
#include <QtGlobal>

#include "app/window_system.h"

SessionDisplays sessionDisplaysFromEnvironment() {
  return {qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY")};
}
