// Helpers for driving the real window headless against a module on a pseudo-terminal: the
// end-to-end tests and the soak programs use them.
#pragma once

#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/main_form.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

// What the user does by picking `path` from the device path list: its text is in the edit
// field when the selection handler runs.
inline void pick(MainForm& form, const std::string& path) {
  form.cobDevPath->setEditText(QString::fromStdString(path));
  form.cobDevPath_SelectedIndexChanged();
}

// How long `f` takes on the wall clock.
template <class Fn>
std::chrono::milliseconds timed(Fn&& f) {
  const Clock::time_point start = Clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Resident memory of this process in bytes (Linux: /proc/self/statm); 0 if unknown.
inline int64_t residentBytes() {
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
