// The real window and the real device library against modules that misbehave on purpose:
// tk4d9p-sim's --hostile modes and model ids with control characters (the small peers of a
// pseudo-terminal for what the simulator does not do are in test_hostile_line.cpp). Whatever the
// module sends, every handler returns within its time-outs, no library object is left behind,
// memory stays bounded and the window shows only well-formed text.
//
// What the model box may show: the module's model id as the library reports it, which is at
// most one frame's payload (64 bytes, so at most 64 UTF-16 units however it decodes), valid
// text (invalid UTF-8 arrives as U+FFFD), and free of control, format and separator
// characters (they arrive as U+FFFD too: the field is one line, a NUL would cut the id short on
// its way to the window, and a zero-width or bidirectional character would make it look like
// another model's id).
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "device/commands.h"
#include "device/library_guards.h"
#include "lib/protocol/protocol.h"
#include "operations/baud_rates.h"
#include "tests/e2e/hostile_support.h"
#include "tests/support/sim_process.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"
#include "tools/sim/simulator.h"

using support::SimProcess;

namespace {

using namespace std::chrono_literals;
using namespace hostile;
using e2e::pick;
using e2e::pickAGoodModule;
using e2e::timed;

enum class Reach {
  Never,   // not even the handshake
  Device,  // the handshake, but the window's refresh fails
  Window,  // the whole connection
};

struct HostileCase {
  const char* name;
  std::vector<std::string> args;
  Reach reach;
  bool pollAnswered;  // whether the ticks get good replies once the device is connected
};

// Failure messages name the case.
[[maybe_unused]] void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileModule : public WindowTest, public ::testing::WithParamInterface<HostileCase> {};
class HostileModel : public WindowTest {};

TEST_P(HostileModule, WindowStaysResponsiveBoundedAndWellFormed) {
  const HostileCase& c = GetParam();
  SimProcess sim;
  const std::string path = sim.start(c.args);

  OwnedWindow form;
  const QStringList initial = liveTexts(form);

  // Where the whole connection gets through, a probe that a loaded machine made miss the
  // handshake is made again, and the bound holds for the one whose outcome counts; the others
  // fail whatever the timing.
  const auto probe =
      c.reach == Reach::Window ? pickAGoodModule(form, path) : timed([&] { pick(form, path); });
  EXPECT_LT(probe, kProbeBound) << "probe took " << probe.count() << " ms";
  std::printf("%s: probe %lld ms, message \"%s\"\n", c.name, static_cast<long long>(probe.count()),
              form.labelErrMsg->text().toStdString().c_str());
  EXPECT_EQ(form.labelErrMsg->text() == "Success.", c.reach == Reach::Window)
      << form.labelErrMsg->text().toStdString();
  EXPECT_FALSE(form.labelErrMsg->text().isEmpty());
  expectWellFormedModelText(form.txbModel->text());
  // Only the device object the window keeps is alive: no string, list or failure is left.
  EXPECT_NE(form.m_selectedDevice, nullptr);
  EXPECT_EQ(extraLiveObjects(form), 0);

  if (c.reach == Reach::Device) {
    EXPECT_TRUE(connectWindowDevice(form, path, kSimRate));
  }

  constexpr int kTicks = 6;
  std::chrono::milliseconds longestTick{0};
  for (int tick = 0; tick < kTicks; ++tick) {
    const auto took = timed([&] { form.timerValueUpdate_Tick(); });
    longestTick = std::max(longestTick, took);
    EXPECT_LT(took, kTickBound) << "tick " << tick << " took " << took.count() << " ms";
    expectWellFormedLiveLabels(form, initial);
  }
  std::printf("%s: longest of %d ticks %lld ms, status \"%s\"\n", c.name, kTicks,
              static_cast<long long>(longestTick.count()),
              form.labelStatus->text().toStdString().c_str());
  if (c.pollAnswered) {
    EXPECT_EQ(form.labelStatus->text(), "IT ERROR(-5) ") << "a good poll on a module that answers";
  } else {
    EXPECT_EQ(form.labelStatus->text(), "NOT SUPPORT");
  }
  EXPECT_EQ(extraLiveObjects(form), 0);

  // Picking again replaces the device object and leaves nothing behind either.
  const auto again = timed([&] { pick(form, path); });
  EXPECT_LT(again, kProbeBound);
  expectWellFormedModelText(form.txbModel->text());
  EXPECT_EQ(extraLiveObjects(form), 0);
}

std::vector<std::string> hostile(const char* mode, bool paced) {
  // Status word 3 makes every tick read the error code too: ten calls.
  std::vector<std::string> args{"--hostile", mode, "--baud",       std::to_string(kSimRate),
                                "--status",  "3",  "--error-code", "-5"};
  if (!paced) args.emplace_back("--no-pace");
  return args;
}

// Paced, the module takes each byte's wire time at 115200; unpaced, the hostile bytes arrive as
// fast as the pseudo-terminal takes them. A paced 64 KiB model id takes 5.7 s on the wire: the
// request times out, and the module is still busy sending when the handshake is tried again.
INSTANTIATE_TEST_SUITE_P(
    Modes, HostileModule,
    ::testing::Values(
        HostileCase{"oversized", hostile("oversized", true), Reach::Never, false},
        HostileCase{"oversized_unpaced", hostile("oversized", false), Reach::Never, false},
        HostileCase{"huge_model", hostile("huge-model", true), Reach::Never, false},
        HostileCase{"huge_model_unpaced", hostile("huge-model", false), Reach::Device, true},
        HostileCase{"bad_utf8", hostile("bad-utf8", true), Reach::Window, true},
        HostileCase{"wrong_seq", hostile("wrong-seq", true), Reach::Never, false},
        HostileCase{"wrong_code", hostile("wrong-code", true), Reach::Device, false},
        HostileCase{"flood", hostile("flood", true), Reach::Never, false},
        HostileCase{"flood_unpaced", hostile("flood", false), Reach::Never, false},
        HostileCase{"half_reply", hostile("half-reply", true), Reach::Never, false},
        HostileCase{"half_reply_unpaced", hostile("half-reply", false), Reach::Never, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Model ids with control and format characters, run in-process so that any byte can be in
// them. A NUL must not cut the id short (that would make "HX-TK4D9P<NUL>X" pass for an
// HX-TK4D9P), and none of them reaches the one-line model box.
TEST_F(HostileModel, ControlCharactersInTheModelIdShowAsReplacementAndMatchNoModel) {
  struct Case {
    const char* name;
    std::string model;
    QString shown;
  };
  const Case cases[] = {
      {"NUL after a known id", std::string("HX-TK4D9P\0X", 11), u"HX-TK4D9P\uFFFDX"_qs},
      {"NUL at the start", std::string("\0HX-TK4D9P", 10), u"\uFFFDHX-TK4D9P"_qs},
      {"line break and tab", "HX-TK4D9P\r\n\t", u"HX-TK4D9P\uFFFD\uFFFD\uFFFD"_qs},
      {"DEL and C1 controls", "HX\x7F\xC2\x85\xC2\x9F", u"HX\uFFFD\uFFFD\uFFFD"_qs},
      // Invisible in the box, but another model to the window: shown as a replacement too.
      {"zero-width space after a known id", "HX-TK4D9P\u200B", u"HX-TK4D9P\uFFFD"_qs},
      {"right-to-left override", "HX-\u202EP9D4KT", u"HX-\uFFFDP9D4KT"_qs},
      {"line and paragraph separators", "HX\u2028TK\u2029", u"HX\uFFFDTK\uFFFD"_qs},
      {"byte order mark and a tag character", "\uFEFFHX\U000E0041", u"\uFFFDHX\uFFFD"_qs},
      {"printable text stays", "Ünï côdé 型号", u"Ünï côdé 型号"_qs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Options options;
    options.model = c.model;
    options.publish = false;
    options.pace = false;
    sim::ModuleSim sim(options);
    const std::string path = sim.start();
    sim.startThread();

    OwnedWindow form;
    pickAGoodModule(form, path);
    ASSERT_EQ(form.labelErrMsg->text(), "Success.");
    EXPECT_EQ(form.txbModel->text(), c.shown);
    expectWellFormedModelText(form.txbModel->text());
    // Only an exact HX-TK4D9P gets the panels of the full model.
    EXPECT_FALSE(form.groupOutput->isEnabled());
    EXPECT_FALSE(form.tb_ch1Max->isEnabled());
    sim.stopThread();
  }
}

}  // namespace
