// The Windows serial transport over a scripted driver: what Wine's ports never do, a driver
// refusing a port for a moment after it was closed and a USB adapter pulled while open.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/port/error_text_win32.h"
#include "lib/port/serial_errors.h"
#include "lib/port/transport_win32.h"
#include "operations/baud_rates.h"
#include "tests/support/library_text.h"

namespace {

using namespace std::chrono_literals;
using vz::Clock;
using vz::SerialFailure;
using vz::Transport;

// A driver that does what the test says, on a clock of its own that only its waits move.
class ScriptedDriver final : public vz::win32::SerialApi {
 public:
  struct Read {
    DWORD failure = ERROR_SUCCESS;  // the read fails with this; else it hands out `bytes`
    std::vector<uint8_t> bytes;     // none: the read waits out its time-out
  };

  std::deque<DWORD> refusals;  // what the next opens fail with, in turn; then they open
  std::deque<Read> reads;      // then every read waits out its time-out
  DWORD writeFailure = ERROR_SUCCESS;
  DWORD purgeFailure = ERROR_SUCCESS;
  bool statusFails = false;             // ClearCommError fails (the device is gone)
  DWORD lineErrors = 0;                 // what the next ClearCommError reports
  std::map<DWORD, DWORD> refusedRates;  // SetCommState at this rate fails with that error

  int opens = 0;
  std::vector<HANDLE> closed;
  int callsOnClosedHandles = 0;
  std::chrono::milliseconds slept{0};
  Clock::time_point clock = Clock::now();

  HANDLE openPort(const wchar_t* /*name*/) override {
    ++opens;
    if (!refusals.empty()) {
      const DWORD error = refusals.front();
      refusals.pop_front();
      if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
      }
    }
    return &handles_.at(static_cast<size_t>(opens));  // a distinct handle per open
  }
  void closePort(HANDLE port) override {
    use(port);
    closed.push_back(port);
  }
  DWORD fileType(HANDLE port) override { return use(port), FILE_TYPE_CHAR; }
  bool getState(HANDLE port, DCB& dcb) override {
    use(port);
    dcb.BaudRate = baud_;
    return true;
  }
  bool setState(HANDLE port, DCB& dcb) override {
    use(port);
    if (const auto refused = refusedRates.find(dcb.BaudRate); refused != refusedRates.end()) {
      return fail(refused->second);
    }
    baud_ = dcb.BaudRate;
    return true;
  }
  bool setQueues(HANDLE port, DWORD /*input*/, DWORD /*output*/) override { return use(port); }
  bool setTimeouts(HANDLE port, COMMTIMEOUTS& timeouts) override {
    timeouts_ = timeouts;
    return use(port);
  }
  bool read(HANDLE port, void* into, DWORD size, DWORD& got) override {
    use(port);
    got = 0;
    if (reads.empty()) {
      clock += std::chrono::milliseconds(timeouts_.ReadTotalTimeoutConstant);
      return true;
    }
    Read next = std::move(reads.front());
    reads.pop_front();
    if (next.failure != ERROR_SUCCESS) return fail(next.failure);
    got = static_cast<DWORD>(std::min<size_t>(size, next.bytes.size()));
    std::copy_n(next.bytes.begin(), got, static_cast<uint8_t*>(into));
    return true;
  }
  bool write(HANDLE port, const void* /*bytes*/, DWORD size, DWORD& done) override {
    use(port);
    done = 0;
    if (writeFailure != ERROR_SUCCESS) return fail(writeFailure);
    done = size;
    return true;
  }
  bool purge(HANDLE port, DWORD /*what*/) override {
    use(port);
    return purgeFailure == ERROR_SUCCESS || fail(purgeFailure);
  }
  bool clearErrors(HANDLE port, DWORD& errors) override {
    use(port);
    errors = std::exchange(lineErrors, 0);
    return !statusFails || fail(ERROR_ACCESS_DENIED);
  }
  // The port's claim as the test plays it; without one, the system's own named mutexes.
  struct ClaimScript {
    bool made = true;      // a mutex was made or opened
    bool existed = false;  // its name was there already
    std::wstring owner;    // whose it is
  };
  std::optional<ClaimScript> claim;
  static constexpr const wchar_t* kUser = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  std::vector<std::wstring> claimNames;
  int claimsHeld = 0;

