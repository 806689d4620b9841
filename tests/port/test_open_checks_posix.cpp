// What Connect checks before anything is written to a port, each tried from a process of its
// own (connect_and_exit, which ends like the program: without deleting its device object):
//   - a path that does not lead to a terminal is "not a serial port", whatever its form, and
//     so are the process's own terminal and the pseudo-terminal multiplexer;
//   - a simulator's published link that leads to another user's terminal is refused;
//   - a lock file says who holds the port, and another user's stale lock file stays and
//     refuses nothing;
//   - a port the user may not open is refused with the whole fix (as a user without root's
//     privileges, who meets it);
// and that the simulator gives its port back after a client that was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/port/port_discovery.h"
#include "lib/simports/sim_ports.h"
#include "tests/support/dead_pid.h"
#include "tests/support/sim_fixture.h"
#include "tools/sim/simulator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The directories where serial-port lock files live (the first usable one is used).
constexpr const char* kLockDirectories[] = {"/run/lock", "/var/lock"};

constexpr uid_t kNobody = 65534;

// A file that a test may leave (a lock file another user's process writes), removed at the
// end of its scope whatever happens in between.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// "LCK..pts_3" for "/dev/pts/3".
std::string lockName(const std::string& pts) {
  std::string name = pts.substr(std::string("/dev/").size());
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

// A child process with stdin and stdout on pipes (stdin is never a terminal): by default
// connect_and_exit on `path`.
class Connector {
 public:
  explicit Connector(const std::string& path, bool hold = false)
      : Connector(hold ? std::vector<std::string>{TK_CONNECT_AND_EXIT_PATH, path, "--hold"}
                       : std::vector<std::string>{TK_CONNECT_AND_EXIT_PATH, path}) {}
  explicit Connector(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Connector() { kill(); }  // never waits for a child that a failed assertion left running
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  pid_t pid() const { return pid_; }
  // "connected", or "failed: " and the message.
  std::string line() {
    std::string text;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }
  // Everything it prints until it ends, without the last newline.
  std::string all() {
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(out_, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // SIGKILL, as a crash would end it; then reaps it.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    (void)finish();
  }
  // Closes its stdin and waits for it; its exit code, -1 if a signal ended it.
  int finish() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    in_ = out_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// The handshake's deadline is short, so that a wrong rate fails fast; on a loaded machine the
// simulator's thread or process may miss it now and then. A connection is then made again, a
// few times, as the end-to-end tests' pickAGoodModule does; any other result stands.
constexpr int kHandshakeTries = 10;

bool missedTheHandshake(const std::string& result) {
  return result.find("模块没有应答") != std::string::npos;
}

std::string connectFromAnotherProcess(const std::string& path) {
  std::string text;
  for (int i = 0; i < kHandshakeTries; ++i) {
    Connector connector(path);
    text = connector.all();
    if (const int code = connector.finish(); code != 0)
      text += " (exit " + std::to_string(code) + ")";
    if (!missedTheHandshake(text)) break;
  }
  return text;
}

// connect_and_exit with --hold (`args`), started again while it missed the handshake; `line`
// is what it printed first.
std::unique_ptr<Connector> startHolder(const std::vector<std::string>& args, std::string& line) {
  std::unique_ptr<Connector> holder;
  for (int i = 0; i < kHandshakeTries; ++i) {
    holder = std::make_unique<Connector>(args);
    line = holder->line();
    if (!missedTheHandshake(line)) break;
  }
  return holder;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// A private runtime directory (so a simulator publishes its link there, and the child
// processes look there), which also serves as the scratch directory.
class OpenChecks : public PrivateRuntimeDir {
 protected:
  void SetUp() override {
    PrivateRuntimeDir::SetUp();
    dir_ = runtimeDir_;
  }
  void TearDown() override {
    sim_.reset();
    PrivateRuntimeDir::TearDown();
  }

  sim::ModuleSim& startSim(bool publish) {
    sim::Options options;
    options.pace = false;
    options.publish = publish;
    sim_ = std::make_unique<sim::ModuleSim>(options);
    sim_->startThread();
    return *sim_;
  }

  std::string dir_;
  std::unique_ptr<sim::ModuleSim> sim_;
};

TEST_F(OpenChecks, WhatIsNotATerminalIsNotASerialPortWhateverThePathForm) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open at both ends, so a write would not block and would show up here.
  const int fifoFd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifoFd, 0);
  { std::ofstream(dir_ + "/regular") << "x"; }
  fs::create_directory(dir_ + "/directory");
  ASSERT_EQ(::symlink("/dev/zero", (dir_ + "/link-to-zero").c_str()), 0);

  std::string up;  // from the scratch directory up to the root
  for (const auto& part : fs::path(dir_)) {
    if (part != "/") up += "../";
  }
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const std::string paths[] = {"/dev/null",
                               "/dev/zero",
                               "/dev/urandom",
                               "/proc/self/fd/0",  // stdin is a pipe
                               "null",
                               "zero",
                               up + "dev/null",
                               "./fifo",
                               "./regular",
                               "./directory",
                               "./link-to-zero",
                               fifo,
                               dir_ + "/link-to-zero"};
  for (const std::string& path : paths) {
    const std::string result = connectFromAnotherProcess(path);
    EXPECT_EQ(result, "failed: " + path + "：不是串口") << path;
  }
  // "../" is a path from the working directory too, not a name under /dev.
  fs::current_path(dir_ + "/directory");
  EXPECT_EQ(connectFromAnotherProcess("../fifo"), "failed: ../fifo：不是串口");
  fs::current_path(before);
  char byte = 0;
  EXPECT_EQ(::read(fifoFd, &byte, 1), -1) << "something was written to the FIFO";
  ::close(fifoFd);
}

// A pseudo-terminal that stands for the user's shell: connect_and_exit runs with its slave as
// standard input, as the controlling terminal of a session of its own or not.
class ShellTerminal {
 public:
  ShellTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[64] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    slave_ = name;
    ::tcgetattr(master_, &settings_);
  }
  ~ShellTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  ShellTerminal(const ShellTerminal&) = delete;
  ShellTerminal& operator=(const ShellTerminal&) = delete;

  const std::string& slave() const { return slave_; }

  // What connect_and_exit prints for `path` with this terminal on its standard descriptor
  // `standard` (the others on a pipe and /dev/null). On standard output, what it prints
  // reaches this terminal, and is read back from it.
  std::string connect(const std::string& path, bool controlling,
                      int standard = STDIN_FILENO) const {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();  // no controlling terminal, until the open below makes this one it
      const int terminal = ::open(slave_.c_str(), O_RDWR | (controlling ? 0 : O_NOCTTY));
      const int null = ::open("/dev/null", O_RDWR);
      if (terminal < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0 ||
          ::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(terminal, standard) < 0) {
        ::_exit(3);
      }
      ::execl(TK_CONNECT_AND_EXIT_PATH, TK_CONNECT_AND_EXIT_PATH, path.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(4);
    }
    ::close(out[1]);
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (standard == STDOUT_FILENO) text = printed();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The text that reached the shell's side since the last call, its line ends as written.
  std::string printed() const {
    std::string text;
    char chunk[256];
    for (;;) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 0) != 1 || (pfd.revents & POLLIN) == 0) break;
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, size_t(n));
    }
    std::erase(text, '\r');
    return text;
  }

  // Bytes that reached the shell's side since the last call: none may.
  size_t bytesWritten() const {
    size_t total = 0;
    char chunk[256];
    for (;;) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 0) != 1 || (pfd.revents & POLLIN) == 0) return total;
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) return total;
      total += size_t(n);
    }
  }
  // Whether the line's settings are still those it had when it was made.
  bool settingsUnchanged() const {
    termios now{};
    return ::tcgetattr(master_, &now) == 0 && ::cfgetospeed(&now) == ::cfgetospeed(&settings_) &&
           now.c_cflag == settings_.c_cflag && now.c_lflag == settings_.c_lflag &&
           now.c_iflag == settings_.c_iflag && now.c_oflag == settings_.c_oflag;
  }

 private:
  int master_ = -1;
  std::string slave_;
  termios settings_{};
};

