// The simulator's pseudo-terminal: the master it serves, and the slave end that clients
// open. Internal to tk4d9p-sim.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace sim {

// Owns one file descriptor and closes it exactly once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

class Pty {
 public:
  ~Pty();
  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&&) = delete;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // A new pseudo-terminal in raw mode with a non-blocking master, the first one that no
  // serial-port lock file holds, skipping at most 32 that are held. Throws std::runtime_error
  // naming the step that failed, or the terminals held when more are.
  static Pty open();
  // The same with `held` in place of the lock files: whether the terminal of a name is held.
  static Pty open(const std::function<bool(const std::string& name)>& held);

  int master() const { return master_.get(); }
  // Held open and never read, so the master sees no hang-up between clients.
  int slave() const { return slave_.get(); }
  // The slave's path, /dev/pts/N.
  const std::string& name() const { return name_; }

  // Waits (up to a fifth of a second) until the client has read what was written to it.
  void drain() const;

  // A descriptor that becomes readable when a client closes the slave (Linux: inotify on the
  // slave's node); -1 where there is none. This watch, clientsChanged, the constructor that
  // sets the watch up and what they share are each system's own (pty_<system>.cpp).
  int clientWatch() const { return watch_.get(); }
  // Reads what clientWatch() reported. When the last client is gone, clears the exclusive
  // flag (TIOCEXCL) it may have set: we hold the slave open, so the flag would outlive the
  // client, and after a client is killed nobody but root could open the port again.
  // Returns at once: whether any client is left takes a walk over every process's
  // descriptors, which a thread of its own does, so that the serve loop keeps answering (on
  // a loaded machine the walk takes a tenth of a second and more).
  void clientsChanged();

 private:
  class Releaser;

  Pty(UniqueFd master, UniqueFd slave, std::string name);
  // Any new pseudo-terminal, set up as open() says.
  static Pty openAny();

  // Declared in this order so that the master is closed first, as a cable pulled from the
  // module's side.
  UniqueFd slave_;
  UniqueFd master_;
  std::string name_;
  UniqueFd watch_;
  // Last, so that its thread has stopped before any descriptor closes.
  std::unique_ptr<Releaser> releaser_;
};

}  // namespace sim
