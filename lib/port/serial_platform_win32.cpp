// Windows: no program known to take USB adapters away, no port told apart as a USB adapter's
// by its name, no groups; a refused open is the port's access rights or a driver's.
#include "lib/port/serial_platform.h"

namespace vz {

PortClaimers runningPortClaimers() { return {}; }

bool isUsbSerialPort(const std::string& /*port*/) { return false; }

std::string portOwnership(const std::string& /*systemPath*/) { return {}; }

PermissionAdvice permissionDeniedAdvice(const std::string& /*ownership*/,
                                        const std::string& /*port*/) {
  return {"无权打开端口",
          "你的用户没有打开该端口的权限：请换一个有权限的用户运行本工具，或请管理员检查该端口的"
          "权限。"};
}

}  // namespace vz
