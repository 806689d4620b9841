// Which kind of port a path names, and its transport.
#include "lib/port/transport.h"

#include "lib/port/simulator_port.h"

namespace vz {

std::unique_ptr<Transport> openTransport(const std::string& path, uint32_t baud,
                                         const SerialContext& context) {
  if (isSimulatorPort(path)) return openSimulatorTransport(path, baud, context);
  return openSerialTransport(path, baud, context);
}

}  // namespace vz
