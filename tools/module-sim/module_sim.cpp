// The simulator on a pseudo-terminal: pty and publish link, line speed, pacing, faults, the
// serve loop.
#include "tools/module-sim/module_sim.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "lib/protocol/port_registry.h"
#include "tools/module-sim/line_speed.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest wait before the stop flag is looked at again, in poll and in every sleep.
constexpr milliseconds kStopCheck{50};
// A reply that the pty cannot take within this long (nobody reads the port) is given up.
constexpr milliseconds kWriteBudget{2000};
// Before unplugging, the client gets this long to read the last reply.
constexpr milliseconds kDrainBudget{200};
constexpr milliseconds kDrainCheck{2};
constexpr milliseconds kDrainSettle{20};
// If plugging back in fails (out of ptys), try again after this long.
constexpr milliseconds kReplugRetry{1000};
constexpr size_t kReadChunk = 256;
constexpr size_t kHugeModelBytes = size_t{64} * 1024;
constexpr size_t kFloodChunk = 64;
constexpr uint8_t kFloodByte = 0xA5;
constexpr uint8_t kOversizedByte = 0x55;
constexpr int kWireBitsPerByte = 10;  // 8N1: start bit, eight data bits, stop bit
// A real module answers the moment its UART has the bytes; a sleeping process wakes up late,
// by tens of microseconds on an idle machine and by hundreds on a virtual one, which the
// pacing would add to every call on top of the wire time. So, with pacing, the simulator
// watches the clock for the last stretch before a reply is due instead of sleeping through
// it, and after a reply keeps looking for the next request for a while before it sleeps in
// poll (a client's next request usually follows within that). It yields the processor on
// every turn. This costs the simulator CPU time only while a client is talking to it.
constexpr std::chrono::microseconds kWatchBeforeDue{250};
constexpr std::chrono::microseconds kWatchAfterReply{1000};

std::atomic<int> instanceCount{0};

// splitmix64: small, fast, and the same sequence on every platform for a given seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  bool chance(double p) {
    if (p <= 0) return false;
    return static_cast<double>(next() >> 11) * 0x1.0p-53 < p;
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  uint64_t state_;
};

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

std::chrono::nanoseconds wireTime(size_t bytes, uint32_t baud) {
  return std::chrono::nanoseconds(static_cast<int64_t>(bytes) * kWireBitsPerByte * 1'000'000'000LL /
                                  baud);
}

// Sleeps until `deadline` in slices, so a stop request is seen. False if stopped first.
bool sleepUntil(Clock::time_point deadline, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(std::min(deadline, now + kStopCheck));
  }
  return false;
}

bool sleepFor(std::chrono::nanoseconds duration, const std::atomic<bool>& stop) {
  return sleepUntil(Clock::now() + duration, stop);
}

// Sleeps until kWatchBeforeDue before `deadline`, then yields until it. False if stopped.
bool waitUntilOnTime(Clock::time_point deadline, const std::atomic<bool>& stop) {
  if (!sleepUntil(deadline - kWatchBeforeDue, stop)) return false;
  while (Clock::now() < deadline) {
    if (stop.load()) return false;
    std::this_thread::yield();
  }
  return true;
}

