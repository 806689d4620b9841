// Helpers for driving the real window headless against a module on a pseudo-terminal: the
// end-to-end tests and the soak programs use them.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/main_form.h"
#include "tests/support/resident_memory.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TK_HAVE_VALGRIND_HEADER 1
#endif
#endif

namespace e2e {

using Clock = std::chrono::steady_clock;

// What the user does by picking `path` from the device path list: its text is in the edit
// field when the selection handler runs.
inline void pick(MainForm& form, const std::string& path) {
  form.cobDevPath->setEditText(QString::fromStdString(path));
  form.cobDevPath_SelectedIndexChanged();
}

// pick() for a module that answers. The handshake's deadline is short, so that a wrong rate
// fails fast; on a loaded machine a module's process may miss it now and then, and the probe
// ends with no rate answered (the message line's tooltip holds the last attempt's "no module
// answered"). Such a pick is made again, a few times; whatever else the pick shows is its
// result. Returns how long that last pick took on the wall clock (the picks made again do not
// count: each is a probe of its own).
inline std::chrono::milliseconds pickAGoodModule(MainForm& form, const std::string& path) {
  constexpr int kTries = 10;
  std::chrono::milliseconds took{0};
  for (int i = 0; i < kTries; ++i) {
    const Clock::time_point start = Clock::now();
    pick(form, path);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (!form.labelErrMsg->toolTip().contains(QStringLiteral("模块没有应答"))) break;
  }
  return took;
}

// How long `f` takes on the wall clock.
template <class Fn>
std::chrono::milliseconds timed(Fn&& f) {
  const Clock::time_point start = Clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// False where resident memory says nothing about the program's own use: under the address
// sanitizer (freed memory stays in quarantine) and under valgrind (its shadow memory counts).
inline bool residentMemoryIsMeaningful() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(TK_HAVE_VALGRIND_HEADER)
  return RUNNING_ON_VALGRIND == 0;
#else
  return true;
#endif
}

}  // namespace e2e
