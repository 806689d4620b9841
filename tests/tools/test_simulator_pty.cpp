// The simulator on a real pseudo-terminal, run in-process on its serve thread and driven by a
// raw termios client.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/commands.h"
#include "lib/portlock/lock_files.h"
#include "tests/support/raw_client.h"
#include "tests/support/sim_fixture.h"
#include "tools/sim/pty.h"
#include "tools/sim/simulator.h"

using support::RawClient;

namespace F = DeviceFunction;
using namespace std::chrono_literals;

namespace {

// What a silent port looks like: nothing within this long.
constexpr std::chrono::milliseconds kSilence = 150ms;

// Shared ground for the in-process tests. A test takes options from fast() or builds its own,
// passes them to run(), and talks to the result through a RawClient. The simulator works on its
// own thread, so a state change that no reply announces has to be polled for with eventually().
class SimOnPty : public PrivateRuntimeDir {
 protected:
  // Pacing off, so a reply is not held back for its wire time. The tests that measure wire time
  // start from plain sim::Options instead.
  static sim::Options fast() {
    sim::Options o;
    o.pace = false;
    return o;
  }
  // The serve thread is already running when this returns, and the caller owns the simulator.
  // Destroying it withdraws the published link, so the pointer must outlive the clients that use
  // the port.
  static std::unique_ptr<sim::ModuleSim> run(const sim::Options& options) {
    auto simulator = std::make_unique<sim::ModuleSim>(options);
    simulator->startThread();
    return simulator;
  }
};

TEST_F(SimOnPty, PublishesItsPortServesClientsInTurnAndWithdrawsThePort) {
  auto simulator = run(fast());
  const std::string path = simulator->path();
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // name is left open because one process can run several simulators under one pid, as the noise
  // test does with three.
  EXPECT_EQ(path.rfind(publishDir_ + "/tk4d9p-sim-" + std::to_string(::getpid()), 0), 0u) << path;
  ASSERT_TRUE(isLink(path));
  EXPECT_EQ(linkTarget(path), simulator->devicePath());
  EXPECT_EQ(simulator->devicePath().rfind("/dev/pts/", 0), 0u);

  // One client after another: the port survives a client closing it.
  for (const uint8_t seq : {uint8_t{1}, uint8_t{2}}) {
    // The client lives for one pass of the loop, so its descriptor is closed before the second
    // client opens the same path.
    RawClient client(path, 115200);
    ASSERT_TRUE(client.ok());
    const auto hello = client.exchange(proto::makeHello(seq));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->type, proto::FrameType::HelloReply);
    EXPECT_EQ(hello->seq, seq);
    const auto model = client.exchange(requestOfType(proto::FrameType::GetModel, 9));
    ASSERT_TRUE(model);
    EXPECT_EQ(std::string(model->payload.begin(), model->payload.begin() + model->length),
              "HX-TK4D9P");
    const auto limit = client.exchange(proto::makeCall(10, F::GetCh1Max, 0));
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->type, proto::FrameType::CallReply);
    EXPECT_EQ(limit->payload[0], 100);
  }
  // Two clients with three requests each, Hello, GetModel and GetCh1Max: 2 * 3 = 6. The count
  // covers every answered request, not just the Call frames, and it carries on from one client to
  // the next.
  EXPECT_EQ(simulator->calls(), 6);

  simulator.reset();
  EXPECT_FALSE(isLink(path));
}

TEST_F(SimOnPty, WithoutPublishingServesOnThePtsPath) {
  sim::Options options = fast();
  options.publish = false;
  auto simulator = run(options);
  EXPECT_EQ(simulator->path(), simulator->devicePath());
  // A missing directory passes as well as an empty one. The order matters: is_empty throws on a
  // path that does not exist, so exists has to be asked first.
  EXPECT_FALSE(std::filesystem::exists(publishDir_) && !std::filesystem::is_empty(publishDir_));
  RawClient client(simulator->path(), 115200);
  EXPECT_TRUE(client.exchange(proto::makeHello(1)));
}

