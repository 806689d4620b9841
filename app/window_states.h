// Keeping the fixed-size window in its normal state where the window system would maximise it
// or show it full screen.
#pragma once

class QWidget;

// Call once `window` has its native window (from its first show event). A fixed-size window has
// no maximise button in its flags, and X11 and Windows honour that; under Wayland, Qt 6.4's own
// title bar still draws one, and a compositor that gets the request configures the window at a
// size it cannot take (weston ends the connection with a protocol error, mutter moves the
// window). There every request to maximise or go full screen is withdrawn in the same batch of
// requests, before the compositor has answered it, so the window stays alive, where it is and
// as large as it is. Elsewhere this does nothing.
void keepWindowStateNormal(QWidget& window);
