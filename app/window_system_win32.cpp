// Windows: one window system, whatever the environment holds (under Wine a Linux session's
// DISPLAY and WAYLAND_DISPLAY pass through to the program, and Qt for Windows has neither).
#include "app/window_system.h"

SessionDisplays sessionDisplaysFromEnvironment() { return {}; }