  HANDLE createClaim(const std::wstring& name, bool& existed) override {
    if (!claim) return SerialApi::createClaim(name, existed);
    claimNames.push_back(name);
    existed = claim->existed;
    if (!claim->made) return nullptr;
    ++claimsHeld;
    return &claimHandle_;
  }
  std::wstring claimOwner(HANDLE handle) override {
    return claim ? claim->owner : SerialApi::claimOwner(handle);
  }
  void closeClaim(HANDLE handle) override {
    if (!claim) return SerialApi::closeClaim(handle);
    --claimsHeld;
  }
  std::wstring userSid() override { return claim ? kUser : SerialApi::userSid(); }

  Clock::time_point now() override { return clock; }
  void sleep(std::chrono::milliseconds pause) override {
    slept += pause;
    clock += pause;
  }

 private:
  bool use(HANDLE port) {
    if (std::find(closed.begin(), closed.end(), port) != closed.end()) ++callsOnClosedHandles;
    return true;
  }
  static bool fail(DWORD error) {
    ::SetLastError(error);
    return false;
  }

  std::array<char, 64> handles_{};
  char claimHandle_ = 0;
  DWORD baud_ = 9600;
  COMMTIMEOUTS timeouts_{};
};

vz::SerialContext contextOf(const std::string& port) {
  return vz::SerialContext{port, 115200, {}, {}, nullptr};
}

std::unique_ptr<Transport> open(ScriptedDriver& driver, const std::string& port) {
  return vz::win32::openSerialTransport(port, 115200, contextOf(port), driver);
}

// The message an open raises, or "" when it opens.
std::string openFailure(ScriptedDriver& driver, const std::string& port) {
  try {
    open(driver, port);
  } catch (VZException* e) {
    ExceptionRef guard(e);
    return support::messageOf(e);
  }
  return {};
}

std::string expected(SerialFailure failure, const std::string& port) {
  return failure == SerialFailure::NotOpen ? std::string()
                                           : vz::serialFailureMessage(failure, contextOf(port));
}

// An open refused with "access denied" right after this process closed the port is tried
// again for about 200 ms; any other refusal, or one without such a close, counts at once.
TEST(Win32Transport, ARefusedReopenRightAfterOurCloseIsTriedAgain) {
  constexpr SerialFailure kOpens = SerialFailure::NotOpen;  // stands for "no failure"
  enum Before { kNoClose, kClosedIt, kClosedAnother };
  struct Case {
    const char* name;
    Before before;  // what this process closed before the open
    std::chrono::milliseconds closedAgo;
    std::vector<DWORD> refusals;
    SerialFailure outcome;
    int opens;
  };
  constexpr DWORD kDenied = ERROR_ACCESS_DENIED;
  constexpr DWORD kGone = ERROR_FILE_NOT_FOUND;
  const std::vector<DWORD> always(100, kDenied);
  const Case cases[] = {
      {"refused twice after our close", kClosedIt, 0ms, {kDenied, kDenied}, kOpens, 3},
      {"refused all along after our close", kClosedIt, 0ms, always, SerialFailure::PortInUse, 21},
      {"refused, a moment after our close", kClosedIt, 400ms, {kDenied}, kOpens, 2},
      {"refused without a close of ours", kNoClose, 0ms, {kDenied}, SerialFailure::PortInUse, 1},
      {"refused, our close long before", kClosedIt, 2s, {kDenied}, SerialFailure::PortInUse, 1},
      {"refused, another port closed", kClosedAnother, 0ms, {kDenied}, SerialFailure::PortInUse, 1},
      {"gone after our close", kClosedIt, 0ms, {kGone}, SerialFailure::NoSuchPort, 1},
      {"refused, then gone", kClosedIt, 0ms, {kDenied, kGone}, SerialFailure::NoSuchPort, 2},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = "COMFAKE" + std::to_string(++number);
    ScriptedDriver driver;
    if (c.before != kNoClose) {
      open(driver, c.before == kClosedIt ? port : port + "-OTHER");  // opened, closed at once
      ASSERT_EQ(driver.closed.size(), 1u);
      driver.clock += c.closedAgo;
    }
    driver.refusals.assign(c.refusals.begin(), c.refusals.end());
    const int opensBefore = driver.opens;
    const Clock::time_point start = driver.clock;
    EXPECT_EQ(openFailure(driver, port), expected(c.outcome, port));
    EXPECT_EQ(driver.opens - opensBefore, c.opens);
    EXPECT_LE(driver.clock - start, 210ms) << "retried for longer than about 200 ms";
  }
}

