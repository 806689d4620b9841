// Linux: a client's close of the slave seen through inotify, and whether any client is left
// seen in the process table (/proc/<pid>/fd), so that the exclusive flag a killed client left
// is cleared.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "tools/sim/pty.h"

namespace sim {

Pty::Pty(UniqueFd master, UniqueFd slave, std::string name)
    : slave_(std::move(slave)), master_(std::move(master)), name_(std::move(name)) {
  // A client's close wakes the serve loop. Without a watch the simulator works as before, only
  // without the clean-up after a killed client.
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch.get() >= 0 && ::inotify_add_watch(watch.get(), name_.c_str(), IN_CLOSE) >= 0) {
    watch_ = std::move(watch);
  }
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Whether a descriptor in /proc/<pid>/fd (`fdDir`) leads to the character device `device`,
// leaving out the descriptor `skip`.
bool holds(const std::string& fdDir, dev_t device, int skip) {
  const UniqueDir dir(::opendir(fdDir.c_str()));
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == skip) continue;
    struct stat target {};
    if (::stat((fdDir + "/" + entry->d_name).c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
        target.st_rdev == device) {
      return true;
    }
  }
  return false;
}

// Whether any descriptor but our own `slave` still leads to the slave; also true when `stop`
// cut the walk short, so that nothing is cleared on a guess.
// Asks the process table rather than counting inotify's events: the kernel merges two equal
// events that have not been read yet (two opens in a row), so a count can reach zero while a
// client still has the port. Processes whose descriptors we may not read are not seen.
bool openedByClients(int slave, const std::atomic<bool>& stop) {
  struct stat own {};
  if (::fstat(slave, &own) != 0) return false;
  const UniqueDir proc(::opendir("/proc"));
  if (!proc) return false;
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(proc.get())) {
    if (stop.load()) return true;
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // In this process the simulator's own slave descriptor does not count; a client in the
    // same process (a test) does.
    if (holds("/proc/" + pid + "/fd", own.st_rdev, pid == self ? slave : -1)) return true;
  }
  return false;
}

void clearExclusiveIfNoClient(int slave, const std::atomic<bool>& stop) {
  if (!openedByClients(slave, stop)) (void)::ioctl(slave, TIOCNXCL);
}

}  // namespace

// Clears the exclusive flag once no client is left, on a thread of its own that starts with
// the first close a client makes. A close reported while a walk runs starts another walk
// after it, so a client that closed behind the walk's position is not missed.
class Pty::Releaser {
 public:
  explicit Releaser(int slave) : slave_(slave) {}
  ~Releaser() {
    {
      const std::lock_guard lock(mutex_);
      stop_.store(true);
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  void clientClosed() {
    {
      const std::lock_guard lock(mutex_);
      pending_ = true;
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          pending_ = false;  // no thread to be had: the walk is done here, as it comes
        }
      }
      if (thread_.joinable()) {
        wake_.notify_one();
        return;
      }
    }
    clearExclusiveIfNoClient(slave_, stop_);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_.load() || pending_; });
      if (stop_.load()) return;
      pending_ = false;
      lock.unlock();
      clearExclusiveIfNoClient(slave_, stop_);
      lock.lock();
    }
  }

  const int slave_;  // the Pty's, which outlives this object
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Pty::~Pty() = default;

Pty::Pty(Pty&& other) noexcept = default;

void Pty::clientsChanged() {
  alignas(inotify_event) char buffer[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = ::read(watch_.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Lost events may hide a close too.
      if ((event->mask & (IN_CLOSE | IN_Q_OVERFLOW)) != 0) closed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (!closed) return;
  if (!releaser_) releaser_ = std::make_unique<Releaser>(slave());
  releaser_->clientClosed();
}

}  // namespace sim
