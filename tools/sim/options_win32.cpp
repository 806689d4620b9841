// --help's opening lines on Windows: the named pipe, Ctrl+C and the console window.
#include "tools/sim/options.h"

namespace sim {

std::string usageIntro(Language language) {
  if (language == Language::Chinese) {
    return "在命名管道 \\\\.\\pipe\\tk4d9p-sim-<进程号> 上模拟一个控制模块，\n"
           "TK4D9P 的“设备路径”列表会列出它。第一行输出管道名，之后一直运行，\n"
           "直到按 Ctrl+C 或关闭它的控制台窗口。\n";
  }
  return "Plays a control module on the named pipe \\\\.\\pipe\\tk4d9p-sim-<pid>, which\n"
         "TK4D9P lists among its device paths. Prints the pipe's name as the first line,\n"
         "then serves until Ctrl+C, or until its console window is closed.\n";
}

}  // namespace sim
