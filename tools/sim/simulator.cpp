// The simulator on a pseudo-terminal: the serve loop that ties the module's behaviour to the
// pty, the published link, the pacing and the faults.
#include "tools/sim/simulator.h"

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

#include "lib/portreg/port_registry.h"
#include "tools/sim/fault_injection.h"
#include "tools/sim/line_speed.h"
#include "tools/sim/pacing.h"
#include "tools/sim/port_link.h"
#include "tools/sim/pty.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

// A reply that the pty cannot take within this long (nobody reads the port) is given up.
constexpr milliseconds kWriteBudget{2000};
// If plugging back in fails (out of ptys), try again after this long.
constexpr milliseconds kReplugRetry{1000};
constexpr size_t kReadChunk = 256;

std::atomic<int> instanceCount{0};

Settings initialSettings(const Options& options) {
  if (options.eepromPath.empty()) return {};
  const size_t slash = options.eepromPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : options.eepromPath.substr(0, slash);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw EepromError("eeprom file " + options.eepromPath + ": directory " + directory +
                      " does not exist");
  }
  removeStaleTempFiles(options.eepromPath);
  return loadSettings(options.eepromPath).value_or(Settings{});
}

Module::StoreHook storeHook(const Options& options) {
  if (options.eepromPath.empty()) return {};
  return [path = options.eepromPath](const Settings& settings) {
    std::string error;
    if (storeSettings(path, settings, error)) return true;
    std::fprintf(stderr, "tk4d9p-sim: settings not stored: %s\n", error.c_str());
    return false;
  };
}

}  // namespace

