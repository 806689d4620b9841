// Windows: no program known to take USB adapters away, no port told apart as a USB adapter's
// by its name, no groups; a refused open is the port's access rights or a driver's.
#include "lib/vz/serial_platform.h"

namespace vz {

PortClaimers runningPortClaimers() { return {}; }

bool isUsbSerialPort(const std::string& /*port*/) { return false; }

std::string owningGroup(const std::string& /*systemPath*/) { return {}; }

PermissionAdvice permissionDeniedAdvice(const std::string& /*group*/) {
  return {"无权打开端口", "请确认你的用户有权打开该端口。详见 README 的“Serial-port access”一节。"};
}

}  // namespace vz