// The kernel lets a sleeping thread wake up to 50 us late by default (timer slack), to batch
// wake-ups. At 2000000 baud a whole reply takes 45 us on the wire, so the pacing asks for
// wake-ups on time. Linux only; elsewhere the default stays.
void wakeUpOnTime() {
#if defined(__linux__)
  (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

// COBS without the length limit of proto::encode, for the hostile replies that exceed it.
std::vector<uint8_t> cobsFrame(const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out;
  out.reserve(content.size() + content.size() / 254 + 2);
  size_t codeAt = out.size();
  out.push_back(0);
  uint8_t run = 1;
  for (uint8_t byte : content) {
    if (byte != 0) {
      out.push_back(byte);
      ++run;
    }
    if (byte == 0 || run == 0xFF) {
      out[codeAt] = run;
      codeAt = out.size();
      out.push_back(0);
      run = 1;
    }
  }
  out[codeAt] = run;
  out.push_back(0x00);
  return out;
}

std::vector<uint8_t> encodeFrame(const proto::Frame& frame) {
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  const size_t size = proto::encode(frame, wire);
  return {wire.begin(), wire.begin() + static_cast<ptrdiff_t>(size)};
}

// A model id reply of `length` bytes, far beyond what a frame may carry.
std::vector<uint8_t> hugeModelReply(const proto::Frame& reply, size_t length) {
  std::vector<uint8_t> content{static_cast<uint8_t>(reply.type), reply.seq,
                               static_cast<uint8_t>(reply.code & 0xFF),
                               static_cast<uint8_t>(reply.code >> 8)};
  content.resize(content.size() + length, 'M');
  const uint16_t crc = proto::crc16(content);
  content.push_back(static_cast<uint8_t>(crc & 0xFF));
  content.push_back(static_cast<uint8_t>(crc >> 8));
  return cobsFrame(content);
}

// The bytes that go on the wire for `reply`, bent as the hostile mode says.
std::vector<uint8_t> wireBytes(proto::Frame reply, Hostile hostile) {
  switch (hostile) {
    case Hostile::Oversized: {
      std::vector<uint8_t> bytes(4 * proto::kMaxWireFrame, kOversizedByte);
      bytes.push_back(0x00);
      return bytes;
    }
    case Hostile::HugeModel:
      if (reply.type == proto::FrameType::ModelReply) return hugeModelReply(reply, kHugeModelBytes);
      break;
    case Hostile::BadUtf8:
      if (reply.type == proto::FrameType::ModelReply) {
        // A lone continuation byte, a truncated sequence, and bytes UTF-8 never uses.
        constexpr uint8_t kInvalid[] = {'H', 'X', '-', 0x80, 0xC3, 0x28, 0xFF, 0xFE};
        std::copy(std::begin(kInvalid), std::end(kInvalid), reply.payload.begin());
        reply.length = sizeof kInvalid;
      }
      break;
    case Hostile::WrongSeq:
      reply.seq = static_cast<uint8_t>(reply.seq + 128);
      break;
    case Hostile::WrongCode:
      // Only replies to function calls carry a function code; the handshake still works.
      if (reply.type == proto::FrameType::CallReply || reply.type == proto::FrameType::Error) {
        reply.code = static_cast<uint16_t>(reply.code ^ 0x0100);
      }
      break;
    case Hostile::HalfReply: {
      std::vector<uint8_t> bytes = encodeFrame(reply);
      bytes.resize(std::max<size_t>(1, bytes.size() / 2));
      return bytes;
    }
    case Hostile::Flood:
    case Hostile::None:
      break;
  }
  return encodeFrame(reply);
}

// Removes links of simulators that are gone (killed without cleanup), so that a later
// process with the same pid is not taken for a simulator by device discovery.
void removeStaleLinks(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  const std::string prefix = proto::kSimulatorLinkPrefix;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    pid_t pid = 0;
    const auto [end, ec] =
        std::from_chars(name.data() + prefix.size(), name.data() + name.size(), pid);
    (void)end;
    if (ec != std::errc{} || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(directory + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& path : stale) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(path.c_str());
  }
}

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
    std::fprintf(stderr, "module-sim: settings not stored: %s\n", error.c_str());
    return false;
  };
}

}  // namespace