// A rate whose settings the driver refuses, with whatever error, is that rate's failure and not
// the port's: the window's probe goes on at the next rate. Here a driver refuses the first
// three rates of the probe (one with "invalid parameter", as most drivers refuse a rate they
// cannot make, two with errors of its own) and takes 115200.
TEST(Win32Transport, ARateTheDriverRefusesIsThatRatesFailureNotThePorts) {
  ScriptedDriver driver;
  driver.refusedRates = {
      {2000000, ERROR_GEN_FAILURE}, {921600, ERROR_INVALID_PARAMETER}, {460800, ERROR_IO_DEVICE}};
  const std::string port = "COMFAKE30";
  for (const uint32_t rate : kProbeOrder) {
    SCOPED_TRACE(rate);
    const vz::SerialContext context{port, rate, {}, {}, nullptr};
    const size_t closedBefore = driver.closed.size();
    try {
      const std::unique_ptr<Transport> transport =
          vz::win32::openSerialTransport(port, rate, context, driver);
      EXPECT_EQ(transport->baud(), 115200u);
      break;  // connected, as the probe stops at the first rate that opens and answers
    } catch (VZException* e) {
      ExceptionRef guard(e);
      const auto refused = driver.refusedRates.find(rate);
      ASSERT_NE(refused, driver.refusedRates.end()) << "refused at a rate the driver takes";
      EXPECT_FALSE(e->IsPortFailure()) << "the probe would end here";
      const std::string detail = refused->second == ERROR_INVALID_PARAMETER
                                     ? std::string()
                                     : vz::win32::errorText(refused->second);
      EXPECT_EQ(support::messageOf(e),
                vz::serialFailureMessage(SerialFailure::RateNotSupported, context, detail));
      EXPECT_EQ(driver.closed.size(), closedBefore + 1) << "the port is left open";
    }
  }
  EXPECT_EQ(driver.opens, 4) << "2000000, 921600, 460800 refused, 115200 taken";
}