// The user's own terminal, however it is named, and the pseudo-terminal multiplexer are not
// serial ports: refused before anything is opened, locked, set or written.
TEST_F(OpenChecks, TheProcesssOwnTerminalAndThePtyMultiplexerAreNotSerialPorts) {
  ShellTerminal shell;
  ASSERT_FALSE(shell.slave().empty());
  struct Case {
    std::string path;
    bool controlling;  // the terminal is the process's controlling terminal, not only stdin
    int standard = STDIN_FILENO;  // the standard descriptor the terminal is on
  };
  const Case cases[] = {
      {"/dev/tty", true},
      {"/dev/stdin", true},
      {"/proc/self/fd/0", true},
      {shell.slave(), true},
      {"/dev/stdin", false},
      {"/proc/self/fd/0", false},
      {shell.slave(), false},
      {"/dev/tty", false},
      {"/dev/ptmx", true},
      {"/dev/pts/ptmx", true},
      // Output or errors of the process on the terminal, as `program > /dev/pts/N` makes it.
      {shell.slave(), false, STDOUT_FILENO},
      {shell.slave(), false, STDERR_FILENO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.controlling ? " (controlling terminal)" : " (not controlling)") +
                 " on descriptor " + std::to_string(c.standard));
    EXPECT_EQ(shell.connect(c.path, c.controlling, c.standard), "failed: " + c.path + "：不是串口");
    EXPECT_EQ(shell.bytesWritten(), 0u) << "frames written into the user's terminal";
    EXPECT_TRUE(shell.settingsUnchanged()) << "the user's terminal was set up as a port";
  }
  // Without a terminal of its own, the process takes that terminal as any other.
  const std::string other = connectFromAnotherProcess(shell.slave());
  EXPECT_TRUE(contains(other, "模块没有应答")) << other;
}