// One row of the rate test: the simulator's rate and the different one the client opens with. The
// client later switches to simBaud on the same open port.
struct RateCase {
  const char* name;
  uint32_t simBaud;
  uint32_t clientBaud;
};

class AtAnotherRate : public SimOnPty, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AtAnotherRate, ItIsSilentUntilTheClientUsesItsRate) {
  sim::Options options = fast();
  options.baud = GetParam().simBaud;
  auto simulator = run(options);
  RawClient client(simulator->path(), GetParam().clientBaud);
  ASSERT_TRUE(client.ok());
  client.send(proto::makeHello(1));
  client.send(proto::makeCall(2, F::GetInputMode, 0));
  EXPECT_TRUE(client.receiveBytes(kSilence).empty());
  // Silence alone could also mean lost replies. A count of 0 shows that neither of the two
  // requests was taken as one.
  EXPECT_EQ(simulator->calls(), 0);

  ASSERT_TRUE(client.setSpeed(GetParam().simBaud));
  // Sequence number 3 tells this reply from a late answer to requests 1 or 2, which went out at
  // the wrong rate.
  const auto reply = client.exchange(proto::makeHello(3));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->seq, 3);
}

// The rows differ in both directions, slower and faster, and include neighbouring rates. 250000
// has no termios B constant, so it covers a rate outside the standard set. The names become part
// of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Rates, AtAnotherRate,
                         ::testing::Values(RateCase{"SlowerClient", 115200, 9600},
                                           RateCase{"FasterClient", 4800, 115200},
                                           RateCase{"NeighbourRate", 921600, 460800},
                                           RateCase{"CustomRate", 250000, 230400},
                                           RateCase{"TopRate", 2000000, 921600}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimOnPty, PacingTakesAtLeastTheWireTimeBothWays) {
  sim::Options options;  // pacing on
  options.baud = 4800;
  auto simulator = run(options);
  RawClient client(simulator->path(), 4800);
  const proto::Frame hello = proto::makeHello(1);
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  const size_t bytes = proto::encode(hello, wire);  // the reply has the same size
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.exchange(hello));
  const auto took = std::chrono::steady_clock::now() - started;
  // Only a lower bound is checked, because scheduling can add any amount of time but cannot
  // shorten the wire time. The clock starts before the request is sent, so both directions fall
  // within it.
  EXPECT_GE(took, std::chrono::microseconds(proto::wireTimeMicros(2 * bytes, 4800)));
}

// Two requests sent at once: the replies, longer than the requests, share one wire to the
// client, so the second cannot arrive until the first has gone out in full.
TEST_F(SimOnPty, PacedRepliesQueueOnTheWireToTheClient) {
  sim::Options options;  // pacing on
  options.baud = 4800;
  auto simulator = run(options);
  RawClient client(simulator->path(), 4800);
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  const proto::Frame request = requestOfType(proto::FrameType::GetModel, 1);
  const size_t requestBytes = proto::encode(request, wire);
  proto::Frame model = requestOfType(proto::FrameType::ModelReply, 1);
  // This frame is encoded just to learn its size, so the length is set to 9 for "HX-TK4D9P" and
  // the payload is not filled in with the name.
  model.length = static_cast<uint8_t>(std::string("HX-TK4D9P").size());
  const size_t replyBytes = proto::encode(model, wire);
  // The queue forms only if a reply takes longer than a request. Otherwise the first reply would
  // be out before the second request is in, and the bound below would not hold.
  ASSERT_GT(replyBytes, requestBytes);

  const auto started = std::chrono::steady_clock::now();
  // Both requests go out in one send, so the second follows the first without waiting for a reply.
  client.send({request, requestOfType(proto::FrameType::GetModel, 2)});
  ASSERT_TRUE(client.receive(RawClient::kReplyTimeout));
  const auto second = client.receive(RawClient::kReplyTimeout);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->seq, 2);
  // One request must arrive before the first reply starts, then two replies follow each other.
  // With sizes of, say, 8 and 17 bytes that is 8 + 34 = 42 bytes of wire time; replies that did
  // not queue could be done after 16 + 17 = 33.
  EXPECT_GE(took,
            std::chrono::microseconds(proto::wireTimeMicros(requestBytes + 2 * replyBytes, 4800)));
}

