// Port discovery: the device list with published simulators, what each entry's note says, and
// which entries of the publish directory are left out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/port/port_discovery.h"
#include "lib/simports/sim_ports.h"
#include "lib/vz/device_list.h"
#include "tests/support/dead_pid.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/vz/serial_test.h"

using namespace serialtest;
using support::ScriptedPeer;
using support::SimProcess;

namespace {

std::vector<std::string> deviceList() {
  DeviceListRef list(VZSerial::GetDeviceList());
  std::vector<std::string> paths;
  for (int64_t i = 0; i < list->Count(); ++i) paths.push_back(libraryText(list->At(i)));
  return paths;
}

bool listed(const std::string& path) {
  const auto paths = deviceList();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A simulator is a separate program: its link appears while it runs and disappears when it
// stops, and a link left behind by a killed one is not listed.
TEST_F(SerialTest, PublishedSimulatorIsListedWhileItRuns) {
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "killed" : "stopped");
    SimProcess process;
    const std::string path = process.start({"--no-pace"});
    ASSERT_TRUE(contains(path, "/tk4d9p-sim-")) << "no publish directory here: " << path;
    EXPECT_TRUE(listed(path)) << ::testing::PrintToString(deviceList());
    connectOrFail(path, 115200);
    EXPECT_EQ(model(), "HX-TK4D9P");
    device().Close();
    if (crash) {
      process.kill();
    } else {
      process.stop();
    }
    EXPECT_FALSE(listed(path)) << ::testing::PrintToString(deviceList());
  }
}

// An entry tells what it is (VZString::GetNote): a simulator's names its process, a system
// port what the system knows of the adapter, one fact a line.
TEST_F(SerialTest, EntriesNoteWhatTheyAre) {
  SimProcess process;
  const std::string path = process.start({"--no-pace"});
  ASSERT_TRUE(contains(path, "/tk4d9p-sim-")) << "no publish directory here: " << path;
  DeviceListRef list(VZSerial::GetDeviceList());
  std::string note = "(not listed)";
  for (int64_t i = 0; i < list->Count(); ++i) {
    if (libraryText(list->At(i)) == path) note = list->At(i)->GetNote();
  }
  EXPECT_EQ(note, "模拟模块（进程 " + std::to_string(process.pid()) + "）");

  struct Case {
    const char* name;
    vz::PortInfo port;
    const char* note;
  };
  const Case cases[] = {
      {"nothing known", {"/dev/ttyS0", "", "", "", std::nullopt, std::nullopt}, ""},
      {"USB adapter",
       {"/dev/ttyUSB0", "USB Serial", "wch.cn", "A50285BI", 0x1a86, 0x7523},
       "描述：USB Serial\n制造商：wch.cn\n序列号：A50285BI\nUSB VID:PID：1a86:7523"},
      {"ids only", {"/dev/ttyACM0", "", "", "", 0x0483, 0x5740}, "USB VID:PID：0483:5740"},
      {"vendor without product",
       {"/dev/ttyACM1", "STM32 VCP", "", "", 0x0483, std::nullopt},
       "描述：STM32 VCP"},
  };
  for (const Case& c : cases) EXPECT_EQ(vz::portNote(c.port), c.note) << c.name;
}

// A runtime directory whose name does not show as itself (escape sequences and format
// characters, from the environment) is neither published in by the simulator, which says so
// with the name escaped, nor listed: no entry brings those characters into the window.
TEST_F(SerialTest, APublishDirectoryWhoseNameDoesNotShowAsItselfIsNeitherUsedNorListed) {
  namespace fs = std::filesystem;
  const support::ScopedRuntimeDir runtime("tk4d9p-vz-hostile");  // puts the variable back
  const std::string base = runtime.path();
  const std::string hostile = base + "/\x1b]0;PWNED\x07\xe2\x80\xae";
  ASSERT_TRUE(fs::create_directory(hostile));
  fs::permissions(hostile, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", hostile.c_str(), 1);
  {
    SimProcess process;
    const std::string path = process.start({"--no-pace"});
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    process.stop();
    const std::string err = process.stderrText();
    EXPECT_NE(
        err.find("cannot publish the port in " + base + "/\\x1B]0;PWNED\\x07\\u{202E}/tk4d9p"),
        std::string::npos)
        << err;
  }
  // A link there as a simulator of ours would have made it.
  ScriptedPeer live({});
  const std::string published = hostile + "/tk4d9p";
  fs::create_directories(published);
  fs::permissions(published, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_symlink(live.path(), published + "/tk4d9p-sim-" + std::to_string(::getpid()));
  for (const std::string& path : deviceList()) {
    EXPECT_EQ(path.find('\x1b'), std::string::npos) << path;
  }
  fs::remove_all(hostile);
}

// Only links of live simulators that point at the user's character device are listed.
TEST_F(SerialTest, DiscoverySkipsStaleAndForeignEntries) {
  const auto dir = simports::simulatorPortDirectory(true);
  if (!dir) GTEST_SKIP() << "no publish directory";
  namespace fs = std::filesystem;

  const pid_t child = support::deadPid();
  const std::string self = std::to_string(::getpid());

  ScriptedPeer live({});
  const std::string regular = *dir + "/vz-test-regular-" + self;
  { std::ofstream(regular) << "x"; }

  struct Entry {
    std::string name;
    std::string target;  // empty: a regular file instead of a link
    bool shown;
  };
  const std::string parent = std::to_string(::getppid());
  const std::vector<Entry> entries = {
      {"tk4d9p-sim-" + self, live.path(), true},                    // what a simulator makes
      {"tk4d9p-sim-" + std::to_string(child), live.path(), false},  // dead process
      {"tk4d9p-sim-" + self + "x", live.path(), false},             // not a pid
      {"tk4d9p-sim-" + parent, regular, false},                     // not a device
      {"other-" + self, live.path(), false},                        // not a simulator name
  };
  for (const Entry& e : entries) fs::create_symlink(e.target, *dir + "/" + e.name);
  const auto paths = deviceList();
  for (const Entry& e : entries) {
    EXPECT_EQ(std::count(paths.begin(), paths.end(), *dir + "/" + e.name), e.shown ? 1 : 0)
        << e.name;
    fs::remove(*dir + "/" + e.name);
  }
  fs::remove(regular);

  // The list is sorted within each group: system ports first, then simulator links.
  const auto simStart = std::find_if(paths.begin(), paths.end(),
                                     [&](const std::string& p) { return p.rfind(*dir, 0) == 0; });
  EXPECT_TRUE(std::is_sorted(paths.begin(), simStart));
  EXPECT_TRUE(std::is_sorted(simStart, paths.end()));
}

}  // namespace
