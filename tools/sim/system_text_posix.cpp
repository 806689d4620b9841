/*
 * Passes arguments and output through as raw bytes, with no check that they are UTF-8.
 */
#include "tools/sim/system_text.h"

namespace sim {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void writeText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace sim
