// The real window and the real device library against modules that misbehave on purpose:
// tk4d9p-sim's --hostile modes, model ids with control characters, and small peers on a
// pseudo-terminal for what the simulator does not do: a line that floods once connected,
// chatter of valid frames meant for others, and a line whose output stops. Whatever the module
// sends, every handler returns within its time-outs, no library object is left behind, memory
// stays bounded and the window shows only well-formed text.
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
#include "tests/support/scripted_peer.h"
#include "tests/support/sim_process.h"
#include "tests/support/window_driver.h"
#include "tests/support/window_test.h"
#include "tools/sim/simulator.h"

using support::ScriptedPeer;
using support::SimProcess;

namespace {

using namespace std::chrono_literals;
using e2e::pick;
using e2e::pickAGoodModule;
using e2e::timed;

constexpr std::chrono::milliseconds kReplyTimeout = 500ms;  // the window's device time-out
// Generous wall-clock bounds: a probe makes an attempt per rate, each ending at its first
// failing call; a tick makes at most ten calls, each ending by the time-out.
constexpr std::chrono::milliseconds kProbeBound = static_cast<int>(kProbeRateCount) * kReplyTimeout;
constexpr std::chrono::milliseconds kTickBound = 10 * kReplyTimeout + 500ms;
constexpr uint32_t kSimRate = 115200;
constexpr qsizetype kMaxModelUnits = static_cast<qsizetype>(proto::kMaxPayload);

// The model box holds what a module may legally make the window show.
void expectWellFormedModelText(const QString& text) {
  EXPECT_LE(text.size(), kMaxModelUnits) << text.size();
  EXPECT_TRUE(text.isValidUtf16());
  for (const char32_t c : text.toUcs4()) {
    const QChar::Category category = QChar::category(c);
    EXPECT_TRUE(category != QChar::Other_Control && category != QChar::Other_Format &&
                category != QChar::Separator_Line && category != QChar::Separator_Paragraph)
        << "control, format or separator character U+" << std::hex << static_cast<unsigned>(c)
        << " in the model box";
  }
}

// Every live label shows its initial text or its prefix and a byte value; the status field
// shows "NOT SUPPORT" or the tokens of a status word.
void expectWellFormedLiveLabels(const MainForm& form, const QStringList& initial) {
  static const QRegularExpression status(
      QStringLiteral("^(NOT SUPPORT|(IT )?(ERROR\\(-?[0-9]+\\) )?(AP )?(CP )?(KC )?(OC )?)$"));
  const QString statusText = form.labelStatus->text();
  EXPECT_TRUE(statusText == initial.front() || status.match(statusText).hasMatch())
      << statusText.toStdString();

  static const QRegularExpression value(QStringLiteral("^(.+[:：])(-?[0-9]{1,3})$"));
  const std::vector<AutoSizeLabel*> labels{
      form.l_ch1in,  form.l_ch2in,  form.l_ch3in,  form.l_ch4in,  form.l_ch5in,  form.l_ch6in,
      form.l_ch7in,  form.l_ch8in,  form.l_ch1out, form.l_ch2out, form.l_ch3out, form.l_ch4out,
      form.l_ch5out, form.l_ch6out, form.l_ch7out, form.l_ch8out, form.l_gear,   form.l_batvol,
      form.l_elec,   form.l_tempe,  form.l_tempc,  form.l_tempb};
  for (size_t i = 0; i < labels.size(); ++i) {
    const QString text = labels[i]->text();
    if (text == initial[static_cast<qsizetype>(i + 1)]) continue;
    const auto match = value.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const int v = match.captured(2).toInt();
    EXPECT_TRUE(v >= -128 && v <= 127) << text.toStdString();
  }
}

QStringList liveTexts(const MainForm& form) {
  return {
      form.labelStatus->text(), form.l_ch1in->text(),  form.l_ch2in->text(),  form.l_ch3in->text(),
      form.l_ch4in->text(),     form.l_ch5in->text(),  form.l_ch6in->text(),  form.l_ch7in->text(),
      form.l_ch8in->text(),     form.l_ch1out->text(), form.l_ch2out->text(), form.l_ch3out->text(),
      form.l_ch4out->text(),    form.l_ch5out->text(), form.l_ch6out->text(), form.l_ch7out->text(),
      form.l_ch8out->text(),    form.l_gear->text(),   form.l_batvol->text(), form.l_elec->text(),
      form.l_tempe->text(),     form.l_tempc->text(),  form.l_tempb->text()};
}

// Connects the window's own device object at `rate` as one probe attempt would, for modes in
// which the probe cannot get through but the handshake can: the ticks then meet the module.
bool connectWindowDevice(MainForm& form, const std::string& path, uint32_t rate) {
  if (form.m_selectedDevice == nullptr) {
    form.m_selectedDevice = new VZSerialDevice();
    form.m_selectedDevice->SetTimeout(static_cast<int>(kReplyTimeout.count()));
  }
  FormStringRef s(form.StringToVZString(QString::fromStdString(path)));
  // A handshake that a loaded machine made miss its deadline is tried again (see
  // pickAGoodModule).
  constexpr int kTries = 10;
  for (int i = 0; i < kTries; ++i) {
    try {
      form.m_selectedDevice->Connect(s.get(), rate);
      return true;
    } catch (VZException* raised) {
      ExceptionRef failure(raised);
      if (!form.VZStringToString(failure->GetMsg()).contains(QStringLiteral("内无模块应答"))) {
        return false;
      }
    }
  }
  return false;
}

// Which part of a connection gets through to the module.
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
class HostileLine : public WindowTest {};

TEST_P(HostileModule, WindowStaysResponsiveBoundedAndWellFormed) {
  const HostileCase& c = GetParam();
  SimProcess sim;
  const std::string path = sim.start(c.args);

  OwnedWindow form;
  const QStringList initial = liveTexts(form);

  // Where the whole connection gets through, a probe that a loaded machine made miss the
  // handshake is made again; the others fail whatever the timing.
  const auto probe = timed([&] {
    if (c.reach == Reach::Window) {
      pickAGoodModule(form, path);
    } else {
      pick(form, path);
    }
  });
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

// A module that answers the handshake and then floods the line without pause, as a broken
// adapter, a shorted line or a module stuck in a loop would.
TEST_F(HostileLine, FloodDuringThePollKeepsTicksShortAndMemoryFlat) {
  ScriptedPeer peer({support::answerHello(), support::flood(support::garbage())});
  OwnedWindow form;
  const QStringList initial = liveTexts(form);
  ASSERT_TRUE(connectWindowDevice(form, peer.path(), kSimRate));

  constexpr int kWarmUpTicks = 30;
  constexpr int kTicks = 400;
  int64_t warmRss = 0;
  std::chrono::milliseconds longest{0};
  for (int tick = 0; tick < kTicks; ++tick) {
    if (tick == kWarmUpTicks) warmRss = e2e::residentBytes();
    const auto took = timed([&] { form.timerValueUpdate_Tick(); });
    longest = std::max(longest, took);
    ASSERT_LT(took, kTickBound) << "tick " << tick;
    ASSERT_EQ(form.labelStatus->text(), "NOT SUPPORT");
  }
  const int64_t endRss = e2e::residentBytes();
  expectWellFormedLiveLabels(form, initial);
  EXPECT_EQ(extraLiveObjects(form), 0);
  EXPECT_GT(peer.floodedBytes(), 0);
  std::printf("flood: %d ticks, longest %lld ms, %lld bytes flooded, RSS %lld -> %lld KiB\n",
              kTicks, static_cast<long long>(longest.count()),
              static_cast<long long>(peer.floodedBytes()), static_cast<long long>(warmRss / 1024),
              static_cast<long long>(endRss / 1024));
  if (e2e::residentMemoryIsMeaningful()) {
    constexpr int64_t kRssGrowthBound = 2 * 1024 * 1024;
    EXPECT_LT(endRss - warmRss, kRssGrowthBound);
  }
}

// Valid frames that answer nothing of ours keep coming for longer than the time-out, faster
// than they can be read: the call must still end at its time-out, not when the chatter stops,
// and show nothing of it. Each round uses a fresh line: once chatter has run, what a flush
// leaves of it garbles the next call's first reply and sends it again, which is sound but not
// the case under test.
TEST_F(HostileLine, ChatterOfFramesForOthersEndsTheCallAtItsTimeOut) {
  constexpr std::chrono::milliseconds kChatter = 3 * kReplyTimeout;
  OwnedWindow form;
  const QStringList initial = liveTexts(form);
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    ScriptedPeer peer({support::answerHello(), support::chatter(kChatter)});
    ASSERT_TRUE(connectWindowDevice(form, peer.path(), kSimRate));
    const auto took = timed([&] { form.timerValueUpdate_Tick(); });
    EXPECT_GE(took, kReplyTimeout - 50ms) << "round " << round;
    EXPECT_LT(took, kReplyTimeout + 500ms) << "round " << round;
    EXPECT_EQ(form.labelStatus->text(), "NOT SUPPORT");
    EXPECT_GT(peer.floodedBytes(), 0);
  }
  EXPECT_EQ(liveTexts(form).mid(1), initial.mid(1)) << "a frame for someone else was shown";
}

// A module whose line stops taking bytes (a hung USB adapter, a module holding its flow
// control): the requests cannot even be sent. Each call must end at its time-out, and once the
// line moves again, the next call must go through without requests of the stalled ones
// arriving late: a request whose failure was shown must never be carried out afterwards.
TEST_F(HostileLine, StalledLineEndsEachCallAtItsTimeOutAndSendsNothingLate) {
  ScriptedPeer peer({support::answer()});  // zeros: a status word of 0, channels and values of 0
  OwnedWindow form;
  ASSERT_TRUE(connectWindowDevice(form, peer.path(), kSimRate));
  form.timerValueUpdate_Tick();
  ASSERT_EQ(form.labelStatus->text(), "");
  constexpr int kCallsPerTick = 9;  // status word 0: no error code
  // Copies of a request whose reply was late (a loaded machine) are no fault: distinct calls.
  ASSERT_EQ(peer.distinctCalls(), kCallsPerTick);

  peer.stall(true);
  constexpr int kStalledTicks = 3;
  for (int tick = 0; tick < kStalledTicks; ++tick) {
    const auto took = timed([&] { form.timerValueUpdate_Tick(); });
    EXPECT_LT(took, kReplyTimeout + 500ms) << "tick " << tick;
    EXPECT_EQ(form.labelStatus->text(), "NOT SUPPORT");
  }
  peer.stall(false);
  const auto took = timed([&] { form.timerValueUpdate_Tick(); });
  EXPECT_LT(took, kReplyTimeout);
  EXPECT_EQ(form.labelStatus->text(), "");
  std::this_thread::sleep_for(100ms);  // anything sent late has arrived by now
  EXPECT_EQ(peer.distinctCalls(), 2 * kCallsPerTick)
      << "requests of the stalled ticks arrived late (" << peer.calls() << " with copies)";
}

}  // namespace
