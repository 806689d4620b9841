// The simulated EEPROM file on Windows: saves replace it whole and leave no temporary file,
// a damaged or foreign file is an error that names it, what a killed save left behind is
// cleared at the next start (only if its process is gone), and a junction or symbolic link on
// the way is followed only where the user, SYSTEM or the Administrators own it. Wine makes
// neither reparse points nor files of other owners, so those links are played by a scripted
// file layer over the real folders of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/wintext/windows_api.h"
#include "tools/sim/eeprom.h"
#include "tools/sim/eeprom_win32.h"
#include "tools/sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using sim::Settings;

class Win32Eeprom : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("tk-eeprom-") + test->name() + "-" +
                                        std::to_string(::GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "module.eeprom").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(Win32Eeprom, RoundTripsAndReplacesWithoutLeavingTempFiles) {
  EXPECT_FALSE(sim::loadSettings(path_).has_value());
  std::string error;
  ASSERT_TRUE(sim::storeSettings(path_, Settings{1, 2, 0x5A, 77, 12}, error)) << error;
  ASSERT_TRUE(sim::storeSettings(path_, Settings{0, 1, 0x0F, 100, 3}, error)) << error;
  EXPECT_EQ(sim::loadSettings(path_), (Settings{0, 1, 0x0F, 100, 3}));
  EXPECT_EQ(contents(), sim::renderSettings(Settings{0, 1, 0x0F, 100, 3}));
  EXPECT_EQ(names(), std::vector<std::string>{"module.eeprom"});
}

