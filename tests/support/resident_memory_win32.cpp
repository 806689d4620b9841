#include "lib/wintext/windows_api.h"
// windows_api.h first: psapi.h needs its types.
#include <psapi.h>

#include "tests/support/resident_memory.h"

namespace e2e {

int64_t residentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.WorkingSetSize);
}

}  // namespace e2e