TEST_F(SimOnPty, VanishesLikeAPulledCableAndComesBackUnderTheSameName) {
  sim::Options options = fast();
  // The third answered request is the last one before the port goes, and replugMs brings it back
  // 100 ms later.
  options.vanishAfter = 3;
  options.replugMs = 100;
  auto simulator = run(options);
  const std::string path = simulator->path();
  {
    RawClient client(path, 115200);
    for (uint8_t seq = 1; seq <= 3; ++seq) {
      const auto reply = client.exchange(proto::makeCall(seq, F::GetGear, 0));
      ASSERT_TRUE(reply) << int{seq};  // the last reply still arrives before the cable goes
      EXPECT_EQ(reply->seq, seq);
    }
    EXPECT_TRUE(client.waitForHangup(2000ms));
  }
  // The replug happens on the serve thread some time after the hangup, so it is polled for. The
  // checks below are valid only once it is done.
  ASSERT_TRUE(eventually([&] { return simulator->plugged(); }));
  EXPECT_EQ(simulator->path(), path);
  EXPECT_TRUE(isLink(path));
  // The published name stays the same across the replug, but the terminal behind it need not, so
  // the link is compared with the current devicePath().
  EXPECT_EQ(linkTarget(path), simulator->devicePath());
  // The count starts again at 0 with the replug, so the three requests from before it are gone and
  // the Hello below makes it 1.
  EXPECT_EQ(simulator->calls(), 0);

  RawClient again(path, 115200);
  ASSERT_TRUE(again.exchange(proto::makeHello(1)));
  EXPECT_EQ(simulator->calls(), 1);
}

TEST_F(SimOnPty, StaysUnpluggedWithoutReplug) {
  sim::Options options = fast();
  options.vanishAfter = 1;
  // A replug time of 0 means that the port never comes back, not that it comes back at once.
  options.replugMs = 0;
  auto simulator = run(options);
  const std::string path = simulator->path();
  RawClient client(path, 115200);
  ASSERT_TRUE(client.exchange(proto::makeHello(1)));
  EXPECT_TRUE(client.waitForHangup(2000ms));
  // The client can see the hangup before the serve thread has removed the link, so both conditions
  // are awaited together.
  EXPECT_TRUE(eventually([&] { return !simulator->plugged() && !isLink(path); }));
  EXPECT_TRUE(simulator->devicePath().empty());
}

TEST_F(SimOnPty, DropLeavesRepliesUnsentButTheRequestsHappen) {
  sim::Options options = fast();
  options.drop = 1;
  auto simulator = run(options);
  RawClient client(simulator->path(), 115200);
  client.send(proto::makeCall(1, F::SetCh1Max, 5));
  // This wait does two jobs: it shows that no reply comes, and it gives the serve thread time to
  // carry out the request before its state is read below.
  EXPECT_TRUE(client.receiveBytes(kSilence).empty());
  EXPECT_EQ(simulator->working().ch1Max, 5);
  EXPECT_EQ(simulator->calls(), 1);
}

// A request that comes twice with one sequence number (the tool resent it) is answered
// twice and carried out once; the count is kept through the serve loop as the tool sees it.
TEST_F(SimOnPty, ARequestThatComesTwiceIsAnsweredTwiceAndCarriedOutOnce) {
  auto simulator = run(fast());
  RawClient client(simulator->path(), 115200);
  // The two requests carry different sequence numbers, 3 and 4, so the Init is not taken for
  // another copy of the save.
  const proto::Frame save = proto::makeCall(3, F::SaveSettings, 0);
  const proto::Frame init = requestOfType(proto::FrameType::Init, 4);
  for (const proto::Frame& request : {save, init}) {
    client.send({request, request});
    for (int copy = 0; copy < 2; ++copy) {
      const auto reply = client.receive(RawClient::kReplyTimeout);
      ASSERT_TRUE(reply) << "copy " << copy;
      EXPECT_EQ(reply->seq, request.seq);
    }
  }
  EXPECT_EQ(simulator->effects().saves, 1);
  EXPECT_EQ(simulator->effects().inits, 1);
  // One repeat for each pair: the second SaveSettings and the second Init.
  EXPECT_EQ(simulator->effects().repeats, 2);
  EXPECT_EQ(simulator->calls(), 4);  // every copy was answered
}