struct ModuleSim::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        faults(options),
        pacing(options.baud),
        module(options, initialSettings(options), storeHook(options)),
        instance(instanceCount.fetch_add(1)) {}

  Options options;
  FaultInjector faults;
  LinePacing pacing;

  // Guards what the accessors read from other threads.
  mutable std::mutex mutex;
  Module module;
  int64_t calls = 0;
  std::string clientPath;
  std::string ptsPath;
  bool plugged = false;

  // Serve thread only.
  const int instance;
  bool started = false;
  std::optional<Pty> pty;  // none while unplugged
  PortLink link;           // publishes nothing when not enabled
  proto::Decoder decoder;
  // Until when the serve loop looks for input without sleeping (see kWatchAfterReply).
  Clock::time_point watchInputUntil{};
  bool flooding = false;
  Clock::time_point nextFlood{};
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
    decoder.reset();
    flooding = false;
    const bool published = link.enabled() && link.publish(pty->name());
    std::lock_guard lock(mutex);
    ptsPath = pty->name();
    clientPath = published ? link.path() : pty->name();
    calls = 0;
    plugged = true;
    return clientPath;
  }

  // Lets the client read what was sent, then pulls the cable: the client's reads and writes
  // fail with a hang-up, and the link disappears.
  void unplug() {
    pty->drain();
    closePty();
    if (options.replugMs > 0) {
      replugAt = Clock::now() + milliseconds(options.replugMs);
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
      std::fprintf(stderr, "tk4d9p-sim: cannot plug back in: %s\n", e.what());
      replugAt = now + kReplugRetry;
    }
  }

  bool vanishDue() const {
    std::lock_guard lock(mutex);
    return options.vanishAfter >= 0 && calls >= options.vanishAfter;
  }

  // Writes everything unless the pty stays full for kWriteBudget or the port fails.
  void writeAll(const std::vector<uint8_t>& bytes, const std::atomic<bool>& stop) {
    const int master = pty->master();
    const Clock::time_point deadline = Clock::now() + kWriteBudget;
    size_t done = 0;
    while (done < bytes.size() && !stop.load()) {
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return;
      if (Clock::now() >= deadline) return;
      pollfd pfd{master, POLLOUT, 0};
      ::poll(&pfd, 1, static_cast<int>(kStopCheck.count()));
    }
  }

  // Answers `request`, whose last byte arrived (in wire time) at `arrival`. With pacing, the
  // reply is written in one piece at the moment its last byte would reach the client: after
  // the request is in, any --delay, and the reply's own wire time, and not before the wire
  // is free of the previous reply. One sleep per reply, so no wake-up is paid twice.
  void respond(const proto::Frame& request, Clock::time_point arrival,
               const std::atomic<bool>& stop) {
    std::optional<proto::Frame> answer;
    {
      std::lock_guard lock(mutex);
      answer = module.handle(request);
      if (answer) ++calls;
    }
    if (!answer) return;
    if (faults.floods()) {
      flooding = true;
      nextFlood = Clock::now();
      return;
    }
    const std::optional<std::vector<uint8_t>> bytes = faults.wireBytes(*answer);
    if (!bytes) return;
    const auto delay = milliseconds(options.delayMs);
    if (options.pace) {
      if (!waitUntilOnTime(pacing.replyArrives(arrival + delay, bytes->size()), stop)) return;
      writeAll(*bytes, stop);
      watchInputUntil = Clock::now() + kWatchAfterReply;
      return;
    } else if (options.delayMs > 0 && !sleepFor(delay, stop)) {
      return;
    }
    writeAll(*bytes, stop);
  }

  void readAndAnswer(const std::atomic<bool>& stop) {
    std::array<uint8_t, kReadChunk> chunk{};
    const ssize_t n = ::read(pty->master(), chunk.data(), chunk.size());
    if (n <= 0) return;
    const Clock::time_point now = Clock::now();
    // At any other speed than ours the bytes are noise to us: nothing is understood, nothing
    // is answered.
    const std::optional<uint32_t> speed = lineSpeed(pty->slave());
    if (!speed || *speed != options.baud) {
      decoder.reset();
      return;
    }
    if (flooding) return;
    Clock::time_point arrival = pacing.chunkStart(now);
    for (ssize_t i = 0; i < n; ++i) {
      if (options.pace) arrival += pacing.byteTime();
      proto::Frame request;
      if (decoder.feed(chunk[static_cast<size_t>(i)], request) != proto::Decoder::Result::Frame) {
        continue;
      }
      respond(request, arrival, stop);
      if (stop.load()) return;
      if (flooding || vanishDue()) break;
    }
    pacing.chunkEnd(arrival);
  }

  void floodOnce() {
    const std::span<const uint8_t> bytes = floodBytes();
    const ssize_t n = ::write(pty->master(), bytes.data(), bytes.size());
    const Clock::time_point now = Clock::now();
    if (n > 0 && options.pace) {
      nextFlood = std::max(nextFlood, now) + wireTime(static_cast<size_t>(n), options.baud);
    } else {
      nextFlood = now;
    }
  }

  void serve(const std::atomic<bool>& stop) {
    wakeUpOnTime();
    while (!stop.load()) {
      if (!pty) {
        waitForReplug(stop);
        continue;
      }
      if (vanishDue()) {
        unplug();
        continue;
      }
      pollfd pfd{pty->master(), POLLIN, 0};
      auto timeout = std::chrono::duration_cast<milliseconds>(kStopCheck);
      const bool watching = Clock::now() < watchInputUntil;
      if (watching) timeout = milliseconds(0);
      if (flooding) {
        const Clock::time_point now = Clock::now();
        if (now >= nextFlood) {
          pfd.events |= POLLOUT;
        } else {
          timeout = std::min(timeout, std::chrono::ceil<milliseconds>(nextFlood - now));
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
  if (impl_->options.publish) {
    if (const auto directory = portreg::simulatorPortDirectory(true)) {
      removeStaleLinks(*directory);
      impl_->link = PortLink(*directory + "/" + linkName(impl_->instance));
    } else {
      std::fprintf(stderr,
                   "tk4d9p-sim: no private directory to publish the port in; it is not "
                   "listed by device discovery\n");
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
      std::fprintf(stderr, "tk4d9p-sim: stopped serving: %s\n", e.what());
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

Settings ModuleSim::working() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->module.working();
}

Settings ModuleSim::stored() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->module.stored();
}

int64_t ModuleSim::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

Effects ModuleSim::effects() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->module.effects();
}

bool ModuleSim::plugged() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->plugged;
}

}  // namespace sim