// A simulator that was killed leaves its link; the user's next shell may get its terminal and
// another user's process its pid. Such a link is not listed (its pid is no process of the
// user's), and a terminal that is some session's controlling terminal (a shell's) is never
// opened as a port, whatever leads to it: nothing is written into the shell.
TEST_F(OpenChecks, ADeadSimulatorsTerminalInTheUsersShellIsNeitherListedNorOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  ShellTerminal shell;
  ASSERT_FALSE(shell.slave().empty());
  // The user's shell: the leader of a session of its own, the terminal its controlling one.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t shellPid = ::fork();
  if (shellPid == 0) {
    ::setsid();
    const int terminal = ::open(shell.slave().c_str(), O_RDWR);
    (void)::write(ready[1], terminal >= 0 ? "y" : "n", 1);
    for (;;) ::pause();
  }
  // The killed simulator's pid, now another user's process.
  const pid_t reused = ::fork();
  if (reused == 0) {
    const bool ok = ::setresuid(kNobody, kNobody, kNobody) == 0;
    (void)::write(ready[1], ok ? "y" : "n", 1);
    for (;;) ::pause();
  }
  struct EndAtExit {
    std::vector<pid_t> pids;
    ~EndAtExit() {
      for (const pid_t pid : pids) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } endAtExit{{shellPid, reused}};
  char ok[2] = {};
  ASSERT_EQ(::read(ready[0], ok, 1) + ::read(ready[0], ok + 1, 1), 2);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(std::string(ok, 2), "yy");

  const std::optional<std::string> published = simports::simulatorPortDirectory(true);
  ASSERT_TRUE(published);
  const std::string link = *published + "/tk4d9p-sim-" + std::to_string(reused);
  ASSERT_EQ(::symlink(shell.slave().c_str(), link.c_str()), 0);
  const std::vector<std::string> listed = vz::simulatorPorts();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), link), 0) << "listed: " << link;
  for (const std::string& path : {link, shell.slave()}) {
    const std::string refused = connectFromAnotherProcess(path);
    EXPECT_TRUE(contains(refused, "failed: " + path + "：端口被另一个程序占用")) << refused;
    EXPECT_EQ(shell.bytesWritten(), 0u) << "frames written into the user's shell";
    EXPECT_TRUE(shell.settingsUnchanged()) << "the user's shell was set up as a port";
  }
}

