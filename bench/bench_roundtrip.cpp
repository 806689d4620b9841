// Round trip of one device function through the real library against tk4d9p-sim --no-pace,
// beside its floor: a raw write and read of the same bytes over the same kind of
// pseudo-terminal, served by a peer process that is set up as tk4d9p-sim sets up its port.
//
//   bench_roundtrip [calls]   (default 2000 per side)
//   bench_roundtrip --raw-peer REQUEST-BYTES REPLY-BYTES   (the floor's peer; used internally)
//
// The two sides are measured call by call in turn, so both see the same state of the
// machine. On a virtual machine the floor itself moves a lot between runs: every round trip
// wakes four sleeping threads (the peer, the pty's flush worker twice, the caller), and a
// wake-up on an idle virtual CPU costs a trip through the host. Taking turns keeps the ratio
// honest when that happens; the spread of the medians of blocks of kBlockCalls is printed so a
// noisy run can be seen as one.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "device/device_buffer.h"
#include "device/vzlib.h"
#include "tests/support/pty_pair.h"
#include "tests/support/raw_client.h"
#include "tests/support/sim_process.h"

using support::SimProcess;

namespace {

constexpr int kWarmUpCalls = 300;
constexpr int kBlockCalls = 100;
constexpr int kPeerPollMs = 1000;
constexpr std::chrono::milliseconds kPeerTimeout{kPeerPollMs};
constexpr size_t kPeerReadChunk = 256;  // as tk4d9p-sim reads
constexpr uint32_t kBaud = 115200;

// The floor's peer: opens a pty as tk4d9p-sim does (master non-blocking, the slave held open
// in raw mode), prints the slave's path, and answers every `requestBytes` read with
// `replyBytes`. Ends on SIGTERM from the benchmark, or when the benchmark itself ends.
int rawPeer(size_t requestBytes, size_t replyBytes) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  support::PtyPair pty;
  pty.setMasterNonBlocking();
  std::printf("%s\n", pty.path().c_str());
  std::fflush(stdout);

  std::array<uint8_t, kPeerReadChunk> in{};
  const std::vector<uint8_t> out(replyBytes, 0x55);
  size_t pending = 0;
  for (;;) {
    pollfd fds{pty.master(), POLLIN, 0};
    if (::poll(&fds, 1, kPeerPollMs) < 0) return 1;
    if ((fds.revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(pty.master(), in.data(), in.size());
    if (n <= 0) continue;
    pending += static_cast<size_t>(n);
    while (pending >= requestBytes) {
      pending -= requestBytes;
      if (::write(pty.master(), out.data(), out.size()) < 0) return 1;
    }
  }
}

// A running raw peer and the caller's end of its pty, set up raw as the library sets up a
// port.
class RawLink {
 public:
  RawLink(const char* self, size_t requestBytes, size_t replyBytes)
      : peer_(self),
        client_(
            peer_.start({"--raw-peer", std::to_string(requestBytes), std::to_string(replyBytes)}),
            kBaud),
        request_(requestBytes, 0x33),
        reply_(replyBytes) {
    if (!client_.ok()) throw std::runtime_error("cannot open " + peer_.path());
  }

  // One write of the request and the reads until the whole reply is in.
  bool roundTrip() {
    return client_.sendBytes(request_) && client_.receiveExactly(reply_, kPeerTimeout);
  }

 private:
  support::ChildProcess peer_;  // before the client, which opens its port
  support::RawClient client_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

// Times one call into `samples`, in microseconds.
template <class Call>
void timeCall(std::vector<double>& samples, Call&& call) {
  const auto start = bench::Clock::now();
  call();
  samples.push_back(bench::millisSince(start) * 1000);
}

// Medians of consecutive blocks of kBlockCalls samples: how much the figure moved in the run.
std::vector<double> blockMedians(const std::vector<double>& samples) {
  std::vector<double> medians;
  for (size_t at = 0; at + kBlockCalls <= samples.size(); at += kBlockCalls) {
    medians.push_back(bench::median(
        std::vector<double>(samples.begin() + static_cast<ptrdiff_t>(at),
                            samples.begin() + static_cast<ptrdiff_t>(at + kBlockCalls))));
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--raw-peer") == 0) {
    try {
      return rawPeer(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  const int calls = argc > 1 ? std::max(kBlockCalls, std::atoi(argv[1])) : 2000;
  const size_t request = bench::wireBytes(proto::makeCall(0, DeviceFunction::GetGear, 0));
  const size_t reply = bench::readCallBytes(DeviceFunction::GetGear, 1) - request;

  std::vector<double> lib, raw;
  try {
    RawLink link(argv[0], request, reply);
    SimProcess sim;
    const std::string path = sim.start({"--no-pace", "--no-publish"});
    std::wstring widePath(path.begin(), path.end());
    VZString vzPath(widePath.c_str());
    VZSerialDevice device;
    device.SetTimeout(500);
    device.Connect(&vzPath, kBaud);
    VZSerialDeviceBuffer buffer{};
    auto libraryCall = [&] { device.FunExec(DeviceFunction::GetGear, 0, &buffer); };
    auto rawCall = [&] {
      if (!link.roundTrip()) throw std::runtime_error("raw round trip failed");
    };

    std::vector<double> warmUp;
    for (int i = 0; i < kWarmUpCalls; ++i) {
      timeCall(warmUp, libraryCall);
      timeCall(warmUp, rawCall);
    }
    // One call of each in turn, the side that goes first alternating, so that both see the
    // same state of the machine and neither always follows the other.
    for (int i = 0; i < calls; ++i) {
      if (i % 2 == 0) {
        timeCall(raw, rawCall);
        timeCall(lib, libraryCall);
      } else {
        timeCall(lib, libraryCall);
        timeCall(raw, rawCall);
      }
    }
    device.Close();
  } catch (VZException* e) {
    std::fprintf(stderr, "library round trip failed\n");
    VZExceptionFactory::Recycle(&e);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  const double libMedian = bench::median(lib), rawMedian = bench::median(raw);
  const std::vector<double> libBlocks = blockMedians(lib), rawBlocks = blockMedians(raw);
  std::vector<double> blockRatios;
  for (size_t i = 0; i < libBlocks.size(); ++i) blockRatios.push_back(libBlocks[i] / rawBlocks[i]);
  std::printf(
      "round trip, %zu calls each, alternating: library median %.1f us (blocks of %d: "
      "%.1f..%.1f), raw floor median %.1f us (blocks %.1f..%.1f), block ratios %.2f..%.2f\n",
      lib.size(), libMedian, kBlockCalls, bench::percentile(libBlocks, 0),
      bench::percentile(libBlocks, 1), rawMedian, bench::percentile(rawBlocks, 0),
      bench::percentile(rawBlocks, 1), bench::percentile(blockRatios, 0),
      bench::percentile(blockRatios, 1));
  bench::row("round trip, median", libMedian, "us", rawMedian, "raw pty write+read", 2.0);
  // The tail is the machine's scheduling more than the library: shown, not a target.
  bench::row("round trip, p99", bench::percentile(lib, 0.99), "us", bench::percentile(raw, 0.99),
             "raw pty write+read", bench::kNoTarget);
  return 0;
}
