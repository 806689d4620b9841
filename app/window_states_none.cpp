// Window systems that honour a window's flags: a window without a maximise button is not
// maximised.
#include "app/window_states.h"

void keepWindowStateNormal(QWidget& /*window*/) {}