// Another user's pseudo-terminal is never opened: not behind a simulator's published link
// (the simulator died and a simulator of that user got the number), and not by any other path.
TEST_F(OpenChecks, AnotherUsersPseudoTerminalIsRefusedWhateverLeadsToIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a terminal to another user here";
  sim::ModuleSim& simulator = startSim(true);
  const std::string link = simulator.path();
  const std::string pts = simulator.devicePath();
  ASSERT_NE(link, pts) << "not published";
  ASSERT_EQ(connectFromAnotherProcess(link), "connected");
  const int64_t calls = simulator.calls();

  // The simulator's pseudo-terminal now belongs to another user, as when a simulator of that
  // user got the same number after ours died.
  ASSERT_EQ(::chown(pts.c_str(), kNobody, kNobody), 0);
  // The user's own ways to the published link lead through the publishing directory too: a
  // link to it, a relative chain of links, a link to the directory.
  const fs::path home = fs::path(dir_) / "home";
  fs::create_directory(home);
  const fs::path published = fs::path(link).parent_path();
  fs::create_symlink(link, home / "via");
  fs::create_symlink("via", home / "hop");
  fs::create_symlink("hop", home / "hop2");
  fs::create_directory_symlink(published, home / "folder");
  const std::string paths[] = {
      link, (home / "via").string(), (home / "hop2").string(),
      (home / "folder" / fs::path(link).filename()).string(),
      (published / ".." / published.filename() / fs::path(link).filename()).string()};
  for (const std::string& path : paths) {
    const std::string refused = connectFromAnotherProcess(path);
    EXPECT_TRUE(contains(refused, path + "：模拟器已退出，端口已归别的用户")) << refused;
  }
  // Named any other way, another user's pseudo-terminal is refused all the same, also where
  // everybody may open it: the terminal itself, and a link named like a serial adapter's that
  // leads to it (a program of that user's playing a module).
  ASSERT_EQ(::chmod(pts.c_str(), 0666), 0);
  const fs::path byId = home / "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
  fs::create_symlink(pts, byId);
  const passwd* nobody = ::getpwuid(kNobody);
  const std::string nobodyName = nobody != nullptr ? nobody->pw_name : "65534";
  for (const std::string& path : {pts, byId.string()}) {
    const std::string refused = connectFromAnotherProcess(path);
    EXPECT_TRUE(contains(refused, path + "：这是用户 " + nobodyName + " 的伪终端，不是串口"))
        << refused;
  }
  EXPECT_EQ(simulator.calls(), calls) << "nothing may reach another user's terminal";
  ::chown(pts.c_str(), 0, 0);
  ::chmod(pts.c_str(), 0620);
  EXPECT_EQ(connectFromAnotherProcess(byId.string()), "connected") << "our own terminal";
}

TEST_F(OpenChecks, ALockFileSaysWhoHoldsThePortAndAnotherUsersStaleOneStays) {
  sim::ModuleSim& simulator = startSim(false);
  const std::string pts = simulator.devicePath();
  std::string lockDirectory;
  for (const char* directory : kLockDirectories) {
    if (::access(directory, W_OK) == 0) {
      lockDirectory = directory;
      break;
    }
  }
  if (lockDirectory.empty()) GTEST_SKIP() << "no lock directory that this user may write";
  const std::string lock = lockDirectory + "/" + lockName(pts);
  // Whatever happens below, no planted lock file outlives the test: another user's stale
  // one would refuse the port to everyone who gets this terminal's number next.
  const RemovedAtEnd removeAtEnd{lock};

  // A process that is running holds the port: its pid and its user are named.
  {
    std::string line;
    const auto holder = startHolder({TK_CONNECT_AND_EXIT_PATH, pts, "--hold"}, line);
    ASSERT_EQ(line, "connected");
    const int64_t calls = simulator.calls();
    const std::string user = ::getpwuid(::geteuid())->pw_name;
    const std::string held = connectFromAnotherProcess(pts);
    EXPECT_TRUE(contains(held, pts + "：端口被另一个程序占用（用户 " + user + " 的进程 " +
                                   std::to_string(holder->pid()) + "）"))
        << held;
    EXPECT_TRUE(contains(held, lock)) << held;
    EXPECT_EQ(simulator.calls(), calls);
    EXPECT_EQ(holder->finish(), 0);
  }

  if (::geteuid() == 0) {
    // Another user's lock file that outlived its process: root could remove it, but it is
    // not ours. It stays, and refuses nothing.
    const pid_t dead = support::deadPid();
    { std::ofstream(lock, std::ios::trunc) << dead << "\n"; }
    ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(connectFromAnotherProcess(pts), "connected");
    EXPECT_TRUE(fs::exists(lock)) << "another user's lock file was removed";
  }
  fs::remove(lock);
  EXPECT_EQ(connectFromAnotherProcess(pts), "connected");
}

