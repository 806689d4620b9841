// Windows: the simulator does not run here, so nothing is published.
#include "lib/simports/sim_ports.h"

namespace simports {

std::optional<std::string> simulatorPortDirectory(bool /*create*/) { return std::nullopt; }

}  // namespace simports
