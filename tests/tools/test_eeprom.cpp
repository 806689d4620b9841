// The simulator's EEPROM file: storing and loading, damaged files, and the file where others
// can reach it (a directory that other users can write to, a stored file with a narrow mode,
// an --eeprom that is a link or not a file at all, the temporary files that a killed save
// leaves behind).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/protocol/protocol.h"
#include "tests/support/dead_pid.h"
#include "tests/support/temp_dir.h"
#include "tools/sim/eeprom.h"
#include "tools/sim/simulator.h"

using sim::Settings;

namespace {

namespace fs = std::filesystem;

// A fresh directory for each test, and the EEPROM file's path in it.
class Eeprom : public ::testing::Test {
 protected:
  void SetUp() override {
    tempDir_.emplace("tk4d9p-sim-eeprom");
    dir_ = tempDir_->path();
    path_ = dir_ + "/e.txt";
  }
  void TearDown() override {
    ::chmod(path_.c_str(), 0600);
    tempDir_.reset();
  }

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

// ---- Storing and loading ----

TEST_F(Eeprom, MissingFileMeansNoStoredSettings) { EXPECT_FALSE(sim::loadSettings(path_)); }

TEST_F(Eeprom, RoundTripsAndReplacesWithoutLeavingTempFiles) {
  for (const Settings& s :
       {Settings{}, Settings{1, 2, 255, 127, 0}, Settings{0, 1, 0x5A, 0, 127}}) {
    std::string error;
    ASSERT_TRUE(sim::storeSettings(path_, s, error)) << error;
    const auto loaded = sim::loadSettings(path_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, s);
    EXPECT_EQ(names().size(), 1u);
  }
}

TEST_F(Eeprom, StoreIntoAMissingDirectoryFailsWithAReason) {
  std::string error;
  EXPECT_FALSE(sim::storeSettings(dir_ + "/no/such/dir/x.eeprom", Settings{}, error));
  EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
}

TEST_F(Eeprom, DamagedFilesAreReportedNotReplacedByDefaults) {
  std::string error;
  ASSERT_TRUE(sim::storeSettings(path_, Settings{1, 2, 3, 4, 5}, error)) << error;
  const std::string good = contents(path_);

  // A file whose checksum is right but whose value is out of range.
  std::string outOfRange = good.substr(0, good.find("ch2-max")) + "ch2-max 200\n";
  char crc[16];
  std::snprintf(
      crc, sizeof crc, "crc %04x\n",
      proto::crc16({reinterpret_cast<const uint8_t*>(outOfRange.data()), outOfRange.size()}));
  outOfRange += crc;

  std::string flipped = good;
  flipped[good.find("ch1-max 4") + 8] = '6';
  std::string newer = good;
  newer.replace(good.find(" 1\n"), 3, " 2\n");

  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 1)},
      {"half", good.substr(0, good.size() / 2)},
      {"value changed", flipped},
      {"other format version", newer},
      {"out of range with a good checksum", outOfRange},
      {"garbage", std::string("\x7f"
                              "ELF\x02\x01\x01",
                              7)},
      {"extra line", good + "more 1\n"},
  };
  for (const auto& [what, text] : damaged) {
    put(path_, text);
    try {
      sim::loadSettings(path_);
      ADD_FAILURE() << what << " was accepted";
    } catch (const sim::EepromError& e) {
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << what << ": " << e.what();
    }
  }
}

TEST_F(Eeprom, UnreadableFileIsAnError) {
  std::filesystem::create_directory(path_);  // a directory cannot be read as a file
  EXPECT_THROW(sim::loadSettings(path_), sim::EepromError);
  std::filesystem::remove(path_);
}

TEST_F(Eeprom, SimulatorStartsFromTheFileAndRefusesADamagedOne) {
  std::string error;
  ASSERT_TRUE(sim::storeSettings(path_, Settings{1, 1, 9, 10, 11}, error)) << error;
  sim::Options options;
  options.eepromPath = path_;
  options.publish = false;
  {
    sim::ModuleSim simulator(options);
    EXPECT_EQ(simulator.stored(), (Settings{1, 1, 9, 10, 11}));
    EXPECT_EQ(simulator.working(), simulator.stored());
  }
  put(path_, "not an eeprom\n");
  EXPECT_THROW(sim::ModuleSim{options}, sim::EepromError);
  EXPECT_EQ(contents(path_), "not an eeprom\n");  // left as it was for the user to look at

  options.eepromPath = dir_ + "/missing-dir/module.eeprom";
  EXPECT_THROW(sim::ModuleSim{options}, sim::EepromError);
}