// Runs as a user without root's privileges: ourselves, or as root the user TK_TEST_USER names
// (CI makes one with useradd), through setpriv. Root ignores the exclusive flag, so only such
// a user sees what a killed client leaves behind.
class AsUnprivilegedUser : public OpenChecks {
 protected:
  void SetUp() override {
    OpenChecks::SetUp();
    if (::geteuid() != 0) return;
    const char* name = ::getenv("TK_TEST_USER");
    const passwd* user = name != nullptr ? ::getpwnam(name) : nullptr;
    if (user == nullptr || user->pw_uid == 0) {
      GTEST_SKIP() << "running as root: set TK_TEST_USER to a user without root's privileges "
                      "(useradd --system tk4d9p-test) to run this as that user";
    }
    // A runtime directory of the user's own, where its simulator publishes its port.
    ::chmod(dir_.c_str(), 0755);
    const std::string runtime = dir_ + "/run-" + name;
    fs::create_directory(runtime);
    ::chown(runtime.c_str(), user->pw_uid, user->pw_gid);
    ::chmod(runtime.c_str(), 0700);
    prefix_ = {"/usr/bin/setpriv",
               "--reuid=" + std::to_string(user->pw_uid),
               "--regid=" + std::to_string(user->pw_gid),
               "--clear-groups",
               "--",
               "/usr/bin/env",
               "XDG_RUNTIME_DIR=" + runtime};
    // The user may not reach the build tree: the two programs go where it can run them.
    for (const char* binary : {TK_SIM_PATH, TK_CONNECT_AND_EXIT_PATH}) {
      const fs::path copy = fs::path(dir_) / fs::path(binary).filename();
      fs::copy_file(binary, copy);
      fs::permissions(copy, fs::perms(0755));
    }
  }
  std::vector<std::string> command(const char* binary, std::vector<std::string> args) const {
    std::vector<std::string> out = prefix_;
    out.push_back(prefix_.empty() ? binary
                                  : (fs::path(dir_) / fs::path(binary).filename()).string());
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  std::string connect(const std::string& pts) const {
    std::string text;
    for (int i = 0; i < kHandshakeTries; ++i) {
      Connector connector(command(TK_CONNECT_AND_EXIT_PATH, {pts}));
      text = connector.all();
      if (!missedTheHandshake(text)) break;
    }
    return text;
  }
  // connect, once the simulator has cleared the exclusive flag that the last client left (it
  // does so a moment after that client's close; root does not see the flag).
  std::string connectOnceFree(const std::string& pts) const {
    const std::string exclusive = "failed: " + pts + "：端口被另一个程序占用";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string result;
    do {
      result = connect(pts);
    } while (result == exclusive && std::chrono::steady_clock::now() < deadline);
    return result;
  }

  std::vector<std::string> prefix_;
};

// The failure a new user meets first: no right to open the port. It says what helps: the
// port is a simulator's terminal that only its owner may open (as root, the test user's own,
// with no permission bits at all), so no group would help, only an administrator. (The advice
// to join a port's group, where that group may open it, is in the message table.)
TEST_F(AsUnprivilegedUser, PermissionDeniedExplainsTheFix) {
  const std::string pts = startSim(false).devicePath();
  // The user's own terminal, which its mode keeps the user from opening.
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam(::getenv("TK_TEST_USER"));
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::chown(pts.c_str(), user->pw_uid, user->pw_gid), 0);
  }
  ASSERT_EQ(::chmod(pts.c_str(), 0), 0);
  const std::string result = connect(pts);
  ::chmod(pts.c_str(), S_IRUSR | S_IWUSR);
  EXPECT_TRUE(contains(result, "failed: " + pts + "：无权打开端口：只有管理员能给你打开它的权限"))
      << result;
  EXPECT_TRUE(contains(result, "（权限 0000），加入哪个组都不能打开它")) << result;
}

