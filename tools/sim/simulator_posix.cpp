#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "lib/simports/sim_ports.h"
#include "tools/sim/fault_injection.h"
#include "tools/sim/line_speed.h"
#include "tools/sim/pacing.h"
#include "tools/sim/port_link.h"
#include "tools/sim/pty.h"
#include "tools/sim/responder.h"
#include "tools/sim/simulator.h"
#include "tools/sim/text.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

// A reply that the pty cannot take within this long (nobody reads the port) is given up.
constexpr milliseconds kWriteBudget{2000};
// If plugging back in fails (out of ptys), try again after this long.
constexpr milliseconds kReplugRetry{1000};
constexpr size_t kReadChunk = 256;

std::atomic<int> instanceCount{0};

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

}  // namespace

struct ModuleSim::Impl {
  explicit Impl(Options options)
      : responder(std::move(options)), instance(instanceCount.fetch_add(1)) {}

  const Options& options() const { return responder.options(); }

  Responder responder;

  // Guards what the accessors read from other threads.
  mutable std::mutex mutex;
  std::string clientPath;
  std::string ptsPath;
  bool plugged = false;

  // Serve thread only.
  const int instance;
  bool started = false;
  std::optional<Pty> pty;  // none while unplugged
  PortLink link;           // publishes nothing when not enabled
  std::optional<Clock::time_point> replugAt;

  // Marks the module unplugged before the client can notice, so that whoever sees the
  // hang-up also sees plugged() false.
  void closePty() {
    {
      std::lock_guard lock(mutex);
      ptsPath.clear();
      plugged = false;
    }
    link.withdraw();
    pty.reset();
  }

  // Creates the pty and publishes it; only then does it count as plugged in.
  std::string plugIn() {
    pty.emplace(Pty::open());
    responder.reconnect();
    const bool published = link.enabled() && link.publish(pty->name());
    std::lock_guard lock(mutex);
    ptsPath = pty->name();
    clientPath = published ? link.path() : pty->name();
    plugged = true;
    return clientPath;
  }

  // Lets the client read what was sent, then pulls the cable: the client's reads and writes
  // fail with a hang-up, and the link disappears.
  void unplug() {
    pty->drain();
    closePty();
    if (options().replugMs > 0) {
      replugAt = Clock::now() + milliseconds(options().replugMs);
    } else {
      replugAt.reset();
    }
  }

  void waitForReplug(const std::atomic<bool>& stop) {
    const Clock::time_point now = Clock::now();
    if (!replugAt || now < *replugAt) {
      sleepUntil(replugAt ? std::min(*replugAt, now + kStopCheck) : now + kStopCheck, stop);
      return;
    }
    try {
      plugIn();
      replugAt.reset();
    } catch (const std::runtime_error& e) {
      warn(std::string("cannot plug back in: ") + e.what());
      replugAt = now + kReplugRetry;
    }
  }

  void readAndAnswer(const std::atomic<bool>& stop) {
    std::array<uint8_t, kReadChunk> chunk{};
    const ssize_t n = ::read(pty->master(), chunk.data(), chunk.size());
    if (n <= 0) return;
    const Clock::time_point now = Clock::now();
    // At any other speed than ours the bytes are noise to us: nothing is understood, nothing
    // is answered.
    const std::optional<uint32_t> speed = lineSpeed(pty->slave());
    if (!speed || *speed != options().baud) {
      responder.garbled();
      return;
    }
    PtyWire wire(pty->master());
    responder.receive(std::span(chunk.data(), static_cast<size_t>(n)), now, wire, stop);
  }

  void floodOnce() {
    const std::span<const uint8_t> bytes = floodBytes();
    const ssize_t n = ::write(pty->master(), bytes.data(), bytes.size());
    responder.floodSent(n > 0 ? static_cast<size_t>(n) : 0, Clock::now());
  }

  void serve(const std::atomic<bool>& stop) {
    wakeUpOnTime();
    while (!stop.load()) {
      if (!pty) {
        waitForReplug(stop);
        continue;
      }
      if (responder.vanishDue()) {
        unplug();
        continue;
      }
      pollfd pfd{pty->master(), POLLIN, 0};
      auto timeout = std::chrono::duration_cast<milliseconds>(kStopCheck);
      const bool watching = Clock::now() < responder.watchInputUntil();
      if (watching) timeout = milliseconds(0);
      if (responder.flooding()) {
        const Clock::time_point now = Clock::now();
        if (now >= responder.nextFlood()) {
          pfd.events |= POLLOUT;
        } else {
          timeout = std::min(timeout, std::chrono::ceil<milliseconds>(responder.nextFlood() - now));
        }
      }
      pollfd fds[] = {pfd, {pty->clientWatch(), POLLIN, 0}};
      const int rc = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
      if (rc < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      pfd = fds[0];
      if ((fds[1].revents & POLLIN) != 0) pty->clientsChanged();
      if (rc == 0) {
        if (watching) std::this_thread::yield();
        continue;
      }
      if ((pfd.revents & POLLOUT) != 0) floodOnce();
      if ((pfd.revents & POLLIN) != 0) {
        readAndAnswer(stop);
      } else if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // Not expected while we hold the slave open; do not spin if it happens.
        sleepFor(kStopCheck, stop);
      }
    }
  }
};

ModuleSim::ModuleSim(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ModuleSim::~ModuleSim() {
  stopThread();
  impl_->closePty();
}

std::string ModuleSim::start() {
  if (impl_->started) throw std::logic_error("ModuleSim::start called twice");
  if (impl_->options().publish) {
    if (const auto directory = simports::simulatorPortDirectory(true)) {
      removeStaleLinks(*directory);
      impl_->link = PortLink(*directory + "/" + linkName(impl_->instance));
    } else {
      const std::string wanted = simports::simulatorPortDirectoryPath();
      warn(wanted.empty() ? std::string("no directory to publish the port in (no home directory); "
                                        "it is not listed by device discovery")
                          : "cannot publish the port in " + wanted +
                                " (not a directory of this user's alone); it is not listed by "
                                "device discovery");
    }
  }
  const std::string path = impl_->plugIn();
  impl_->started = true;
  return path;
}

void ModuleSim::serve(const std::atomic<bool>& stop) {
  if (!impl_->started) throw std::logic_error("ModuleSim::serve called before start");
  impl_->serve(stop);
}

void ModuleSim::startThread() {
  if (thread_.joinable()) return;
  if (!impl_->started) start();
  threadStop_.store(false);
  thread_ = std::thread([this] {
    try {
      impl_->serve(threadStop_);
    } catch (const std::exception& e) {  // nothing may escape a thread
      warn(std::string("stopped serving: ") + e.what());
    }
  });
}

void ModuleSim::stopThread() {
  threadStop_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::string ModuleSim::path() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->clientPath;
}

std::string ModuleSim::devicePath() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ptsPath;
}

Settings ModuleSim::working() const { return impl_->responder.working(); }

Settings ModuleSim::stored() const { return impl_->responder.stored(); }

int64_t ModuleSim::calls() const { return impl_->responder.calls(); }

Effects ModuleSim::effects() const { return impl_->responder.effects(); }

bool ModuleSim::plugged() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->plugged;
}

}  // namespace sim
