#include <windows.h>

#include "tools/sim/console_hint.h"

namespace sim {

void hintOnConsole(const std::string& path) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return;
  // UTF-16 straight to the console: the console's code page does not matter.
  std::wstring text = L"模拟模块已启动：在 TK4D9P 的“设备路径”列表中选择 ";
  text.append(path.begin(), path.end());  // ASCII: \\.\pipe\tk4d9p-sim-<pid>
  text += L"。关闭此窗口（或按 Ctrl+C）即停止模拟模块。\r\n";
  DWORD written = 0;
  ::WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace sim
