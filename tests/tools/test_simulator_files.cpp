// The simulator's EEPROM file where others can reach it: a directory that other users can
// write to, a stored file with a narrow mode, an --eeprom that is a link or not a file at all,
// and the temporary files that a killed save leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/sim/eeprom.h"
#include "tools/sim/simulator.h"

using sim::Settings;

namespace {

namespace fs = std::filesystem;

class EepromFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tempDir_.emplace("tk4d9p-sim-files");
    dir_ = tempDir_->path();
    path_ = dir_ + "/e.txt";
  }
  void TearDown() override { tempDir_.reset(); }

  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static bool store(const std::string& path, const Settings& s) {
    std::string error;
    const bool ok = sim::storeSettings(path, s, error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  std::optional<support::TempDir> tempDir_;
  std::string dir_;
  std::string path_;
};

// The pid of a process that has ended and been reaped.
pid_t deadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(EepromFiles, ASaveDoesNotFollowLinksPlantedUnderGuessableTemporaryNames) {
  const std::string victim = dir_ + "/victim";
  put(victim, "the user's own file\n");
  // Every name the old scheme could have used in this process, and the bare prefix.
  for (const std::string& name : {path_ + ".tmp-" + std::to_string(::getpid()), path_ + ".tmp",
                                  path_ + ".tmp-" + std::to_string(::getpid()) + "-000000"}) {
    ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0) << name;
  }
  ASSERT_TRUE(store(path_, Settings{1, 2, 3, 4, 5}));
  EXPECT_EQ(contents(victim), "the user's own file\n");
  EXPECT_TRUE(S_ISREG(modeOf(path_)));
  EXPECT_EQ(sim::loadSettings(path_), (Settings{1, 2, 3, 4, 5}));
}

TEST_F(EepromFiles, ASaveKeepsTheModeOfTheStoredFile) {
  for (const mode_t mode : {0600, 0640, 0444, 0664}) {
    ASSERT_TRUE(store(path_, Settings{}));
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    ASSERT_TRUE(store(path_, Settings{1, 1, 1, 1, 1}));
    EXPECT_EQ(modeOf(path_) & 07777, mode) << std::oct << mode;
    EXPECT_EQ(names(), std::vector<std::string>{"e.txt"});
  }
}

TEST_F(EepromFiles, ASaveThroughALinkReplacesTheTargetAndKeepsTheLink) {
  fs::create_directory(dir_ + "/real");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it points to
    std::string target;                                      // the file that gets the data
  };
  const Case cases[] = {
      {"absolute", {{"e.txt", dir_ + "/real/a.eeprom"}}, dir_ + "/real/a.eeprom"},
      {"relative to the link", {{"e.txt", "real/b.eeprom"}}, dir_ + "/real/b.eeprom"},
      {"chain", {{"e.txt", "hop"}, {"hop", "real/c.eeprom"}}, dir_ + "/real/c.eeprom"},
      {"relative inside the target's directory",
       {{"e.txt", "real/d-link"}, {"real/d-link", "d.eeprom"}},
       dir_ + "/real/d.eeprom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [link, to] : c.links) {
      fs::remove(dir_ + "/" + link);
      ASSERT_EQ(::symlink(to.c_str(), (dir_ + "/" + link).c_str()), 0) << link;
    }
    // The first save creates the target (a dangling link), the second replaces it.
    for (const Settings& s : {Settings{1, 0, 7, 8, 9}, Settings{0, 2, 0, 99, 100}}) {
      ASSERT_TRUE(store(path_, s));
      for (const auto& [link, to] : c.links) {
        EXPECT_EQ(fs::read_symlink(dir_ + "/" + link).string(), to) << link;
      }
      EXPECT_TRUE(S_ISREG(modeOf(c.target)));
      EXPECT_EQ(sim::loadSettings(path_), s);
      EXPECT_EQ(sim::loadSettings(c.target), s);
    }
  }
  // Nothing but the links and the targets: no temporary file left anywhere.
  EXPECT_EQ(names(), (std::vector<std::string>{"e.txt", "hop", "real"}));
  std::vector<std::string> real;
  for (const auto& entry : fs::directory_iterator(dir_ + "/real")) {
    real.push_back(entry.path().filename().string());
  }
  std::sort(real.begin(), real.end());
  EXPECT_EQ(real,
            (std::vector<std::string>{"a.eeprom", "b.eeprom", "c.eeprom", "d-link", "d.eeprom"}));
}

