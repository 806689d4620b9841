// The tk4d9p-sim binary: exit codes, first output line, publishing and withdrawing its port on
// a signal, and settings that survive a kill.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "device/commands.h"
#include "tests/support/raw_client.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_process.h"
#include "tools/sim/simulator.h"

using support::RawClient;
using support::SimProcess;

namespace F = DeviceFunction;
using namespace std::chrono_literals;

namespace {

class ModuleSimBinary : public PrivateRuntimeDir {};

TEST_F(ModuleSimBinary, ABadArgumentExitsTwoWithOneLineNamingIt) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--baud", "fast"}, "--baud"},
      {{"--no-pace", "--bogus"}, "--bogus"},
      {{"--noise"}, "--noise"},
      {{"--hostile", "polite"}, "--hostile"},
  };
  for (const auto& [args, name] : cases) {
    SimProcess child;
    child.spawn(args);
    EXPECT_EQ(child.wait(), 2) << name;
    const std::string err = child.stderrText();
    EXPECT_NE(err.find(name), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(child.stdoutRest().empty());
  }
}

// A simulator that cannot start says why where the test that started it fails.
TEST_F(ModuleSimBinary, AFailedStartReportsTheExitCodeAndWhatItPrinted) {
  SimProcess sim;
  try {
    sim.start({"--baud", "fast"});
    FAIL() << "started without a port path";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("exited with 2"), std::string::npos) << message;
    EXPECT_NE(message.find("tk4d9p-sim: "), std::string::npos) << message;
    EXPECT_NE(message.find("--baud"), std::string::npos) << message;
  }
  EXPECT_EQ(sim.pid(), -1);
}

