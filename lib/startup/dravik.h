// The start-up library: called once before the window is built and once after it is gone.
// The program relies on no effect of either call and ignores their results.
#pragma once

#include <cstdint>

uint8_t DravikInit();
uint8_t DravikDispose();
