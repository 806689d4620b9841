#include "tools/sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/sim/pacing.h"
#include "tools/sim/printable.h"
#include "tools/sim/responder.h"
#include "tools/sim/served_port.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

// If plugging back in fails (out of ptys, a pipe that cannot be made), try again after this
// long.
constexpr milliseconds kReplugRetry{1000};

std::atomic<int> instanceCount{0};

}  // namespace

struct ModuleSim::Impl {
  explicit Impl(Options options)
      : responder(std::move(options)),
        port(makeServedPort(responder)),
        instance(instanceCount.fetch_add(1)) {}

  const Options& options() const { return responder.options(); }

  Responder responder;
  const std::unique_ptr<ServedPort> port;

  // Guards what the accessors read from other threads.
  mutable std::mutex mutex;
  std::string clientPath;
  std::string devicePath;
  bool plugged = false;

  // Serve thread only.
  const int instance;
  bool started = false;
  std::optional<Clock::time_point> replugAt;

  // Marks the module unplugged before the client can notice, so that whoever sees the
  // hang-up also sees plugged() false.
  void closePort() {
    {
      std::lock_guard lock(mutex);
      devicePath.clear();
      plugged = false;
    }
    port->close();
  }

  // Makes the port and publishes it; only then does it count as plugged in.
  std::string plugIn(bool again) {
    port->open(again);
    responder.reconnect();
    const std::string client = port->publish();
    std::lock_guard lock(mutex);
    devicePath = port->devicePath();
    clientPath = client;
    plugged = true;
    return clientPath;
  }

  // Lets the client read what was sent, then pulls the cable: the client's reads and writes
  // fail with a hang-up, and the published entry disappears.
  void unplug() {
    port->drain();
    closePort();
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
      plugIn(true);
      replugAt.reset();
    } catch (const std::runtime_error& e) {
      warn(std::string("cannot plug back in: ") + e.what());
      replugAt = now + kReplugRetry;
    }
  }

  void serve(const std::atomic<bool>& stop) {
    struct Serving {
      explicit Serving(ServedPort& p) : port(p) { port.beginServing(); }
      ~Serving() { port.endServing(); }
      Serving(const Serving&) = delete;
      Serving& operator=(const Serving&) = delete;
      ServedPort& port;
    } serving(*port);
    while (!stop.load()) {
      if (!port->isOpen()) {
        waitForReplug(stop);
        continue;
      }
      if (responder.vanishDue()) {
        unplug();
        continue;
      }
      port->serveOnce(stop);
    }
  }
};

ModuleSim::ModuleSim(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ModuleSim::~ModuleSim() {
  stopThread();
  impl_->closePort();
}

std::string ModuleSim::start() {
  if (impl_->started) throw std::logic_error("ModuleSim::start called twice");
  impl_->port->prepare(impl_->instance);
  const std::string path = impl_->plugIn(false);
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
  return impl_->devicePath;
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
