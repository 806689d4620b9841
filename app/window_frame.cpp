/*
 * Tests the platform's name first, and the frame only under Wayland.
 */
#include "app/window_frame.h"

#include <QLatin1String>

bool mayHoldMaximumSize(QStringView platformName, bool compositorOffersFrames,
                        const QMargins& frameMargins) {
  // A prefix match, so "wayland-egl" counts too.
  if (!platformName.startsWith(QLatin1String("wayland"))) return true;
  return compositorOffersFrames && frameMargins.isNull();
}
