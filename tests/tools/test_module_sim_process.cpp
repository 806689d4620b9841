// The module-sim binary: exit codes, first output line, publishing and withdrawing its port on
// a signal, and settings that survive a kill.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "device/commands.h"
#include "tests/tools/raw_client.h"
#include "tests/tools/sim_test_support.h"
#include "tools/module-sim/module_sim.h"

// The tests run the real simulator binary as a child process and judge it from outside: by its
// exit code, its two output pipes, the link it publishes and the frames it answers. Child owns the
// process and the read ends of the pipes. A test that needs the port takes its path from
// firstLine(), talks through a RawClient, then stops or kills the child and looks at what is left.
// The tests that read stderr or the rest of stdout do so after the process has been reaped,
// because those reads last until end of file.
extern char** environ;

namespace F = DeviceFunction;
using namespace std::chrono_literals;

namespace {

// An upper limit, not a delay: poll() returns as soon as output arrives, so a healthy child costs
// only its real start time.
constexpr std::chrono::milliseconds kStartTimeout = 5000ms;

// module-sim as a child process with its stdout and stderr on pipes.
class Child {
 public:
  // If a pipe cannot be made, the members keep their -1 values and the destructor has nothing to
  // release.
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the original pipe descriptors out of the new program. The dup2 copies lose
    // that flag, so the child keeps just its stdout and stderr.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // argv points into these strings, so the vector must be complete before the pointers are
    // taken: a later insertion could move the text.
    std::vector<std::string> strings{TK_MODULE_SIM_PATH};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and leaves the pid unspecified on failure, hence the
    // explicit -1.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // The parent must also give up its copies of the write ends, or drain() would never see end of
    // file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    // A reaped child has pid_ -1 and is skipped here, so a number the system may have given to
    // another process is not signalled.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // The first line of stdout, without its newline; empty if none came in time.
  std::string firstLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Reading one byte at a time takes nothing beyond the newline, which leaves later output in
    // the pipe for stdoutRest().
    while (line.empty() || line.back() != '\n') {
      // Rounding up turns a remaining 0.4 ms into 1 ms; rounding down would give 0 and end the
      // wait early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pfd{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return {};
      char c;
      // A child that exits without printing closes the pipe, read() returns 0, and the caller gets
      // the empty string at once.
      if (::read(out_, &c, 1) != 1) return {};
      line.push_back(c);
    }
    line.pop_back();
    return line;
  }

  // Exit code after the process ended (-1 if it was killed by a signal).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the pid is forgotten so that the destructor does not kill or wait for it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The exit code as wait() gives it, or nullopt if the process is still running after
  // `timeout`.
  std::optional<int> waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs. On a timeout pid_ stays set, so
    // killHard() or the destructor can still end the process.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  void killHard() {
    ::kill(pid_, SIGKILL);
    // SIGKILL takes effect asynchronously; reaping makes sure that the process is gone before the
    // test goes on.
    wait();
  }

  // Blocks until every write end is closed, so call it after the child has ended.
  static std::string drain(int fd) {
    std::string text;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
  }
  std::string stdoutRest() { return drain(out_); }
  std::string stderrText() { return drain(err_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

class ModuleSimBinary : public PrivateRuntimeDir {};

TEST_F(ModuleSimBinary, ABadArgumentExitsTwoWithOneLineNamingIt) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--baud", "fast"}, "--baud"},
      {{"--no-pace", "--bogus"}, "--bogus"},
      {{"--noise"}, "--noise"},
      {{"--hostile", "polite"}, "--hostile"},
  };
  for (const auto& [args, name] : cases) {
    Child child(args);
    EXPECT_EQ(child.wait(), 2) << name;
    const std::string err = child.stderrText();
    EXPECT_NE(err.find(name), std::string::npos) << err;
    // Exactly one newline means one complete line, with no usage text after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(child.stdoutRest().empty());
  }
}