TEST_F(Win32Eeprom, DamagedOrForeignFilesAreErrorsThatNameTheFile) {
  std::string text = sim::renderSettings(Settings{1, 2, 3, 4, 5});
  text[text.find("ch1-max")] = 'x';
  const std::vector<std::pair<const char*, std::string>> files = {
      {"damaged", text},
      {"not ours", "MZ\x90\x00\x03 not an eeprom\n"},
      {"too large", std::string(5000, 'a')}};
  for (const auto& [what, content] : files) {
    write("module.eeprom", content);
    try {
      sim::loadSettings(path_);
      ADD_FAILURE() << what << ": loaded";
    } catch (const sim::EepromError& e) {
      EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << what << ": " << e.what();
    }
  }
  fs::remove(dir_ / "module.eeprom");
  fs::create_directory(dir_ / "module.eeprom");  // a folder where the file should be
  EXPECT_THROW(sim::loadSettings(path_), sim::EepromError);
  std::string error;
  EXPECT_FALSE(sim::storeSettings(path_, Settings{}, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(Win32Eeprom, AStoreIntoAMissingFolderFailsWithAReason) {
  std::string error;
  EXPECT_FALSE(sim::storeSettings((dir_ / "no" / "such" / "x.eeprom").string(), Settings{}, error));
  EXPECT_NE(error.find("such"), std::string::npos) << error;
  sim::Options options;
  options.publish = false;
  options.eepromPath = (dir_ / "no" / "x.eeprom").string();
  EXPECT_THROW(sim::ModuleSim{options}, sim::EepromError);
}

// A save killed halfway leaves its temporary file; the next start removes it when the process
// that made it is gone, and keeps one whose process still runs (this one) and other files.
TEST_F(Win32Eeprom, TheNextStartClearsWhatAKilledSaveLeft) {
  write("module.eeprom.tmp-999999-abcDEF", "half");
  write("module.eeprom.tmp-999998", "half");
  const std::string ours =
      "module.eeprom.tmp-" + std::to_string(::GetCurrentProcessId()) + "-xyz123";
  write(ours, "in progress");
  write("module.eeprom.tmp-999997-toolongname", "not one of ours");
  write("other.txt", "the user's");
  EXPECT_EQ(sim::openEeprom(path_), Settings{});
  std::vector<std::string> kept = {ours, "module.eeprom.tmp-999997-toolongname", "other.txt"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names(), kept);
}

// The system's files, with links played at chosen paths (looked up without regard to case).
class ScriptedLinks final : public sim::win32::FileApi {
 public:
  static constexpr const wchar_t* kOther = L"S-1-5-21-1004336348-1177238915-682003330-1002";

  void link(const fs::path& at, const std::wstring& owner, uint32_t tag, const std::wstring& target,
            bool relative = false) {
    sim::win32::PathEntry entry;
    entry.kind = sim::win32::PathEntry::Kind::Link;
    entry.folder = tag == IO_REPARSE_TAG_MOUNT_POINT;
    entry.tag = tag;
    entry.owner = owner;
    entry.target = target;
    entry.relative = relative;
    links_[key(at.wstring())] = entry;
  }

  bool look(const std::wstring& path, sim::win32::PathEntry& entry, DWORD& error) override {
    if (const auto it = links_.find(key(path)); it != links_.end()) {
      entry = it->second;
      return true;
    }
    return sim::win32::systemApi().look(path, entry, error);
  }
  // `path` is looked at as the folder `instead` is: what a walk sees when the folder is swapped
  // for another right after it looked.
  void swapped(const fs::path& path, const fs::path& instead) {
    sim::win32::PathEntry entry;
    DWORD error = 0;
    ASSERT_TRUE(sim::win32::systemApi().look(instead.wstring(), entry, error)) << error;
    links_[key(path.wstring())] = entry;
  }
  std::wstring userSid() override { return sim::win32::systemApi().userSid(); }
  std::wstring accountName(const std::wstring& sid) override {
    return sid == kOther ? L"LAB\\mallory" : sim::win32::systemApi().accountName(sid);
  }

 private:
  static std::wstring key(std::wstring path) {
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(::towupper(c));
    return path;
  }
  std::map<std::wstring, sim::win32::PathEntry> links_;
};

// "\??\C:\x": how a junction or an absolute symbolic link stores its target.
std::wstring stored(const fs::path& target) { return L"\\??\\" + target.wstring(); }

class Win32EepromLinks : public Win32Eeprom {
 protected:
  void SetUp() override {
    Win32Eeprom::SetUp();
    for (const char* folder : {"lab", "victim", "real"}) fs::create_directory(dir_ / folder);
    std::ofstream(dir_ / "victim" / "notes.txt", std::ios::binary) << "the victim's";
  }
  // Every file under the test's folder, with its contents.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      found[fs::relative(entry.path(), dir_).generic_string()] = text.str();
    }
    return found;
  }
};

// A link of another user on the way, at the file or a folder, directly or behind one of the
// user's own: a save is refused with a message that names the link and its owner, and nothing
// is made or changed anywhere; a load is refused alike.
TEST_F(Win32EepromLinks, AnotherUsersLinkOnTheWayIsRefusedAndNothingIsWritten) {
  struct Row {
    const char* name;
    std::function<void(ScriptedLinks&, const fs::path&)> plant;
    std::string path;     // under the test's folder
    std::string refused;  // the link the message names, under the test's folder
    std::string kind;
  };
  const std::vector<Row> rows = {
      {"junction as a folder",
       [](ScriptedLinks& f, const fs::path& d) {
         f.link(d / "lab" / "sub", ScriptedLinks::kOther, IO_REPARSE_TAG_MOUNT_POINT,
                stored(d / "victim"));
       },
       "lab\\sub\\notes.txt", "lab\\sub", "junction"},
      {"symbolic link as the file",
       [](ScriptedLinks& f, const fs::path& d) {
         f.link(d / "lab" / "module.eeprom", ScriptedLinks::kOther, IO_REPARSE_TAG_SYMLINK,
                stored(d / "victim" / "notes.txt"));
       },
       "lab\\module.eeprom", "lab\\module.eeprom", "symbolic link"},
      {"relative symbolic link",
       [](ScriptedLinks& f, const fs::path& d) {
         f.link(d / "lab" / "module.eeprom", ScriptedLinks::kOther, IO_REPARSE_TAG_SYMLINK,
                L"..\\victim\\notes.txt", true);
       },
       "lab\\module.eeprom", "lab\\module.eeprom", "symbolic link"},
      {"behind the user's own junction",
       [](ScriptedLinks& f, const fs::path& d) {
         f.link(d / "lab" / "mine", f.userSid(), IO_REPARSE_TAG_MOUNT_POINT, stored(d / "real"));
         f.link(d / "real" / "module.eeprom", ScriptedLinks::kOther, IO_REPARSE_TAG_SYMLINK,
                stored(d / "victim" / "notes.txt"));
       },
       "lab\\mine\\module.eeprom", "real\\module.eeprom", "symbolic link"},
  };
  const std::map<std::string, std::string> before = files();
  for (const Row& row : rows) {
    ScriptedLinks links;
    row.plant(links, dir_);
    const std::string path = (dir_ / row.path).string();
    std::string error;
    EXPECT_FALSE(sim::win32::storeSettings(path, Settings{1, 2, 3, 4, 5}, error, links))
        << row.name;
    EXPECT_NE(error.find("will not follow the " + row.kind + " " + (dir_ / row.refused).string()),
              std::string::npos)
        << row.name << ": " << error;
    EXPECT_NE(error.find("LAB\\mallory"), std::string::npos) << row.name << ": " << error;
    EXPECT_EQ(files(), before) << row.name;
    // A start reads nothing through it either: the same refusal, not the target's contents.
    try {
      sim::win32::loadSettings(path, links);
      ADD_FAILURE() << row.name << ": loaded";
    } catch (const sim::EepromError& e) {
      EXPECT_EQ(e.what(), error) << row.name;
    }
  }
}

// Links of the user, SYSTEM and the Administrators are followed: the file they lead to is
// replaced, and the link stays as it was (here: nothing real stands at its name).
TEST_F(Win32EepromLinks, LinksOfTheUserSystemAndAdministratorsAreFollowed) {
  struct Row {
    const char* name;
    std::wstring owner;  // empty: the user
    uint32_t tag;
    std::string at;  // the link, under the test's folder
    std::wstring target;
    bool relative;
    std::string path;
  };
  const std::vector<Row> rows = {
      {"the user's junction", L"", IO_REPARSE_TAG_MOUNT_POINT, "lab\\sub", stored(dir_ / "real"),
       false, "lab\\sub\\module.eeprom"},
      {"SYSTEM's symbolic link", L"S-1-5-18", IO_REPARSE_TAG_SYMLINK, "lab\\module.eeprom",
       stored(dir_ / "real" / "module.eeprom"), false, "lab\\module.eeprom"},
      {"the Administrators' relative link", L"S-1-5-32-544", IO_REPARSE_TAG_SYMLINK,
       "lab\\module.eeprom", L"..\\real\\module.eeprom", true, "lab\\module.eeprom"},
  };
  for (const Row& row : rows) {
    ScriptedLinks links;
    links.link(dir_ / row.at, row.owner.empty() ? links.userSid() : row.owner, row.tag, row.target,
               row.relative);
    std::string error;
    ASSERT_TRUE(sim::win32::storeSettings((dir_ / row.path).string(), Settings{1, 2, 3, 4, 5},
                                          error, links))
        << row.name << ": " << error;
    EXPECT_EQ(files(), (std::map<std::string, std::string>{
                           {"real/module.eeprom", sim::renderSettings(Settings{1, 2, 3, 4, 5})},
                           {"victim/notes.txt", "the victim's"}}))
        << row.name;
    fs::remove(dir_ / "real" / "module.eeprom");
  }
}

// A link whose owner cannot be read counts as another user's; links that lead to each other
// end the walk instead of running on.
TEST_F(Win32EepromLinks, AnUnknownOwnerIsRefusedAndALoopEnds) {
  ScriptedLinks unknown;
  unknown.link(dir_ / "lab" / "module.eeprom", L"", IO_REPARSE_TAG_SYMLINK,
               stored(dir_ / "victim" / "notes.txt"));
  std::string error;
  EXPECT_FALSE(
      sim::win32::resolveSaveTarget((dir_ / "lab" / "module.eeprom").string(), unknown, error));
  EXPECT_NE(error.find("an owner it does not show"), std::string::npos) << error;

  ScriptedLinks loop;
  loop.link(dir_ / "lab" / "a", loop.userSid(), IO_REPARSE_TAG_MOUNT_POINT,
            stored(dir_ / "lab" / "b"));
  loop.link(dir_ / "lab" / "b", loop.userSid(), IO_REPARSE_TAG_MOUNT_POINT,
            stored(dir_ / "lab" / "a"));
  EXPECT_FALSE(
      sim::win32::resolveSaveTarget((dir_ / "lab" / "a" / "x.eeprom").string(), loop, error));
  EXPECT_NE(error.find("too many links"), std::string::npos) << error;
}

// The folder the name leads to when the file is made is not the one the walk judged (it was
// swapped meanwhile): the save stops, and the file it began is gone again.
TEST_F(Win32EepromLinks, AFolderSwappedDuringTheSaveStopsIt) {
  ScriptedLinks links;
  links.swapped(dir_ / "lab", dir_ / "real");
  std::string error;
  EXPECT_FALSE(sim::win32::storeSettings((dir_ / "lab" / "module.eeprom").string(), Settings{},
                                         error, links));
  EXPECT_NE(error.find("changed during the save"), std::string::npos) << error;
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"victim/notes.txt", "the victim's"}}));
}

}  // namespace
