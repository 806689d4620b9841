// The tk4d9p-sim binary: exit codes, first output line, publishing and withdrawing its port on
// a signal, and settings that survive a kill.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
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

}  // namespace
