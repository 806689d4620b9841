/*
 * Answers English without a system call, so locale settings change nothing.
 */
#include "tools/sim/language.h"

namespace sim {

Language systemLanguage() { return Language::English; }

}  // namespace sim
