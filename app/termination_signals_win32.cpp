#include "app/termination_signals.h"

// A Windows GUI program is ended through its window (WM_CLOSE, WM_ENDSESSION), which Qt turns
// into the window's close.
void endLoopOnTerminationSignals() {}
