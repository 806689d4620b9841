#include "tools/sim/console_hint.h"

namespace sim {

std::string hintText(Language language, const std::string& path) {
  if (language == Language::Chinese) {
    return "模拟模块已启动：在 TK4D9P 的“设备路径”列表中选择 " + path +
           "。关闭此窗口（或按 Ctrl+C）即停止模拟模块。\n";
  }
  return "Simulated module running: pick " + path +
         " in TK4D9P's device path list. Close this window (or press Ctrl+C) to stop it.\n";
}

}  // namespace sim