// The simulator clears the exclusive flag that a client set once that client is gone, even
// when it was killed and could not clear it itself; while the client is there, the flag
// holds. The next client connects at once, also right after one that ended without closing
// the port: the open of a simulator's port rides out the moment before the simulator sees
// that client gone.
TEST_F(AsUnprivilegedUser, AKilledClientDoesNotLockTheSimulatorForGood) {
  Connector simulator(command(TK_SIM_PATH, {"--no-pace"}));
  const std::string pts = simulator.line();  // the published link, as the tool lists it
  ASSERT_NE(pts.find("/tk4d9p/tk4d9p-sim-"), std::string::npos) << pts;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string line;
    const auto client = startHolder(command(TK_CONNECT_AND_EXIT_PATH, {pts, "--hold"}), line);
    ASSERT_EQ(line, "connected");
    const std::string meanwhile = connect(pts);
    EXPECT_TRUE(contains(meanwhile, "端口被另一个程序占用")) << meanwhile;
    client->kill();
    // The simulator hears of the close a moment later, on its own thread of control.
    std::string after;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
      after = connect(pts);
    } while (after != "connected" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(after, "connected") << "locked out after a killed client";
  }
  simulator.kill();
}

// The multiplexer as a user without root's privileges sees it: /dev/pts/ptmx is no port that
// joining a group would open for them, and /dev/ptmx no port without a module.
TEST_F(AsUnprivilegedUser, ThePtyMultiplexerIsNotASerialPort) {
  for (const std::string path : {"/dev/ptmx", "/dev/pts/ptmx"}) {
    EXPECT_EQ(connect(path), "failed: " + path + "：不是串口");
  }
}

// The first lock directory that this process may write to; empty when there is none.
std::string writableLockDirectory() {
  for (const char* directory : kLockDirectories) {
    if (::access(directory, W_OK) == 0) return directory;
  }
  return {};
}