// The bytes of the replies to `count` Hellos, each read up to its known length.
std::vector<uint8_t> noisyReplies(sim::ModuleSim& simulator, int count) {
  RawClient client(simulator.path(), 115200);
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  // Noise changes bytes but not their number, so the size of a clean Hello, which its reply
  // shares, tells how much to read. Looking for the end of the frame would not work, since that
  // byte can be corrupted too.
  const size_t replySize = proto::encode(proto::makeHello(0), wire);
  std::vector<uint8_t> all;
  for (int i = 0; i < count; ++i) {
    // The next Hello waits until the previous reply has been read, so each simulator sees the same
    // requests in the same order and the runs can be compared byte by byte.
    client.send(proto::makeHello(static_cast<uint8_t>(i)));
    const auto bytes = client.receiveBytes(1000ms, replySize);
    EXPECT_EQ(bytes.size(), replySize);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

TEST_F(SimOnPty, NoiseCorruptsBytesReproduciblyFromTheSeed) {
  sim::Options options = fast();
  options.noise = 1;
  {
    auto simulator = run(options);
    // One decoder takes all five replies, so a frame pieced together across two damaged replies
    // would be caught as well.
    proto::Decoder decoder;
    proto::Frame frame;
    for (uint8_t byte : noisyReplies(*simulator, 5)) {
      EXPECT_NE(decoder.feed(byte, frame), proto::Decoder::Result::Frame);
    }
  }
  options.noise = 0.3;
  options.seed = 7;
  // Equal options and seed 7 for the first two, seed 8 for the third. All three run at the same
  // time, so the equality also shows that they do not draw from one shared random sequence.
  auto first = run(options);
  auto second = run(options);
  options.seed = 8;
  auto third = run(options);
  const auto a = noisyReplies(*first, 20);
  EXPECT_EQ(a, noisyReplies(*second, 20));
  EXPECT_NE(a, noisyReplies(*third, 20));
}

bool isValidUtf8(const std::string& text) {
  // Enough for the test: bytes that never occur in UTF-8, and lone continuation bytes.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte == 0xFF || byte == 0xFE) return false;
    // A continuation byte, 10xxxxxx, is lone when it comes first or follows an ASCII byte. In 41
    // 80 the byte before 80 has its top bit clear, so the text is rejected; in C3 A9 it is set, so
    // the text passes. True is therefore no proof of validity, and the BadUtf8 case relies on
    // false alone.
    if ((byte & 0xC0) == 0x80 && (i == 0 || (static_cast<uint8_t>(text[i - 1]) & 0x80) == 0)) {
      return false;
    }
  }
  return true;
}

// One way of misbehaving: the request that provokes it, and a check that reads what comes back.
// The check returns void because the ASSERT macros need that.
struct HostileCase {
  const char* name;
  sim::Hostile mode;
  proto::Frame request;
  std::function<void(RawClient&)> check;
};

class HostileMode : public SimOnPty, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileMode, SendsWhatARobustClientMustSurvive) {
  sim::Options options = fast();
  options.hostile = GetParam().mode;
  auto simulator = run(options);
  RawClient client(simulator->path(), 115200);
  // The check does all the reading, since some modes never send a frame that could be received as
  // a reply.
  client.send(GetParam().request);
  GetParam().check(client);
}

