// The simulated EEPROM file on Windows: saves replace it whole and leave no temporary file,
// a damaged or foreign file is an error that names it, and what a killed save left behind is
// cleared at the next start (only if its process is gone).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sim/eeprom.h"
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

}  // namespace