// What a pulled USB adapter's driver answers: the port is closed at that very call, while the
// transport (and the device object over it) still exists, so that Windows frees the COM name;
// every later call reports the port lost without touching the dead handle.
TEST(Win32Transport, APortSeenGoneIsClosedAtOnce) {
  struct Case {
    const char* name;
    void (*pull)(ScriptedDriver&);
    bool writes;  // the loss shows on a write (else on a read)
  };
  const Case cases[] = {
      {"read: bad command",
       [](ScriptedDriver& d) {
         d.reads.push_back({ERROR_BAD_COMMAND, {}});
       },
       false},
      {"read: access denied",
       [](ScriptedDriver& d) {
         d.reads.push_back({ERROR_ACCESS_DENIED, {}});
       },
       false},
      {"read: aborted without a line error",
       [](ScriptedDriver& d) {
         d.reads.push_back({ERROR_OPERATION_ABORTED, {}});
       },
       false},
      {"read: device not connected",
       [](ScriptedDriver& d) {
         d.reads.push_back({ERROR_DEVICE_NOT_CONNECTED, {}});
       },
       false},
      {"read: silence, then the status request fails",
       [](ScriptedDriver& d) { d.statusFails = true; }, false},
      {"write: bad command", [](ScriptedDriver& d) { d.writeFailure = ERROR_BAD_COMMAND; }, true},
      {"write: aborted without a line error",
       [](ScriptedDriver& d) { d.writeFailure = ERROR_OPERATION_ABORTED; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver driver;
    std::unique_ptr<Transport> transport = open(driver, "COMFAKE20");
    ASSERT_TRUE(transport);
    c.pull(driver);
    const Clock::time_point deadline = driver.clock + 50ms;
    uint8_t buffer[16];
    size_t got = 0;
    const uint8_t request[] = {1, 2, 3};
    if (c.writes) {
      EXPECT_EQ(transport->write(request, deadline), Transport::Io::Lost);
    } else {
      EXPECT_EQ(transport->read(buffer, got, deadline), Transport::Io::Lost);
    }
    EXPECT_EQ(driver.closed.size(), 1u) << "the port is still open";

    // The port is free again for an open, though the transport object lives on.
    driver.reads.clear();
    driver.writeFailure = ERROR_SUCCESS;
    driver.statusFails = false;
    EXPECT_EQ(openFailure(driver, "COMFAKE20"), "");
    EXPECT_EQ(driver.closed.size(), 2u);

    EXPECT_EQ(transport->read(buffer, got, deadline), Transport::Io::Lost);
    EXPECT_EQ(transport->write(request, deadline), Transport::Io::Lost);
    transport->discardInput();
    transport->discardOutput();
    transport.reset();
    EXPECT_EQ(driver.closed.size(), 2u) << "closed twice";
    EXPECT_EQ(driver.callsOnClosedHandles, 0);
  }
}

TEST(Win32Transport, AFailedPurgeClosesThePort) {
  ScriptedDriver driver;
  std::unique_ptr<Transport> transport = open(driver, "COMFAKE21");
  driver.purgeFailure = ERROR_BAD_COMMAND;
  transport->discardInput();
  EXPECT_EQ(driver.closed.size(), 1u);
  uint8_t buffer[4];
  size_t got = 0;
  EXPECT_EQ(transport->read(buffer, got, driver.clock + 50ms), Transport::Io::Lost);
  EXPECT_EQ(driver.callsOnClosedHandles, 0);
}

// A driver that stops on a line error (abort-on-error) works again once it is cleared: the
// port stays, and so do the bytes after the error.
TEST(Win32Transport, AnAbortOnALineErrorIsClearedAndTheReadGoesOn) {
  ScriptedDriver driver;
  std::unique_ptr<Transport> transport = open(driver, "COMFAKE22");
  driver.reads.push_back({ERROR_OPERATION_ABORTED, {}});
  driver.reads.push_back({ERROR_SUCCESS, {0x55, 0x66}});
  driver.lineErrors = CE_FRAME;
  uint8_t buffer[4];
  size_t got = 0;
  ASSERT_EQ(transport->read(buffer, got, driver.clock + 50ms), Transport::Io::Ok);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buffer[1], 0x66);
  EXPECT_TRUE(driver.closed.empty());
  // Silence is a time-out, not a loss.
  EXPECT_EQ(transport->read(buffer, got, driver.clock + 50ms), Transport::Io::TimedOut);
  EXPECT_TRUE(driver.closed.empty());
}

// The port's mutex of its Global name counts only when this user owns it: another user can
// make the names of every COM port first, and that must not lock this user out (the port's
// own exclusive open decides then). A claim of this user's own, another device object's, is
// "in use" without the port being touched; a fresh one is held until the port closes.
TEST(Win32Transport, OnlyTheUsersOwnClaimOfAPortRefusesIt) {
  using Script = ScriptedDriver::ClaimScript;
  const std::wstring other = L"S-1-5-21-1004336348-1177238915-682003330-1002";
  const struct {
    const char* name;
    Script claim;
    SerialFailure failure;  // NotOpen: it opens
    int opens;
  } cases[] = {
      {"a fresh name", {true, false, L""}, SerialFailure::NotOpen, 1},
      {"another user's name, open to all", {true, true, other}, SerialFailure::NotOpen, 1},
      {"another user's name, closed to us", {false, true, L""}, SerialFailure::NotOpen, 1},
      {"a name whose owner does not show", {true, true, L""}, SerialFailure::NotOpen, 1},
      {"the name SYSTEM made", {true, true, L"S-1-5-18"}, SerialFailure::NotOpen, 1},
      {"this user's own claim", {true, true, ScriptedDriver::kUser}, SerialFailure::PortInUse, 0},
  };
  for (const auto& c : cases) {
    ScriptedDriver driver;
    driver.claim = c.claim;
    {
      std::unique_ptr<Transport> transport;
      try {
        transport = open(driver, "COM7");
        EXPECT_EQ(c.failure, SerialFailure::NotOpen) << c.name << ": opened";
      } catch (VZException* e) {
        ExceptionRef guard(e);
        EXPECT_EQ(support::messageOf(e), expected(c.failure, "COM7")) << c.name;
      }
      EXPECT_EQ(driver.opens, c.opens) << c.name;
      // Only a claim that this open made is held while the port is open.
      const bool held = transport != nullptr && !c.claim.existed && c.claim.made;
      EXPECT_EQ(driver.claimsHeld, held ? 1 : 0) << c.name;
    }
    EXPECT_EQ(driver.claimsHeld, 0) << c.name << ": after the close";
    EXPECT_EQ(driver.claimNames, std::vector<std::wstring>{L"Global\\tk4d9p-serial-COM7"})
        << c.name;
  }
}

}  // namespace
