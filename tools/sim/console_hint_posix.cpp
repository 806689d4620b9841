/*
 * Supplies an empty definition, so callers need no platform check.
 */
#include "tools/sim/console_hint.h"

namespace sim {

void hintOnConsole(const std::string&) {}

}  // namespace sim
