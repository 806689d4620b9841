#include "lib/startup/dravik.h"

#include <atomic>

namespace {
std::atomic<int> g_initCount{0};
}

// Reference-counted so that a stray extra dispose cannot underflow; returns 1 on the first
// init and the last dispose, 0 otherwise.
uint8_t DravikInit() { return g_initCount.fetch_add(1) == 0 ? 1 : 0; }

uint8_t DravikDispose() {
  int current = g_initCount.load();
  while (current > 0 && !g_initCount.compare_exchange_weak(current, current - 1)) {
  }
  return current == 1 ? 1 : 0;
}