struct ModuleSim::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        rng(options.seed),
        module(options, initialSettings(options), storeHook(options)),
        instance(instanceCount.fetch_add(1)) {}

  Options options;
  Rng rng;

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
  int master = -1;
  // Held open and never read, so the master sees no hang-up between clients.
  int slave = -1;
  std::string slaveName;
  std::string linkPath;         // empty when not published
  std::string publishedTarget;  // what the link points to while it exists
  proto::Decoder decoder;
  // Pacing: when the last byte read so far would have arrived over the wire, and when the
  // wire to the client is free again (the end of the last reply).
  Clock::time_point inboundClock{};
  Clock::time_point outboundClock{};
  // Until when the serve loop looks for input without sleeping (see kWatchAfterReply).
  Clock::time_point watchInputUntil{};
  bool flooding = false;
  Clock::time_point nextFlood{};
  std::optional<Clock::time_point> replugAt;

  std::string linkName() const {
    std::string name = proto::kSimulatorLinkPrefix + std::to_string(::getpid());
    // Discovery lists only "module-sim-<pid>"; further simulators in one process (tests) get
    // their own names so that none replaces or withdraws another's link.
    if (instance > 0) name += "-" + std::to_string(instance);
    return name;
  }

  void openPty() {
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) throw std::runtime_error(errnoText("cannot create a pseudo-terminal"));
    char name[128];
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
      const std::string text = errnoText("cannot set up the pseudo-terminal");
      ::close(m);
      throw std::runtime_error(text);
    }
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (s < 0 || ::tcgetattr(s, &raw) != 0) {
      const std::string text = errnoText(std::string("cannot open ") + name);
      if (s >= 0) ::close(s);
      ::close(m);
      throw std::runtime_error(text);
    }
    // Raw from the start, so nothing a client sends is echoed or altered before it sets its
    // own mode.
    ::cfmakeraw(&raw);
    if (::tcsetattr(s, TCSANOW, &raw) != 0 || ::fcntl(m, F_SETFL, O_NONBLOCK) != 0) {
      const std::string text = errnoText(std::string("cannot configure ") + name);
      ::close(s);
      ::close(m);
      throw std::runtime_error(text);
    }
    master = m;
    slave = s;
    slaveName = name;
    decoder.reset();
    flooding = false;
  }

  // Marks the module unplugged before the client can notice, so that whoever sees the
  // hang-up also sees plugged() false.
  void closePty() {
    {
      std::lock_guard lock(mutex);
      ptsPath.clear();
      plugged = false;
    }
    withdraw();
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
  }

  // Points the link at the current pty: a new link under a temporary name, renamed over the
  // old one, so a reader never sees a missing or half-made link.
  bool publish(const std::string& target) {
    const size_t slash = linkPath.rfind('/');
    const std::string temp =
        linkPath.substr(0, slash + 1) + "." + linkPath.substr(slash + 1) + ".tmp";
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0 ||
        ::rename(temp.c_str(), linkPath.c_str()) != 0) {
      std::fprintf(stderr, "module-sim: cannot publish %s: %s\n", linkPath.c_str(),
                   std::strerror(errno));
      ::unlink(temp.c_str());
      return false;
    }
    publishedTarget = target;
    return true;
  }

  // Removes the link if it is still ours.
  void withdraw() {
    if (linkPath.empty() || publishedTarget.empty()) return;
    char target[256];
    const ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == publishedTarget) {
      ::unlink(linkPath.c_str());
    }
    publishedTarget.clear();
  }

  // Creates the pty and publishes it; only then does it count as plugged in.
  std::string plugIn() {
    openPty();
    const bool published = !linkPath.empty() && publish(slaveName);
    std::lock_guard lock(mutex);
    ptsPath = slaveName;
    clientPath = published ? linkPath : slaveName;
    calls = 0;
    plugged = true;
    return clientPath;
  }

  // Lets the client read what was sent, then pulls the cable: the client's reads and writes
  // fail with a hang-up, and the link disappears.
  void unplug() {
    // The pty moves written bytes to the client's side a moment later, so "nothing unread"
    // counts only once they were seen there, or after kDrainSettle.
    const Clock::time_point start = Clock::now();
    bool seen = false;
    int unread = 0;
    while (Clock::now() < start + kDrainBudget && ::ioctl(slave, FIONREAD, &unread) == 0) {
      if (unread > 0) {
        seen = true;
      } else if (seen || Clock::now() >= start + kDrainSettle) {
        break;
      }
      std::this_thread::sleep_for(kDrainCheck);
    }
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
      std::fprintf(stderr, "module-sim: cannot plug back in: %s\n", e.what());
      replugAt = now + kReplugRetry;
    }
  }

  bool vanishDue() const {
    std::lock_guard lock(mutex);
    return options.vanishAfter >= 0 && calls >= options.vanishAfter;
  }

  // Writes everything unless the pty stays full for kWriteBudget or the port fails.
  void writeAll(const std::vector<uint8_t>& bytes, const std::atomic<bool>& stop) {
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
    if (options.hostile == Hostile::Flood) {
      flooding = true;
      nextFlood = Clock::now();
      return;
    }
    std::vector<uint8_t> bytes = wireBytes(*answer, options.hostile);
    if (rng.chance(options.drop)) return;
    if (options.noise > 0) {
      for (uint8_t& byte : bytes) {
        if (rng.chance(options.noise)) byte = static_cast<uint8_t>(byte ^ (1u << rng.below(8)));
      }
    }
    const auto delay = milliseconds(options.delayMs);
    if (options.pace) {
      const Clock::time_point sendFrom = std::max(arrival + delay, outboundClock);
      outboundClock = sendFrom + wireTime(bytes.size(), options.baud);
      if (!waitUntilOnTime(outboundClock, stop)) return;
      writeAll(bytes, stop);
      watchInputUntil = Clock::now() + kWatchAfterReply;
      return;
    } else if (options.delayMs > 0 && !sleepFor(delay, stop)) {
      return;
    }
    writeAll(bytes, stop);
  }

  void readAndAnswer(const std::atomic<bool>& stop) {
    std::array<uint8_t, kReadChunk> chunk{};
    const ssize_t n = ::read(master, chunk.data(), chunk.size());
    if (n <= 0) return;
    const Clock::time_point now = Clock::now();
    // At any other speed than ours the bytes are noise to us: nothing is understood, nothing
    // is answered.
    const std::optional<uint32_t> speed = lineSpeed(slave);
    if (!speed || *speed != options.baud) {
      decoder.reset();
      return;
    }
    if (flooding) return;
    const auto byteTime = wireTime(1, options.baud);
    Clock::time_point arrival = std::max(inboundClock, now);
    for (ssize_t i = 0; i < n; ++i) {
      if (options.pace) arrival += byteTime;
      proto::Frame request;
      if (decoder.feed(chunk[static_cast<size_t>(i)], request) != proto::Decoder::Result::Frame) {
        continue;
      }
      respond(request, arrival, stop);
      if (stop.load()) return;
      if (flooding || vanishDue()) break;
    }
    inboundClock = arrival;
  }

  void floodOnce() {
    std::array<uint8_t, kFloodChunk> bytes{};
    bytes.fill(kFloodByte);
    const ssize_t n = ::write(master, bytes.data(), bytes.size());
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
      if (master < 0) {
        waitForReplug(stop);
        continue;
      }
      if (vanishDue()) {
        unplug();
        continue;
      }
      pollfd pfd{master, POLLIN, 0};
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
      const int rc = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
      if (rc < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "poll");
      }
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
    if (const auto directory = proto::simulatorPortDirectory(true)) {
      removeStaleLinks(*directory);
      impl_->linkPath = *directory + "/" + impl_->linkName();
    } else {
      std::fprintf(stderr,
                   "module-sim: no private directory to publish the port in; it is not "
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
      std::fprintf(stderr, "module-sim: stopped serving: %s\n", e.what());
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

bool ModuleSim::plugged() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->plugged;
}

}  // namespace sim