TEST_F(ModuleSimBinary, HelpListsTheOptionsAndExitsZero) {
  SimProcess child;
  child.spawn({"--help"});
  EXPECT_EQ(child.wait(), 0);
  const std::string out = child.stdoutRest();
  for (const char* option : {"--model", "--baud", "--eeprom", "--no-pace", "--vanish-after",
                             "--replug-after", "--seed", "--hostile"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

TEST_F(ModuleSimBinary, VersionPrintsOneLineAndExitsZero) {
  SimProcess child;
  child.spawn({"--version"});
  EXPECT_EQ(child.wait(), 0);
  const std::string out = child.stdoutRest();
  EXPECT_TRUE(std::regex_match(out, std::regex("tk4d9p-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out;
}

TEST_F(ModuleSimBinary, PrintsItsPublishedPortFirstAndWithdrawsItOnEachStopSignal) {
  for (int stopSignal : {SIGTERM, SIGINT, SIGHUP}) {
    SimProcess child;
    child.spawn({"--model", "HX-TN7D9P"});
    const std::string path = child.firstLine();
    EXPECT_EQ(path, publishDir_ + "/tk4d9p-sim-" + std::to_string(child.pid()));
    ASSERT_TRUE(isLink(path)) << path;
    {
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
    SimProcess child;
    child.spawn({"--no-pace"});
    stale = child.firstLine();
    ASSERT_TRUE(isLink(stale));
    child.kill();
  }
  ASSERT_TRUE(isLink(stale));  // nobody cleaned up after the kill
  SimProcess next;
  next.spawn({"--no-pace"});
  ASSERT_FALSE(next.firstLine().empty());
  EXPECT_FALSE(isLink(stale));
}

TEST_F(ModuleSimBinary, ADamagedEepromFileExitsTwoAndIsLeftAlone) {
  const std::string path = runtimeDir_ + "/module.eeprom";
  std::ofstream(path) << "tk4d9p module eeprom 1\ninput-mode 7\n";
  SimProcess child;
  child.spawn({"--eeprom", path});
  EXPECT_EQ(child.wait(), 2);
  const std::string err = child.stderrText();
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_TRUE(child.stdoutRest().empty());
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "tk4d9p module eeprom 1\ninput-mode 7\n");
}

TEST_F(ModuleSimBinary, AnEepromThatIsNotARegularFileExitsTwoAtOnce) {
  const std::string fifo = runtimeDir_ + "/fifo.eeprom";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, runtimeDir_, std::string("/dev/zero")}) {
    SimProcess child;
    child.spawn({"--eeprom", path});
    // Nobody opens the FIFO's other end: an open that blocks would never return.
    const std::optional<int> code = child.waitFor(SimProcess::kStartDeadline);
    if (!code) child.kill();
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
    SimProcess child;
    child.spawn({"--no-pace", "--eeprom", eeprom});
    RawClient client(child.firstLine(), 115200);
    ASSERT_TRUE(client.exchange(proto::makeCall(1, F::SetCh1Max, 33)));
    ASSERT_TRUE(client.exchange(proto::makeCall(2, F::SetOutputMode, 2)));
    const auto saved = client.exchange(proto::makeCall(3, F::SaveSettings, 0));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->type, proto::FrameType::CallReply);
    ASSERT_TRUE(client.exchange(proto::makeCall(4, F::SetCh1Max, 44)));  // not saved
    child.kill();
  }
  SimProcess child;
  child.spawn({"--no-pace", "--eeprom", eeprom});
  RawClient client(child.firstLine(), 115200);
  const auto limit = client.exchange(proto::makeCall(1, F::GetCh1Max, 0));
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->payload[0], 33);
  const auto mode = client.exchange(proto::makeCall(2, F::GetOutputMode, 0));
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->payload[0], 2);
}

// Another user's link planted after the simulator started, at the name of its EEPROM file, as
// another local user would attack it: alice (the user in TK_TEST_USER, through setpriv) runs
// the simulator with --eeprom SHARED/e2.txt; then mallory (nobody) plants SHARED/e2.txt ->
// alice's private file, as the user she is (where she can, after removing alice's first save:
// `rm SHARED/e2.txt; ln -s ...`). Wherever SHARED is (sticky and world-writable as /tmp, shared
// by a group both are in, world-writable without the sticky bit), the save is refused with a
// failure reply, the private file keeps its bytes and mode, and the simulator says why in one
// line naming mallory. A link of root's there is followed.
TEST_F(ModuleSimBinary, ALinkPlantedAfterTheStartByAnotherUserIsNotFollowed) {
  const char* name = ::getenv("TK_TEST_USER");
  const passwd* alice = name != nullptr ? ::getpwnam(name) : nullptr;
  if (::geteuid() != 0 || alice == nullptr || alice->pw_uid == 0) {
    GTEST_SKIP() << "needs root and TK_TEST_USER naming a user without root's privileges "
                    "(useradd --system tk4d9p-test), to run the simulator as that user and plant "
                    "a link as a third one";
  }
  constexpr uid_t kMallory = 65534;
  constexpr gid_t kLab = 64999;  // a group of alice and mallory alone, for the shared folder
  const std::string lab = "--groups=" + std::to_string(kLab);
  struct Case {
    const char* name;
    mode_t mode;         // of SHARED, owned by root and the lab group
    bool saveFirst;      // alice saves before mallory acts, so mallory replaces her file
    bool plantedByRoot;  // root's link rather than mallory's
  };
  const Case cases[] = {
      {"a sticky world-writable folder", 01777, false, false},
      {"a folder a group shares", 02775, true, false},
      {"a world-writable folder without the sticky bit", 0777, true, false},
      {"root's link in a folder a group shares", 02775, true, true},
  };
  ASSERT_EQ(::chmod(runtimeDir_.c_str(), 0755), 0);
  // alice may not reach the build tree: her copy of the simulator goes where she can run it.
  const std::string binary = runtimeDir_ + "/tk4d9p-sim";
  std::filesystem::copy_file(SimProcess::binary(), binary);
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
  const std::string home = runtimeDir_ + "/alice";
  const std::string precious = home + "/precious";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(home.c_str(), alice->pw_uid, alice->pw_gid), 0);
  const std::string shared = runtimeDir_ + "/shared";
  const std::string planted = shared + "/e2.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(shared);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, kLab), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    std::ofstream(precious, std::ios::trunc) << "precious\n";
    ASSERT_EQ(::chmod(precious.c_str(), 0600), 0);
    ASSERT_EQ(::chown(precious.c_str(), alice->pw_uid, alice->pw_gid), 0);

    support::ChildProcess sim("/usr/bin/setpriv");
    sim.spawn({"--reuid=" + std::to_string(alice->pw_uid),
               "--regid=" + std::to_string(alice->pw_gid), lab, "--", binary, "--no-pace",
               "--no-publish", "--eeprom", planted});
    const std::string pts = sim.firstLine();
    ASSERT_EQ(pts.rfind("/dev/pts/", 0), 0u) << pts << sim.stderrText();
    RawClient client(pts, 115200);
    ASSERT_TRUE(client.exchange(proto::makeCall(1, F::SetCh1Max, 33)));
    if (c.saveFirst) {
      const auto saved = client.exchange(proto::makeCall(2, F::SaveSettings, 0));
      ASSERT_TRUE(saved);
      ASSERT_EQ(saved->type, proto::FrameType::CallReply);
    }
    if (c.plantedByRoot) {
      std::filesystem::remove(planted);
      ASSERT_EQ(::symlink(precious.c_str(), planted.c_str()), 0);
    } else {
      support::ChildProcess sh("/usr/bin/setpriv");
      sh.spawn({"--reuid=" + std::to_string(kMallory), "--regid=" + std::to_string(kMallory), lab,
                "--", "/bin/sh", "-c", "rm -f \"$1\" 2>/dev/null; ln -s \"$2\" \"$1\"", "sh",
                planted, precious});
      ASSERT_EQ(sh.wait(), 0) << sh.stderrText();
    }
    struct stat link {};
    ASSERT_EQ(::lstat(planted.c_str(), &link), 0);
    ASSERT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(link.st_uid, c.plantedByRoot ? 0 : kMallory);

    const auto saved = client.exchange(proto::makeCall(3, F::SaveSettings, 0));
    ASSERT_TRUE(saved);
    EXPECT_EQ(sim.stop(), 0);
    std::ifstream in(precious, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    struct stat info {};
    ASSERT_EQ(::stat(precious.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, alice->pw_uid);
    EXPECT_TRUE(isLink(planted));
    const std::string err = sim.stderrText();
    if (c.plantedByRoot) {
      EXPECT_EQ(saved->type, proto::FrameType::CallReply);
      EXPECT_NE(bytes, "precious\n");  // the EEPROM text, through root's link
      EXPECT_TRUE(err.empty()) << err;
      continue;
    }
    EXPECT_EQ(saved->type, proto::FrameType::Error);
    EXPECT_EQ(saved->payload[0], static_cast<uint8_t>(proto::ErrorCode::StoreFailed));
    EXPECT_EQ(bytes, "precious\n");
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("will not follow the link " + planted), std::string::npos) << err;
    EXPECT_NE(err.find("nobody"), std::string::npos) << err;
  }
}