// A name whose temporary file's name still fits beside it (236 bytes with a pid of up to
// seven digits) starts and saves; a longer one, which could be read but never saved, is refused
// at the start with the bound, whether or not the file exists yet.
TEST_F(Eeprom, ANameTooLongToSaveIsRefusedAtTheStart) {
  constexpr size_t kLongest = 236;
  for (const size_t length : {kLongest, kLongest + 1, size_t{255}}) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (exists ? " bytes, stored before" : " bytes"));
      const std::string path = dir_ + "/" + std::string(length, 'e');
      fs::remove(path);
      if (exists) put(path, sim::renderSettings(Settings{1, 1, 2, 3, 4}));
      sim::Options options;
      options.eepromPath = path;
      options.publish = false;
      if (length > kLongest) {
        try {
          sim::ModuleSim simulator(options);
          ADD_FAILURE() << "started";
        } catch (const sim::EepromError& e) {
          EXPECT_NE(std::string(e.what()).find("at most 236"), std::string::npos) << e.what();
        }
        continue;
      }
      sim::ModuleSim simulator(options);
      EXPECT_EQ(simulator.stored(), (exists ? Settings{1, 1, 2, 3, 4} : Settings{}));
      EXPECT_TRUE(store(path, Settings{0, 1, 5, 6, 7}));
    }
  }
}

// ---- Where others can reach the file ----