// Feeds the bytes to a single decoder, so a valid frame starting at any point in the stream fails
// the test, not just one at its beginning.
void expectNoFrame(const std::vector<uint8_t>& bytes) {
  proto::Decoder decoder;
  proto::Frame frame;
  for (uint8_t byte : bytes) EXPECT_NE(decoder.feed(byte, frame), proto::Decoder::Result::Frame);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HostileMode,
    ::testing::Values(
        HostileCase{"WrongSeq", sim::Hostile::WrongSeq, proto::makeHello(5),
                    [](RawClient& c) {
                      const auto reply = c.receive(1000ms);
                      ASSERT_TRUE(reply);
                      EXPECT_NE(reply->seq, 5);
                    }},
        HostileCase{"WrongCode", sim::Hostile::WrongCode, proto::makeCall(5, F::GetInputMode, 0),
                    [](RawClient& c) {
                      const auto reply = c.receive(1000ms);
                      ASSERT_TRUE(reply);
                      EXPECT_EQ(reply->seq, 5);
                      // The sequence number is right and the function code is not, so a client
                      // that matches replies by number alone would accept this one.
                      EXPECT_NE(reply->code, F::GetInputMode);
                    }},
        HostileCase{"BadUtf8", sim::Hostile::BadUtf8, requestOfType(proto::FrameType::GetModel, 5),
                    [](RawClient& c) {
                      const auto reply = c.receive(1000ms);
                      ASSERT_TRUE(reply);
                      // The frame decodes and has the expected type, so the bad text can be found
                      // only by looking at the payload.
                      ASSERT_EQ(reply->type, proto::FrameType::ModelReply);
                      EXPECT_FALSE(isValidUtf8(std::string(
                          reply->payload.begin(), reply->payload.begin() + reply->length)));
                    }},
        HostileCase{"HalfReply", sim::Hostile::HalfReply, proto::makeHello(5),
                    [](RawClient& c) {
                      const auto bytes = c.receiveBytes(kSilence);
                      EXPECT_FALSE(bytes.empty());
                      // The zero byte that ends a reply never arrives, so a client that waits for
                      // it has to give up by timeout.
                      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 0);
                    }},
        HostileCase{"HugeModel", sim::Hostile::HugeModel,
                    requestOfType(proto::FrameType::GetModel, 5),
                    [](RawClient& c) {
                      // The cap of 1 MiB is far above the 64 KiB expected below, so it is not what
                      // decides whether the size check passes.
                      const auto bytes = c.receiveBytes(1000ms, 1 << 20, true);
                      EXPECT_GT(bytes.size(), 64u * 1024);
                      // back() on an empty vector is undefined, so the check has to stop here if
                      // nothing came.
                      ASSERT_FALSE(bytes.empty());
                      EXPECT_EQ(bytes.back(), 0);
                      expectNoFrame(bytes);
                    }},
        HostileCase{"Oversized", sim::Hostile::Oversized, proto::makeHello(5),
                    [](RawClient& c) {
                      const auto bytes = c.receiveBytes(1000ms, 1 << 20, true);
                      EXPECT_GT(bytes.size(), proto::kMaxWireFrame);
                      expectNoFrame(bytes);
                    }},
        HostileCase{"Flood", sim::Hostile::Flood, proto::makeHello(5),
                    [](RawClient& c) {
                      const size_t limit = 64 * 1024;
                      const auto bytes = c.receiveBytes(1000ms, limit);
                      // Reading exactly 65536 bytes means that the limit ended the read, not a
                      // pause in the data.
                      EXPECT_EQ(bytes.size(), limit);
                      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 0);
                    }}),
    [](const auto& row) { return std::string(row.param.name); });

