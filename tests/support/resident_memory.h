// The resident memory of this process, for the memory figures of the end-to-end tests and the
// soak. One source file per system: resident_memory_posix.cpp, resident_memory_win32.cpp.
#pragma once

#include <cstdint>

namespace e2e {

// In bytes (Linux: /proc/self/statm; Windows: the working set); 0 if unknown.
int64_t residentBytes();

}  // namespace e2e
