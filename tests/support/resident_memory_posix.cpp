/*
 * Takes the second number of /proc/self/statm, the resident size in pages, and multiplies it by
 * the page size to get bytes.
 */
#include <unistd.h>

#include <cstdio>

#include "tests/support/resident_memory.h"

namespace e2e {

int64_t residentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  long long sizePages = 0;
  long long residentPages = 0;
  const int read = std::fscanf(statm, "%lld %lld", &sizePages, &residentPages);
  std::fclose(statm);
  if (read != 2) return 0;
  return residentPages * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace e2e