// Text from outside (here a link's target, chosen by whoever made the link) reaches the
// terminal with its control and format characters escaped, and each failure is one line: at
// the start, and at each save that fails once the target's directory is gone.
TEST_F(ModuleSimBinary, WhatItPrintsFromALinkTargetIsEscapedOneLinePerFailure) {
  const std::string hostile = "\x1b]0;PWNED-TITLE\x07\x1b[2J\nforged line\xe2\x80\xae";
  const std::string shown = "\\x1B]0;PWNED-TITLE\\x07\\x1B[2J\\nforged line\\u{202E}";
  const std::string directory = runtimeDir_ + "/" + hostile;
  const std::string link = runtimeDir_ + "/e2.txt";
  ASSERT_EQ(::symlink((directory + "/e2.txt").c_str(), link.c_str()), 0);
  const auto checkOutput = [&](const std::string& err, long lines) {
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), lines) << err;
    for (const char* raw : {"\x1b", "\x07", "\xe2\x80\xae"}) {
      EXPECT_EQ(err.find(raw), std::string::npos) << err;
    }
    EXPECT_NE(err.find(runtimeDir_ + "/" + shown), std::string::npos) << err;
  };
  {
    SimProcess child;
    child.spawn({"--no-pace", "--no-publish", "--eeprom", link});
    const std::optional<int> code = child.waitFor(SimProcess::kStartDeadline);
    if (!code) child.kill();
    EXPECT_EQ(code, 2);
    checkOutput(child.stderrText(), 1);
  }
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  SimProcess child;
  RawClient client(child.start({"--no-pace", "--no-publish", "--eeprom", link}), 115200);
  ASSERT_EQ(::rmdir(directory.c_str()), 0);
  constexpr int kSaves = 3;
  for (int k = 0; k < kSaves; ++k) {
    const auto saved =
        client.exchange(proto::makeCall(static_cast<uint8_t>(k + 1), F::SaveSettings, 0));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->type, proto::FrameType::Error);
  }
  EXPECT_EQ(child.stop(), 0);
  checkOutput(child.stderrText(), kSaves);
}

// Without a runtime directory the simulator publishes in the user's state directory, and its
// first line says so; where that directory is not the user's alone, it says which one it
// could not use.
TEST_F(ModuleSimBinary, WithoutARuntimeDirectoryItPublishesInTheStateDirectoryAndSaysWhere) {
  const std::string home = runtimeDir_ + "/home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  struct RestoreEnvironment {
    std::optional<std::string> home = value("HOME");
    std::optional<std::string> state = value("XDG_STATE_HOME");
    static std::optional<std::string> value(const char* name) {
      const char* v = ::getenv(name);
      return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }
    static void put(const char* name, const std::optional<std::string>& v) {
      if (v) {
        ::setenv(name, v->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    ~RestoreEnvironment() {
      put("HOME", home);
      put("XDG_STATE_HOME", state);
    }
  } restore;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");  // the fixture puts it back
  const std::string directory = home + "/.local/state/tk4d9p";
  {
    SimProcess sim;
    const std::string path = sim.start({"--no-pace"});
    EXPECT_EQ(path.rfind(directory + "/tk4d9p-sim-", 0), 0u) << path;
  }
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);  // readable by others: not used
  SimProcess sim;
  const std::string path = sim.start({"--no-pace"});
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  sim.stop();
  const std::string err = sim.stderrText();
  EXPECT_NE(err.find("cannot publish the port in " + directory), std::string::npos) << err;
}

}  // namespace
