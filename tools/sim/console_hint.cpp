#include "tools/sim/console_hint.h"

namespace sim {

std::string hintText(Language language, const std::string& path) {
  // Two lines, each within a console's 80 columns (a Chinese character takes two).
  if (language == Language::Chinese) {
    return "模拟模块已启动：在 TK4D9P 的“设备路径”列表中选择\n" + path +
           "。关闭此窗口（或按 Ctrl+C）即停止模拟模块。\n";
  }
  return "Simulated module running. In TK4D9P, pick " + path +
         "\nin the device path list. Closing this window (or Ctrl+C) stops it.\n";
}

}  // namespace sim