// A lock file planted for a test, owned by `owner`, removed at the end of its scope.
class PlantedLock {
 public:
  PlantedLock(std::string path, const std::string& text, uid_t owner) : path_(std::move(path)) {
    { std::ofstream(path_, std::ios::trunc) << text; }
    ok_ = ::chown(path_.c_str(), owner, owner) == 0;
  }
  ~PlantedLock() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  PlantedLock(const PlantedLock&) = delete;
  PlantedLock& operator=(const PlantedLock&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

std::string userNameOf(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// A lock file holds the port only where the process it names runs and is its owner's (any
// running process for root's), where another user's is of a port that user could open, and
// for the tool's own lock files also holds its write lock. Any other lock file, such as one that
// another user planted naming init, or naming a process of theirs for our terminal (mode
// 0620), which they cannot open, is stale: it stays (never another user's to remove) and
// refuses nothing.
TEST_F(AsUnprivilegedUser, OnlyALockFileThatTellsTheTruthRefusesThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's lock file takes root";
  const std::string lockDirectory = writableLockDirectory();
  ASSERT_FALSE(lockDirectory.empty());
  Connector simulator(command(TK_SIM_PATH, {"--no-pace", "--no-publish"}));
  const std::string pts = simulator.line();
  ASSERT_EQ(pts.rfind("/dev/pts/", 0), 0u) << pts;
  const std::string lock = lockDirectory + "/" + lockName(pts);
  // A running process of the lock files' owner.
  Connector nobodys({"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                     "--regid=" + std::to_string(kNobody), "--clear-groups", "--", "/bin/cat"});
  ASSERT_GT(nobodys.pid(), 0);
  const std::string nobodyPid = std::to_string(nobodys.pid());
  const std::string mark = "\ntk4d9p\n";
  struct Case {
    const char* name;
    std::string text;
    uid_t owner;
    pid_t named;          // the process the refusal names; 0: the port is not refused
    mode_t terminalMode;  // of the simulator's terminal meanwhile (0620 as it comes)
  };
  const Case cases[] = {
      {"another user's, naming init", "1\n", kNobody, 0, 0620},
      {"another user's, naming a process that has ended", std::to_string(support::deadPid()) + "\n",
       kNobody, 0, 0620},
      {"another user's, empty", "", kNobody, 0, 0620},
      {"another user's, naming a process of that user, of a terminal that user may not open",
       nobodyPid + "\n", kNobody, 0, 0620},
      {"another user's, naming a process of that user, of a terminal that user may open",
       nobodyPid + "\n", kNobody, nobodys.pid(), 0666},
      {"another user's and the tool's, its process holding no write lock", nobodyPid + mark,
       kNobody, 0, 0666},
      {"root's, naming init", "1\n", 0, 1, 0620},
      {"root's and the tool's, naming init, which holds no write lock (a reused pid)", "1" + mark,
       0, 0, 0620},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(pts.c_str(), c.terminalMode), 0);
    const PlantedLock planted(lock, c.text, c.owner);
    ASSERT_TRUE(planted.ok());
    const std::string result = connectOnceFree(pts);
    if (c.named == 0) {
      EXPECT_EQ(result, "connected");
    } else {
      EXPECT_TRUE(contains(result, pts + "：端口被另一个程序占用（用户 " + userNameOf(c.owner) +
                                       " 的进程 " + std::to_string(c.named) + "）"))
          << result;
    }
    EXPECT_TRUE(fs::exists(lock)) << "another user's lock file was removed";
  }
  nobodys.kill();
  simulator.kill();
}

// The tool holds a write lock on its lock file while the port is open: when it dies without
// its exit handlers (SIGKILL, a crash), the kernel frees the lock at once and the lock file it
// leaves refuses nobody, also another user who cannot remove it.
TEST_F(AsUnprivilegedUser, AKilledHoldersLockFileFreesThePortForAnotherUserAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "the holder runs as root, the second user as TK_TEST_USER";
  const std::string lockDirectory = writableLockDirectory();
  ASSERT_FALSE(lockDirectory.empty());
  // The simulator runs as root, so that root's holder may open its terminal; the terminal then
  // goes to the second user, whose pseudo-terminal it must be for that user to open it.
  Connector simulator({TK_SIM_PATH, "--no-pace", "--no-publish"});
  const std::string pts = simulator.line();
  ASSERT_EQ(pts.rfind("/dev/pts/", 0), 0u) << pts;
  const std::string lock = lockDirectory + "/" + lockName(pts);
  const RemovedAtEnd removeAtEnd{lock};

  std::string line;
  const auto holder = startHolder({TK_CONNECT_AND_EXIT_PATH, pts, "--hold"}, line);  // as root
  ASSERT_EQ(line, "connected");
  const passwd* second = ::getpwnam(::getenv("TK_TEST_USER"));
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(::chown(pts.c_str(), second->pw_uid, second->pw_gid), 0);
  const std::string meanwhile = connect(pts);
  EXPECT_TRUE(contains(
      meanwhile, "端口被另一个程序占用（用户 root 的进程 " + std::to_string(holder->pid()) + "）"))
      << meanwhile;
  holder->kill();
  ASSERT_TRUE(fs::exists(lock)) << "the killed holder left no lock file: nothing is tried";

  // Only the simulator's exclusive flag, which it clears a moment after the holder's close,
  // may still refuse the port; the lock file never does.
  std::string after;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  do {
    after = connect(pts);
    ASSERT_FALSE(contains(after, "锁文件")) << after;
  } while (after != "connected" && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(after, "connected");
  // The simulator ends after the lock file is gone: its number may go to another test's port
  // at once, with a lock file of its own.
}

}  // namespace
