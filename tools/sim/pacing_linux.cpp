// Linux: the timer slack of the serving thread.
#include <sys/prctl.h>

#include "tools/sim/pacing.h"

namespace sim {

// The kernel lets a sleeping thread wake up to 50 us late by default (timer slack), to batch
// wake-ups. At 2000000 baud a whole reply takes 45 us on the wire, so the pacing asks for
// wake-ups on time.
void wakeUpOnTime() { (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

}  // namespace sim