TEST_F(EepromFiles, ALinkLoopIsAnErrorNotAHang) {
  ASSERT_EQ(::symlink("e.txt", path_.c_str()), 0);
  std::string error;
  EXPECT_FALSE(sim::storeSettings(path_, Settings{}, error));
  EXPECT_NE(error.find(path_), std::string::npos) << error;
}

TEST_F(EepromFiles, SomethingThatIsNotARegularFileIsRefusedWithoutBlocking) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ + "/directory");
  ASSERT_EQ(::symlink(fifo.c_str(), (dir_ + "/link-to-fifo").c_str()), 0);
  for (const std::string& path : {fifo, dir_ + "/directory", dir_ + "/link-to-fifo"}) {
    // With nobody at the other end of the FIFO, a blocking open would never return.
    try {
      sim::loadSettings(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const sim::EepromError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
    std::string error;
    EXPECT_FALSE(sim::storeSettings(path, Settings{}, error)) << path;
  }
  EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));  // a refused save replaced nothing
}

TEST_F(EepromFiles, StartingRemovesOnlyOurOwnStaleTemporaryFiles) {
  const std::string dead = std::to_string(deadPid());
  const std::string alive = std::to_string(::getppid());
  const std::string victim = dir_ + "/victim";
  put(victim, "keep\n");
  struct Planted {
    std::string name;
    bool removed;
  };
  std::vector<Planted> planted = {
      {"e.txt.tmp-" + dead + "-a1B2c3", true},  // a save that was killed
      {"e.txt.tmp-" + dead, true},              // the same from before the random suffix
      {"e.txt.tmp-" + alive + "-a1B2c3", false},
      {"e.txt.tmp-" + std::to_string(::getpid()) + "-a1B2c3", false},
      {"other.tmp-" + dead + "-a1B2c3", false},
      {"e.txt.tmp-" + dead + "-a1B2c3.bak", false},
      {"e.txt.tmp-" + dead + "x", false},
      {"e.txt.tmp--1", false},
  };
  for (const Planted& p : planted) put(dir_ + "/" + p.name, "x\n");
  // A link under our naming is not ours to follow or remove.
  const std::string link = "e.txt.tmp-" + dead + "-linked";
  ASSERT_EQ(::symlink(victim.c_str(), (dir_ + "/" + link).c_str()), 0);
  planted.push_back({link, false});
  // Nor is a file of another user (only root can make one here).
  if (::geteuid() == 0) {
    const std::string foreign = "e.txt.tmp-" + dead + "-nobody";
    put(dir_ + "/" + foreign, "x\n");
    ASSERT_EQ(::chown((dir_ + "/" + foreign).c_str(), 65534, 65534), 0);
    planted.push_back({foreign, false});
  }
  ASSERT_TRUE(store(path_, Settings{0, 0, 1, 2, 3}));

  sim::Options options;
  options.eepromPath = path_;
  options.publish = false;
  sim::ModuleSim simulator(options);
  EXPECT_EQ(simulator.stored(), (Settings{0, 0, 1, 2, 3}));
  for (const Planted& p : planted) {
    struct stat info {};
    EXPECT_EQ(::lstat((dir_ + "/" + p.name).c_str(), &info) != 0, p.removed) << p.name;
  }
  EXPECT_EQ(contents(victim), "keep\n");
}

}  // namespace
