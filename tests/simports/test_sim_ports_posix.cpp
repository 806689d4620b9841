// Where simulators publish their ports on POSIX systems: the directory under
// XDG_RUNTIME_DIR, made private and refused when it is not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "lib/simports/sim_ports.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Points XDG_RUNTIME_DIR at a fresh private directory for one test, and puts it back after.
class SimulatorPortDirectory : public testing::Test {
 protected:
  void SetUp() override {
    scoped_.emplace("tk4d9p-test");
    runtime_ = scoped_->path();
  }
  void TearDown() override { scoped_.reset(); }

  std::string expected() const { return (runtime_ / "tk4d9p").string(); }
  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode;
  }

  std::optional<support::ScopedRuntimeDir> scoped_;
  fs::path runtime_;
};

TEST_F(SimulatorPortDirectory, CreatesAPrivateDirectoryInTheRuntimeDirectory) {
  EXPECT_EQ(simports::simulatorPortDirectory(false), std::nullopt) << "not there yet";
  EXPECT_EQ(simports::simulatorPortDirectory(true), expected());
  const mode_t mode = modeOf(expected());
  EXPECT_TRUE(S_ISDIR(mode));
  EXPECT_EQ(mode & 0777, 0700u);
  EXPECT_EQ(simports::simulatorPortDirectory(false), expected()) << "found once it exists";
  EXPECT_EQ(simports::simulatorPortDirectory(true), expected()) << "an existing one is reused";
}

TEST_F(SimulatorPortDirectory, RefusesADirectoryOthersCanReach) {
  ASSERT_EQ(::mkdir(expected().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(expected().c_str(), 0755), 0);
  EXPECT_EQ(simports::simulatorPortDirectory(false), std::nullopt);
  EXPECT_EQ(simports::simulatorPortDirectory(true), std::nullopt) << "and does not take it over";
  EXPECT_EQ(modeOf(expected()) & 0777, 0755u);
}

TEST_F(SimulatorPortDirectory, NeverFollowsALinkInPlaceOfTheDirectory) {
  const fs::path elsewhere = runtime_ / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  fs::create_directory_symlink(elsewhere, expected());
  EXPECT_EQ(simports::simulatorPortDirectory(false), std::nullopt);
  EXPECT_EQ(simports::simulatorPortDirectory(true), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(expected())) << "the link is left alone";
}

TEST_F(SimulatorPortDirectory, RefusesAFileInPlaceOfTheDirectory) {
  ASSERT_EQ(::close(::open(expected().c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  EXPECT_EQ(simports::simulatorPortDirectory(true), std::nullopt);
}

// Sets an environment variable (or unsets it, for nullptr) while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Without a usable runtime directory the directory is in the user's own state directory, made
// with its missing parents: never in /tmp, where another user could make it first.
TEST_F(SimulatorPortDirectory, WithoutARuntimeDirectoryItIsInTheUsersStateDirectory) {
  const fs::path home = runtime_ / "home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  const ScopedEnv homeVariable("HOME", home.c_str());
  struct Case {
    const char* runtime;
    const char* state;
    fs::path expected;
  };
  const fs::path state = runtime_ / "state";
  const Case cases[] = {
      {nullptr, nullptr, home / ".local/state/tk4d9p"},
      {"", nullptr, home / ".local/state/tk4d9p"},
      {"relative/dir", nullptr, home / ".local/state/tk4d9p"},
      {"/nonexistent/tk4d9p-runtime", nullptr, home / ".local/state/tk4d9p"},
      {nullptr, "relative/state", home / ".local/state/tk4d9p"},
      {nullptr, state.c_str(), state / "tk4d9p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.runtime ? c.runtime : "(unset)") + ", " +
                 (c.state ? c.state : "(unset)"));
    const ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", c.runtime);
    const ScopedEnv stateVariable("XDG_STATE_HOME", c.state);
    EXPECT_EQ(simports::simulatorPortDirectoryPath(), c.expected.string());
    EXPECT_EQ(simports::simulatorPortDirectory(true), c.expected.string());
    EXPECT_EQ(modeOf(c.expected) & 0777, 0700u);
    EXPECT_EQ(simports::simulatorPortDirectory(false), c.expected.string());
  }
}

// A state or home directory that is not the user's (another user's, HOME=/tmp) is not used,
// and nothing is made in it first; a link given as the state directory is resolved once and
// what it leads to must be the user's: another user's link to their own directory is refused,
// and one to the user's own directory gives that directory's own path, which the link's owner
// cannot point elsewhere later. Needs root, to make directories and links of another user.
TEST_F(SimulatorPortDirectory, AStateOrHomeDirectoryNotOfTheUsersOwnIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give directories to another user";
  constexpr uid_t kNobody = 65534;
  const fs::path theirs = runtime_ / "theirs";  // another user's, open to all as /tmp is
  const fs::path ours = runtime_ / "ours";
  const fs::path theirLinkToTheirs = runtime_ / "link-to-theirs";
  const fs::path theirLinkToOurs = runtime_ / "link-to-ours";
  ASSERT_EQ(::chmod(runtime_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::mkdir(ours.c_str(), 0700), 0);
  for (const auto& [link, target] :
       {std::pair{theirLinkToTheirs, theirs}, {theirLinkToOurs, ours}}) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
  }
  const struct {
    const char* name;
    fs::path home;
    std::optional<fs::path> state;
    std::optional<fs::path> expected;  // nullopt: none is used
  } cases[] = {
      {"a home of another user's", theirs, std::nullopt, std::nullopt},
      {"a state directory of another user's", ours, theirs, std::nullopt},
      {"another user's link to their directory", ours, theirLinkToTheirs, std::nullopt},
      {"another user's link to ours", ours, theirLinkToOurs, ours / "tk4d9p"},
      {"our own home", ours, std::nullopt, ours / ".local/state/tk4d9p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv homeVariable("HOME", c.home.c_str());
    const ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv stateVariable("XDG_STATE_HOME", c.state ? c.state->c_str() : nullptr);
    const std::optional<std::string> directory = simports::simulatorPortDirectory(true);
    if (c.expected) {
      EXPECT_EQ(directory, c.expected->string());
    } else {
      EXPECT_EQ(directory, std::nullopt);
    }
    EXPECT_TRUE(fs::is_empty(theirs)) << "something was made in another user's directory";
  }
}

// Another user who made /tmp/tk4d9p-<uid> (open to all, or a link) before us takes nothing:
// the directory is elsewhere.
TEST_F(SimulatorPortDirectory, ADirectoryAnotherUserMadeInTmpFirstIsNotUsed) {
  const std::string taken = "/tmp/tk4d9p-" + std::to_string(::getuid());
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() {
      std::error_code e;
      if (!path.empty()) fs::remove_all(path, e);
    }
  } removeAtEnd;
  std::error_code ignored;
  if (::geteuid() == 0 && !fs::exists(taken, ignored)) {
    ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
    removeAtEnd.path = taken;
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  }
  const fs::path home = runtime_ / "home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  const ScopedEnv homeVariable("HOME", home.c_str());
  const ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", nullptr);
  const ScopedEnv stateVariable("XDG_STATE_HOME", nullptr);
  const auto directory = simports::simulatorPortDirectory(true);
  ASSERT_TRUE(directory) << "no directory to publish in";
  EXPECT_EQ(*directory, (home / ".local/state/tk4d9p").string());
}

}  // namespace
