// The poll against replies that come late, as behind a USB adapter that holds small replies
// (FTDI's latency timer, 16 ms by default, longer with Windows' timer tick): tk4d9p-sim
// --delay D at 115200 and 4800 baud. Each tick beside its bound, and the copies of requests
// the library sent (none, since nothing is lost).
//
//   bench_delay [ticks]   (default 30 at 115200; a fifth of that at 4800)
#include <cstdlib>
#include <string>

#include "bench/delay_poll.h"
#include "tests/support/sim_process.h"

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  for (const uint32_t baud : {115200u, 4800u}) {
    for (const int delay : {0, 16, 24, 32}) {
      support::SimProcess sim;
      const std::string path =
          sim.start({"--baud", std::to_string(baud), "--delay", std::to_string(delay)});
      const int n = baud == 4800 ? std::max(3, ticks / 5) : ticks;
      bench::delayRows("", baud, delay, bench::delayedPoll(path, baud, n));
    }
  }
  return 0;
}
