// Round trip of one device function through the real library against module-sim --no-pace,
// beside its floor: a raw write and read of the same bytes over the same kind of
// pseudo-terminal, served by a peer process that is set up as module-sim sets up its port.
//
//   bench_roundtrip [calls]   (default 2000 per side)
//   bench_roundtrip --raw-peer REQUEST-BYTES REPLY-BYTES   (the floor's peer; used internally)
//
// The two sides are measured call by call in turn, so both see the same state of the
// machine. On a virtual machine the floor itself moves a lot between runs (28 to 90 us
// median seen): every round trip wakes four sleeping threads (the peer, the pty's flush
// worker twice, the caller), and a wake-up on an idle virtual CPU costs a trip through the
// host. Taking turns keeps the ratio honest when that happens; the spread of the medians of
// blocks of kBlockCalls is printed so a noisy run can be seen as one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tools/sim-launcher/sim_process.h"

extern char** environ;

namespace {

constexpr int kWarmUpCalls = 300;
constexpr int kBlockCalls = 100;
constexpr int kPeerPollMs = 1000;
constexpr size_t kPeerReadChunk = 256;  // as module-sim reads
constexpr uint32_t kBaud = 115200;

// The floor's peer: opens a pty as module-sim does (master non-blocking, the slave held open
// in raw mode), prints the slave's path, and answers every `requestBytes` read with
// `replyBytes`. Ends when its parent closes the pipe on its standard input.
int rawPeer(size_t requestBytes, size_t replyBytes) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return 1;
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave < 0 || ::tcgetattr(slave, &raw) != 0) return 1;
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave, TCSANOW, &raw) != 0 || ::fcntl(master, F_SETFL, O_NONBLOCK) != 0) {
    return 1;
  }
  std::printf("%s\n", name);
  std::fflush(stdout);

  std::array<uint8_t, kPeerReadChunk> in{};
  const std::vector<uint8_t> out(replyBytes, 0x55);
  size_t pending = 0;
  for (;;) {
    std::array<pollfd, 2> fds{{{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), kPeerPollMs) < 0) return 1;
    if (fds[1].revents != 0) return 0;  // the parent is gone or done
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(master, in.data(), in.size());
    if (n <= 0) continue;
    pending += static_cast<size_t>(n);
    while (pending >= requestBytes) {
      pending -= requestBytes;
      if (::write(master, out.data(), out.size()) < 0) return 1;
    }
  }
}

// A running raw peer and the caller's end of its pty, configured as QSerialPort configures a
// port (raw, 8N1, no flow control, non-blocking).
class RawLink {
 public:
  RawLink(const char* self, size_t requestBytes, size_t replyBytes)
      : request_(requestBytes, 0x33), reply_(replyBytes) {
    int toPeer[2], fromPeer[2];
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
    for (int fd : {toPeer[0], toPeer[1], fromPeer[0], fromPeer[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> args{self, "--raw-peer", std::to_string(requestBytes),
                                  std::to_string(replyBytes)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    control_ = toPeer[1];
    if (rc != 0) throw std::runtime_error("cannot start the raw peer");
    std::string path;
    char c = 0;
    while (::read(fromPeer[0], &c, 1) == 1 && c != '\n') path.push_back(c);
    ::close(fromPeer[0]);

    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) throw std::runtime_error("cannot open " + path);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&tio, B115200);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) throw std::runtime_error("cannot set up " + path);
  }
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;
  ~RawLink() {
    if (fd_ >= 0) ::close(fd_);
    ::close(control_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // One write of the request and the reads until the whole reply is in.
  bool roundTrip() {
    if (::write(fd_, request_.data(), request_.size()) != static_cast<ssize_t>(request_.size())) {
      return false;
    }
    size_t got = 0;
    while (got < reply_.size()) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, kPeerPollMs) <= 0) return false;
      const ssize_t r = ::read(fd_, reply_.data() + got, reply_.size() - got);
      if (r < 0 && errno == EAGAIN) continue;
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int fd_ = -1;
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
    return rawPeer(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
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
