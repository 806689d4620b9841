// The simulator's port on POSIX: a pseudo-terminal (pty.h), published as a link in the user's
// publish directory (port_link.h), that answers only at the line speed of --baud
// (line_speed.h).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "lib/simports/sim_ports.h"
#include "tools/sim/fault_injection.h"
#include "tools/sim/line_speed.h"
#include "tools/sim/pacing.h"
#include "tools/sim/port_link.h"
#include "tools/sim/printable.h"
#include "tools/sim/pty.h"
#include "tools/sim/responder.h"
#include "tools/sim/served_port.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

constexpr size_t kReadChunk = 256;

// The master side of the pty as the responder's wire.
class PtyWire final : public Wire {
 public:
  explicit PtyWire(int master) : master_(master) {}

  // Writes everything unless the pty stays full for kWriteBudget or the port fails.
  void write(std::span<const uint8_t> bytes, const std::atomic<bool>& stop) override {
    const Clock::time_point deadline = Clock::now() + kWriteBudget;
    size_t done = 0;
    while (done < bytes.size() && !stop.load()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return;
      if (Clock::now() >= deadline) return;
      pollfd pfd{master_, POLLOUT, 0};
      ::poll(&pfd, 1, static_cast<int>(kStopCheck.count()));
    }
  }

 private:
  int master_;
};

class PtyPort final : public ServedPort {
 public:
  explicit PtyPort(Responder& responder) : responder_(responder) {}

  void prepare(int instance) override {
    if (!options().publish) return;
    const std::optional<std::string> directory = simports::simulatorPortDirectory(true);
    if (directory && printablePath(*directory) != *directory) {
      // Device discovery leaves out a directory whose name does not show as itself.
      warn("cannot publish the port in " + *directory +
           " (its name holds characters that do not show as themselves); it is not listed by "
           "device discovery");
    } else if (directory) {
      removeStaleLinks(*directory);
      link_ = PortLink(*directory + "/" + linkName(instance));
    } else {
      const std::string wanted = simports::simulatorPortDirectoryPath();
      warn(wanted.empty() ? std::string("no directory to publish the port in (no home directory); "
                                        "it is not listed by device discovery")
                          : "cannot publish the port in " + wanted +
                                " (not a directory of this user's alone); it is not listed by "
                                "device discovery");
    }
  }

  void open(bool /*again*/) override { pty_.emplace(Pty::open()); }

  std::string publish() override {
    const bool published = link_.enabled() && link_.publish(pty_->name());
    return published ? link_.path() : pty_->name();
  }

  std::string devicePath() const override { return pty_->name(); }
  bool isOpen() const override { return pty_.has_value(); }

  void drain() override {
    if (pty_) pty_->drain();
  }

  void close() override {
    link_.withdraw();
    pty_.reset();
  }

  void beginServing() override { wakeUpOnTime(); }
  void endServing() override {}

  void serveOnce(const std::atomic<bool>& stop) override {
    pollfd pfd{pty_->master(), POLLIN, 0};
    auto timeout = std::chrono::duration_cast<milliseconds>(kStopCheck);
    const bool watching = Clock::now() < responder_.watchInputUntil();
    if (watching) timeout = milliseconds(0);
    if (responder_.flooding()) {
      const Clock::time_point now = Clock::now();
      if (now >= responder_.nextFlood()) {
        pfd.events |= POLLOUT;
      } else {
        timeout = std::min(timeout, std::chrono::ceil<milliseconds>(responder_.nextFlood() - now));
      }
    }
    pollfd fds[] = {pfd, {pty_->clientWatch(), POLLIN, 0}};
    const int rc = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (rc < 0) {
      if (errno == EINTR) return;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    pfd = fds[0];
    if ((fds[1].revents & POLLIN) != 0) pty_->clientsChanged();
    if (rc == 0) {
      if (watching) std::this_thread::yield();
      return;
    }
    if ((pfd.revents & POLLOUT) != 0) floodOnce();
    if ((pfd.revents & POLLIN) != 0) {
      readAndAnswer(stop);
    } else if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // Not expected while we hold the slave open; do not spin if it happens.
      sleepFor(kStopCheck, stop);
    }
  }

 private:
  const Options& options() const { return responder_.options(); }

  void readAndAnswer(const std::atomic<bool>& stop) {
    std::array<uint8_t, kReadChunk> chunk{};
    const ssize_t n = ::read(pty_->master(), chunk.data(), chunk.size());
    if (n <= 0) return;
    const Clock::time_point now = Clock::now();
    // At any other speed than ours the bytes are noise to us: nothing is understood, nothing
    // is answered.
    const std::optional<uint32_t> speed = lineSpeed(pty_->slave());
    if (!speed || *speed != options().baud) {
      responder_.garbled();
      return;
    }
    PtyWire wire(pty_->master());
    responder_.receive(std::span(chunk.data(), static_cast<size_t>(n)), now, wire, stop);
  }

  void floodOnce() {
    const std::span<const uint8_t> bytes = floodBytes();
    const ssize_t n = ::write(pty_->master(), bytes.data(), bytes.size());
    responder_.floodSent(n > 0 ? static_cast<size_t>(n) : 0, Clock::now());
  }

  Responder& responder_;
  std::optional<Pty> pty_;  // none while unplugged
  PortLink link_;           // publishes nothing when not enabled
};

}  // namespace

std::unique_ptr<ServedPort> makeServedPort(Responder& responder) {
  return std::make_unique<PtyPort>(responder);
}

}  // namespace sim