TEST_F(Eeprom, ASaveDoesNotFollowLinksPlantedUnderGuessableTemporaryNames) {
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

TEST_F(Eeprom, ASaveKeepsTheModeOfTheStoredFile) {
  for (const mode_t mode : {0600, 0640, 0444, 0664}) {
    ASSERT_TRUE(store(path_, Settings{}));
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    ASSERT_TRUE(store(path_, Settings{1, 1, 1, 1, 1}));
    EXPECT_EQ(modeOf(path_) & 07777, mode) << std::oct << mode;
    EXPECT_EQ(names(), std::vector<std::string>{"e.txt"});
  }
}

TEST_F(Eeprom, ASaveThroughALinkReplacesTheTargetAndKeepsTheLink) {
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

TEST_F(Eeprom, ALinkLoopIsAnErrorNotAHang) {
  ASSERT_EQ(::symlink("e.txt", path_.c_str()), 0);
  std::string error;
  EXPECT_FALSE(sim::storeSettings(path_, Settings{}, error));
  EXPECT_NE(error.find(path_), std::string::npos) << error;
}

// A link on the way to the file is followed only where it is ours (or root's): another user's
// link is refused wherever it stands, in a sticky world-writable directory (as /tmp), in one
// without the sticky bit, in a directory that a group shares (mode 2775), and also where that
// user owns the directory. Whoever planted it would otherwise choose which file a save
// overwrites. The same holds for each link of a chain and for a link in a directory part.
// Planting another user's link takes root (lchown); otherwise skipped.
TEST_F(Eeprom, ALinkOfAnotherUserInASharedDirectoryIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  constexpr uid_t kOther = 65534;  // nobody: the user who planted the link
  struct Link {
    std::string at;  // under dir_
    std::string to;  // what it points to
    bool planted;    // owned by kOther, else by us
  };
  struct Case {
    const char* name;
    mode_t sharedMode;    // of dir_/shared
    bool sharedIsTheirs;  // dir_/shared owned by kOther
    std::vector<Link> links;
    std::string path;  // the --eeprom path, under dir_
    bool followed;
  };
  const std::string victim = dir_ + "/victim";
  const Case cases[] = {
      {"planted in a sticky world-writable directory",
       01777,
       false,
       {{"shared/e.txt", victim, true}},
       "shared/e.txt",
       false},
      {"planted, pointing at a file that does not exist yet",
       01777,
       false,
       {{"shared/e.txt", dir_ + "/new", true}},
       "shared/e.txt",
       false},
      {"our own link there", 01777, false, {{"shared/e.txt", victim, false}}, "shared/e.txt", true},
      {"planted where the directory is not sticky",
       0777,
       false,
       {{"shared/e.txt", victim, true}},
       "shared/e.txt",
       false},
      {"planted in a directory a group shares",
       02775,
       false,
       {{"shared/e.txt", victim, true}},
       "shared/e.txt",
       false},
      {"planted by the directory's owner",
       01777,
       true,
       {{"shared/e.txt", victim, true}},
       "shared/e.txt",
       false},
      {"our own link where a group shares the directory",
       02775,
       false,
       {{"shared/e.txt", victim, false}},
       "shared/e.txt",
       true},
      {"our link leading to a planted one",
       01777,
       false,
       {{"e.txt", "shared/hop", false}, {"shared/hop", victim, true}},
       "e.txt",
       false},
      {"a planted link as a directory part",
       01777,
       false,
       {{"shared/sub", dir_ + "/private", true}},
       "shared/sub/victim",
       false},
  };
  const Settings before{1, 1, 1, 1, 1};
  const Settings after{0, 2, 5, 50, 60};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ + "/shared");
    fs::remove_all(dir_ + "/private");
    fs::remove(path_);
    fs::remove(dir_ + "/new");
    fs::create_directory(dir_ + "/shared");
    fs::create_directory(dir_ + "/private");
    ASSERT_EQ(::chmod((dir_ + "/shared").c_str(), c.sharedMode), 0);
    ASSERT_EQ(::chown((dir_ + "/shared").c_str(), c.sharedIsTheirs ? kOther : 0, 0), 0);
    ASSERT_TRUE(store(victim, before));
    ASSERT_TRUE(store(dir_ + "/private/victim", before));
    for (const Link& link : c.links) {
      const std::string at = dir_ + "/" + link.at;
      ASSERT_EQ(::symlink(link.to.c_str(), at.c_str()), 0) << at;
      if (link.planted) {
        ASSERT_EQ(::lchown(at.c_str(), kOther, kOther), 0) << at;
      }
    }
    const std::string path = dir_ + "/" + c.path;

    std::string error;
    EXPECT_EQ(sim::storeSettings(path, after, error), c.followed) << error;
    std::optional<Settings> loaded;
    std::string loadError;
    try {
      loaded = sim::loadSettings(path);
    } catch (const sim::EepromError& e) {
      loadError = e.what();
    }
    if (c.followed) {
      EXPECT_EQ(loaded, after) << loadError;
    } else {
      // Neither written through nor read through, and said why, naming the link.
      EXPECT_EQ(sim::loadSettings(victim), before);
      EXPECT_EQ(sim::loadSettings(dir_ + "/private/victim"), before);
      EXPECT_FALSE(fs::exists(dir_ + "/new"));
      for (const std::string& message : {error, loadError}) {
        EXPECT_NE(message.find("will not follow the link " + dir_ + "/shared/"), std::string::npos)
            << message;
        EXPECT_NE(message.find("nobody"), std::string::npos) << message;
      }
    }
    // The links stay as they were, and no temporary file is left anywhere.
    for (const Link& link : c.links) {
      EXPECT_EQ(fs::read_symlink(dir_ + "/" + link.at).string(), link.to) << link.at;
    }
    for (const std::string& where : {dir_, dir_ + "/shared", dir_ + "/private"}) {
      for (const auto& entry : fs::directory_iterator(where)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
      }
    }
  }
}

// The path is judged at every save as it is then: a link planted after the simulator started
// (and after a first save went well) turns no later save into an overwrite.
TEST_F(Eeprom, ALinkPlantedAfterTheStartIsJudgedAtTheNextSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  const std::string shared = dir_ + "/shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir_ + "/precious";
  put(victim, "precious\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const std::string path = shared + "/e2.txt";

  const sim::Module::StoreHook save = sim::eepromStoreHook(path);
  ASSERT_TRUE(save(Settings{1, 2, 3, 4, 5}));
  // The first save's file gives way to another user's link.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(save(Settings{5, 4, 3, 2, 1}));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(contents(victim), "precious\n");
  EXPECT_EQ(modeOf(victim) & 07777, 0600u);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("settings not stored"), std::string::npos) << said;
  EXPECT_NE(said.find("will not follow the link " + path), std::string::npos) << said;
}

TEST_F(Eeprom, SomethingThatIsNotARegularFileIsRefusedWithoutBlocking) {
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

TEST_F(Eeprom, StartingRemovesOnlyOurOwnStaleTemporaryFiles) {
  const std::string dead = std::to_string(support::deadPid());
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
