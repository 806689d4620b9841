// --help's opening lines on POSIX systems: the pseudo-terminal and the signals.
#include "tools/sim/options.h"

namespace sim {

std::string usageIntro(Language language) {
  if (language == Language::Chinese) {
    return "在伪终端上模拟一个控制模块。第一行输出端口的路径，之后一直运行，\n"
           "直到收到 SIGINT 或 SIGTERM。\n";
  }
  return "Plays a control module over a pseudo-terminal. Prints the port path as the first\n"
         "line, then serves until SIGINT or SIGTERM.\n";
}

}  // namespace sim
