// The line speed a client set on a terminal, read from the kernel. Internal to tk4d9p-sim.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

// The output speed of the terminal open as `fd`, in bits per second: from termios2 (any rate,
// custom ones included) where the kernel has it, else from the classic Bxxx constants.
// nullopt if the speed cannot be read or is not a known constant.
std::optional<uint32_t> lineSpeed(int fd);

}  // namespace sim