TEST_F(ModuleSimBinary, HelpListsTheOptionsAndExitsZero) {
  Child child({"--help"});
  EXPECT_EQ(child.wait(), 0);
  const std::string out = child.stdoutRest();
  for (const char* option : {"--model", "--baud", "--eeprom", "--no-pace", "--vanish-after",
                             "--replug-after", "--seed", "--hostile"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

TEST_F(ModuleSimBinary, PrintsItsPublishedPortFirstAndWithdrawsItOnEachStopSignal) {
  for (int stopSignal : {SIGTERM, SIGINT, SIGHUP}) {
    // The model is not the default one, so the reply below also proves that the option reached the
    // module.
    Child child({"--model", "HX-TN7D9P"});
    const std::string path = child.firstLine();
    EXPECT_EQ(path, publishDir_ + "/module-sim-" + std::to_string(child.pid()));
    ASSERT_TRUE(isLink(path)) << path;
    {
      // The inner scope destroys the client before the signal is sent.
      RawClient client(path, 115200);
      const auto model = client.exchange(requestOfType(proto::FrameType::GetModel, 1));
      ASSERT_TRUE(model);
      EXPECT_EQ(std::string(model->payload.begin(), model->payload.begin() + model->length),
                "HX-TN7D9P");
    }
    child.signal(stopSignal);
    EXPECT_EQ(child.wait(), 0) << stopSignal;
    EXPECT_FALSE(isLink(path)) << stopSignal;
  }
}

TEST_F(ModuleSimBinary, RemovesLinksThatKilledSimulatorsLeftBehind) {
  std::string stale;
  {
    Child child({"--no-pace"});
    stale = child.firstLine();
    ASSERT_TRUE(isLink(stale));
    // SIGKILL cannot be caught, so the child has no chance to remove its link.
    child.killHard();
  }
  ASSERT_TRUE(isLink(stale));  // nobody cleaned up after the kill
  Child next({"--no-pace"});
  // The new simulator prints its path once it has published, and the stale link must be gone by
  // then.
  ASSERT_FALSE(next.firstLine().empty());
  EXPECT_FALSE(isLink(stale));
}

TEST_F(ModuleSimBinary, ADamagedEepromFileExitsTwoAndIsLeftAlone) {
  const std::string path = runtimeDir_ + "/module.eeprom";
  std::ofstream(path) << "tk4d9p module eeprom 1\ninput-mode 7\n";
  Child child({"--eeprom", path});
  EXPECT_EQ(child.wait(), 2);
  const std::string err = child.stderrText();
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_TRUE(child.stdoutRest().empty());
  std::ifstream in(path);
  // Comparing the whole content catches a simulator that replaces the damaged file with defaults.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "tk4d9p module eeprom 1\ninput-mode 7\n");
}

TEST_F(ModuleSimBinary, AnEepromThatIsNotARegularFileExitsTwoAtOnce) {
  const std::string fifo = runtimeDir_ + "/fifo.eeprom";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, runtimeDir_, std::string("/dev/zero")}) {
    Child child({"--eeprom", path});
    // Nobody opens the FIFO's other end: an open that blocks would never return.
    const std::optional<int> code = child.waitFor(kStartTimeout);
    // Killing a stuck child closes its pipes, so the reads below can finish; code stays empty and
    // the next check reports the failure.
    if (!code) child.killHard();
    EXPECT_EQ(code, 2) << path;
    const std::string err = child.stderrText();
    EXPECT_NE(err.find(path + " is not a regular file"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(child.stdoutRest().empty());
  }
}

TEST_F(ModuleSimBinary, SavedSettingsSurviveAKill) {
  const std::string eeprom = runtimeDir_ + "/module.eeprom";
  {
    Child child({"--no-pace", "--eeprom", eeprom});
    RawClient client(child.firstLine(), 115200);
    ASSERT_TRUE(client.exchange(proto::makeCall(1, F::SetCh1Max, 33)));
    ASSERT_TRUE(client.exchange(proto::makeCall(2, F::SetOutputMode, 2)));
    const auto saved = client.exchange(proto::makeCall(3, F::SaveSettings, 0));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->type, proto::FrameType::CallReply);
    ASSERT_TRUE(client.exchange(proto::makeCall(4, F::SetCh1Max, 44)));  // not saved
    // At this point the file should hold 33 and the working set 44. The second process must
    // therefore answer 33: 44 would mean that a plain write was stored, the default that the save
    // was lost.
    child.killHard();
  }
  Child child({"--no-pace", "--eeprom", eeprom});
  RawClient client(child.firstLine(), 115200);
  const auto limit = client.exchange(proto::makeCall(1, F::GetCh1Max, 0));
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->payload[0], 33);
  const auto mode = client.exchange(proto::makeCall(2, F::GetOutputMode, 0));
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->payload[0], 2);
}

}  // namespace
