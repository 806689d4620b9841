// Windows: no Wayland compositor.
#include "app/window_frame.h"

bool waylandCompositorOffersFrames() { return false; }