// However many pseudo-terminals are held, the simulator takes the first that is not: a user
// who plants lock files for the next few hundred numbers cannot make it serve on a locked one.
// Every skipped terminal stays open until the port is found, so the system never hands the
// same number out twice; at most 32 are skipped, so that locks cannot make the simulator take
// every terminal of the system: the 33rd held one in a row ends the search, naming the range.
TEST(SimulatorPty, TakesTheFirstTerminalNotHeldAndSkipsAtMost32) {
  constexpr size_t kMostSkipped = 32;
  // 32 is the last number that still succeeds and 33 the first that fails. 300 shows that the
  // search ends at the same point however many more are held.
  for (const size_t held : {size_t{0}, size_t{5}, kMostSkipped, kMostSkipped + 1, size_t{300}}) {
    SCOPED_TRACE(std::to_string(held) + " held");
    std::vector<std::string> asked;
    // Stands in for the lock check: it records each name and calls the first `held` of them taken.
    // With 5 held, the sixth call finds six names recorded, 6 <= 5 is false, and that terminal is
    // used.
    const auto isHeld = [&asked, held](const std::string& name) {
      EXPECT_EQ(std::count(asked.begin(), asked.end(), name), 0) << name << " came twice";
      asked.push_back(name);
      return asked.size() <= held;
    };
    if (held <= kMostSkipped) {
      const sim::Pty pty = sim::Pty::open(isHeld);
      // The held ones plus the one that was taken: 5 held gives 6 names asked, and 32 gives 33.
      EXPECT_EQ(asked.size(), held + 1);
      EXPECT_EQ(pty.name(), asked.back());
      continue;
    }
    try {
      (void)sim::Pty::open(isHeld);
      // ADD_FAILURE neither throws nor returns, so the count of names after the try block is still
      // checked.
      ADD_FAILURE() << "a terminal was taken after " << asked.size() << " asked";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("33 made one after another were held, from " + asked.front() + " to " +
                             asked.back()),
                std::string::npos)
          << message;
    }
    // Also 33 when 300 are held: the search gave up at the limit and did not go through the rest.
    EXPECT_EQ(asked.size(), kMostSkipped + 1);
  }
}

// The terminals that lock files hold are the ones skipped: each planted here names this
// process, which runs and is the file's owner's.
TEST_F(SimOnPty, SkipsTheTerminalsThatLockFilesHold) {
  const auto directories = portlock::lockDirectories();
  // The first directory this process may write to is enough, since lockHolds is checked for each
  // planted file before the simulator starts.
  const auto writable = std::find_if(directories.begin(), directories.end(),
                                     [](const char* d) { return ::access(d, W_OK) == 0; });
  if (writable == directories.end()) GTEST_SKIP() << "no lock directory to write to";
  // Below the 32 that Pty::open will skip, so meeting all 20 in a row still leaves room for 12
  // more held terminals before the search fails.
  constexpr size_t kLocked = 20;
  // The numbers handed out next, held while their lock files are planted.
  std::vector<int> masters;
  std::vector<std::string> locked;
  // Removes the planted files however the test ends, including the early return of a failed
  // ASSERT. The error_code overload keeps the destructor from throwing if a file is already gone.
  struct RemoveAtEnd {
    std::vector<std::string> files;
    ~RemoveAtEnd() {
      std::error_code ignored;
      for (const std::string& f : files) std::filesystem::remove(f, ignored);
    }
  } planted;
  for (size_t i = 0; i < kLocked; ++i) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // The masters stay open through the loop, because a closed one would free its number and the
    // next posix_openpt could return it again.
    masters.push_back(master);
    char name[128];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    const std::string file = std::string(*writable) + "/" + portlock::lockFileName(name);
    if (portlock::readLockFile(file, name)) continue;  // someone else's: leave it alone
    std::ofstream(file) << ::getpid() << "\n";
    // Noted before the assertion below, so the file is removed even if that assertion fails.
    planted.files.push_back(file);
    locked.emplace_back(name);
    ASSERT_TRUE(portlock::lockHolds(name)) << name;
  }
  // Gives the numbers back, so the simulator can be offered them. From here on only the lock files
  // mark them as held.
  for (const int master : masters) ::close(master);

  auto simulator = run(fast());
  const std::string taken = simulator->devicePath();
  EXPECT_FALSE(portlock::lockHolds(taken)) << taken;
  // lockHolds alone would not notice a planted file that had vanished in the meantime, so the name
  // is also compared with the list of planted ones.
  EXPECT_EQ(std::find(locked.begin(), locked.end(), taken), locked.end()) << taken;
  RawClient client(simulator->path(), 115200);
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(client.exchange(proto::makeHello(1)));
}

}  // namespace
