// The simulator's port on Windows: the module (a Responder) behind the pipe
// \\.\pipe\tk4d9p-sim-<pid> (with a random part after it where another program made that
// name first), which carries the serial line with its rate (lib/protocol/pipe_link.h),
// published as an entry of the same name in the user's simulator folder (lib/simports) so
// that the tool's device list shows it.
//
// One client at a time, as a COM port has: the server listens on one instance, and while a
// client is connected no instance listens, so a second client is refused as busy. Bytes sent
// at another rate than --baud reach the module as a UART at --baud would read them.
//
// Every call on the pipe is overlapped, so that the loop sees the stop flag at least every
// kStopCheck and can look for input without sleeping after a reply.
#include "lib/wintext/windows_api.h"
// windows_api.h first: timeapi.h needs its types.
#include <timeapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/protocol/pipe_link.h"
#include "lib/simports/sim_ports.h"
#include "lib/simports/user_sid_win32.h"
#include "lib/wintext/handle.h"
#include "lib/wintext/utf16.h"
#include "tools/sim/fault_injection.h"
#include "tools/sim/pacing.h"
#include "tools/sim/printable.h"
#include "tools/sim/responder.h"
#include "tools/sim/served_port.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

// The pipe's buffers each way: many replies' worth.
constexpr DWORD kPipeBuffer = 64 * 1024;
// Names with a random part tried when the plain name is taken; each is a 64-bit guess.
constexpr int kSaltAttempts = 8;

// simports' salt: 64 random bits in hexadecimal.
std::string randomSalt() {
  std::random_device random;
  std::uniform_int_distribution<uint32_t> pick;
  char text[simports::kSaltDigits + 1];
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(pick(random)),
                static_cast<unsigned>(pick(random)));
  return text;
}

using wintext::UniqueHandle;

std::runtime_error stepFailed(const char* what) {
  return std::runtime_error(std::string(what) + " failed (error " +
                            std::to_string(::GetLastError()) + ")");
}

// An instance of the pipe that only this user (and the system) may open or add to. The
// first one of a name is made with FILE_FLAG_FIRST_PIPE_INSTANCE, so that a pipe someone made
// in advance under our name is never served; after a replug, the old instance may live on
// until its client closes it, and the new one joins it.
UniqueHandle createPipe(const std::wstring& name, bool first) {
  const std::wstring sid = simports::currentUserSid();
  if (sid.empty()) throw stepFailed("reading the user of the process");
  simports::UserOnlySecurity security(sid, L"GA");
  if (security.get() == nullptr) throw stepFailed("making the pipe's security descriptor");
  const DWORD open =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe = ::CreateNamedPipeW(
      name.c_str(), open,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, security.get());
  if (pipe == INVALID_HANDLE_VALUE) {
    if (first && ::GetLastError() == ERROR_ACCESS_DENIED) return UniqueHandle(nullptr);
    throw stepFailed("CreateNamedPipe");
  }
  return UniqueHandle(pipe);
}

// Whether a pipe of `name` exists, whoever serves it. Windows refuses a first instance of a
// name that exists already (FILE_FLAG_FIRST_PIPE_INSTANCE); Wine makes it an instance of the
// other program's pipe instead, so the name is looked at first as well.
bool pipeExists(const std::wstring& name) {
  return ::WaitNamedPipeW(name.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

UniqueHandle manualEvent() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) throw stepFailed("CreateEvent");
  return UniqueHandle(event);
}

// The published entry: an empty file of the pipe's name that the system deletes when its
// handle closes, also when the process is killed, so no entry outlives its simulator.
class Publication {
 public:
  Publication() = default;
  explicit Publication(std::wstring path) : path_(std::move(path)) {}

  bool enabled() const { return !path_.empty(); }

  bool publish() {
    if (!enabled() || file_) return true;
    HANDLE file =
        ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      warn("cannot publish the pipe (error " + std::to_string(::GetLastError()) + ")");
      return false;
    }
    file_.reset(file);
    return true;
  }

  void withdraw() { file_.reset(); }

 private:
  std::wstring path_;
  UniqueHandle file_;
};

class PipePort final : public ServedPort {
 public:
  explicit PipePort(Responder& responder)
      : responder_(responder), lines_(responder.options().baud) {}

  void prepare(int instance) override {
    if (options().publish) {
      directory_ = simports::simulatorPortDirectory(true);
      if (!directory_) {
        warn("no private folder to publish the pipe in; it is not listed by device discovery");
      }
    }
    name({static_cast<int64_t>(::GetCurrentProcessId()), instance, {}});
  }

  // The first instance of the name must be ours, so that a pipe another program made under
  // it is never served. Anybody can make the plain names of the likely pids in advance, so on
  // such a clash the pipe takes a name with a random part (simports' salt) and publishes
  // that one. After a replug, the old instance may live on until its client closes it, and
  // the new one joins it.
  void open(bool again) override {
    pipe_ = again || !pipeExists(pipeName_) ? createPipe(pipeName_, true) : nullptr;
    if (!pipe_ && !again) {
      const std::string taken = path_;
      for (int attempt = 0; attempt < kSaltAttempts && !pipe_; ++attempt) {
        simports::SimulatorPortName salted = name_;
        salted.salt = randomSalt();
        name(salted);
        if (!pipeExists(pipeName_)) pipe_ = createPipe(pipeName_, true);
      }
      if (!pipe_) {
        throw std::runtime_error("the pipe " + taken +
                                 " and every name tried in its place exist already");
      }
      warn("the pipe " + taken + " exists already (another program made it); serving " + path_ +
           " instead");
    }
    if (!pipe_) pipe_ = createPipe(pipeName_, false);
    connecting_ = connected_ = reading_ = false;
    lines_.reset();
  }

  std::string publish() override {
    publication_.publish();
    return path_;
  }

  std::string devicePath() const override { return path_; }
  bool isOpen() const override { return pipe_ != nullptr; }
  void drain() override {}

  // The client reads what was sent and then finds the pipe broken, and the entry disappears
  // from the device list.
  void close() override {
    publication_.withdraw();
    cancelPending();
    pipe_.reset();
    connected_ = false;
  }

  // Sleeps of 1 ms instead of the 15.6 ms timer tick, for the pacing.
  void beginServing() override { finerTimer_ = ::timeBeginPeriod(1) == TIMERR_NOERROR; }
  void endServing() override {
    if (finerTimer_) ::timeEndPeriod(1);
    finerTimer_ = false;
  }

  void serveOnce(const std::atomic<bool>& stop) override {
    if (!connected_) {
      waitForClient(stop);
      return;
    }
    if (responder_.flooding() && Clock::now() >= responder_.nextFlood()) floodOnce(stop);
    if (!reading_) {
      readOp_ = OVERLAPPED{};
      readOp_.hEvent = readEvent_.get();
      ::ResetEvent(readEvent_.get());
      if (!::ReadFile(pipe_.get(), readBuffer_.data(), static_cast<DWORD>(readBuffer_.size()),
                      nullptr, &readOp_) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        clientLeft();
        return;
      }
      reading_ = true;  // done at once or not: the event says when
    }
    auto timeout = std::chrono::duration_cast<milliseconds>(kStopCheck);
    const bool watching = Clock::now() < responder_.watchInputUntil();
    if (watching) timeout = milliseconds(0);
    if (responder_.flooding()) {
      const auto untilFlood =
          std::chrono::ceil<milliseconds>(responder_.nextFlood() - Clock::now());
      timeout = std::clamp(untilFlood, milliseconds(0), timeout);
    }
    if (::WaitForSingleObject(readEvent_.get(), static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
      if (watching) std::this_thread::yield();
      return;
    }
    reading_ = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(pipe_.get(), &readOp_, &n, FALSE)) {
      clientLeft();
      return;
    }
    if (!responder_.flooding()) answer(n, Clock::now(), stop);
  }

 private:
  const Options& options() const { return responder_.options(); }

  // The pipe as the responder's wire: each write goes out as chunks at our line rate.
  class PipeWire final : public Wire {
   public:
    explicit PipeWire(PipePort& port) : port_(port) {}
    void write(std::span<const uint8_t> bytes, const std::atomic<bool>& stop) override {
      port_.writeLine(bytes, stop);
    }

   private:
    PipePort& port_;
  };

  // Waits for the overlapped call `op` until it is done, the budget is spent or `stop`; a
  // call that does not finish is cancelled. The bytes it moved, or nullopt.
  std::optional<DWORD> finish(OVERLAPPED& op, Clock::time_point deadline,
                              const std::atomic<bool>& stop) {
    while (::WaitForSingleObject(op.hEvent, static_cast<DWORD>(kStopCheck.count())) !=
           WAIT_OBJECT_0) {
      if (stop.load() || Clock::now() >= deadline) {
        ::CancelIoEx(pipe_.get(), &op);
        break;
      }
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(pipe_.get(), &op, &moved, TRUE)) return std::nullopt;
    return moved;
  }

  void writeLine(std::span<const uint8_t> bytes, const std::atomic<bool>& stop) {
    if (!connected_) return;
    const Clock::time_point deadline = Clock::now() + kWriteBudget;
    proto::sendPipeChunks(options().baud, bytes, [&](std::span<const uint8_t> chunk) {
      if (stop.load()) return false;
      const auto size = static_cast<DWORD>(chunk.size());
      OVERLAPPED op{};
      op.hEvent = writeEvent_.get();
      if (!::WriteFile(pipe_.get(), chunk.data(), size, nullptr, &op) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        return false;  // the client is gone; the read side notices
      }
      const std::optional<DWORD> written = finish(op, deadline, stop);
      return written && *written == size;  // not taken in time: lost, as on a wire
    });
  }

  // Ends every call pending on the pipe, so that their buffers may go.
  void cancelPending() {
    if (!pipe_) return;
    DWORD moved = 0;
    for (OVERLAPPED* op : {&connectOp_, &readOp_}) {
      const bool pending = op == &connectOp_ ? connecting_ : reading_;
      if (!pending) continue;
      ::CancelIoEx(pipe_.get(), op);
      ::GetOverlappedResult(pipe_.get(), op, &moved, TRUE);
    }
    connecting_ = reading_ = false;
  }

  // A client has connected: it starts with no half-received frame.
  void clientArrived() {
    connecting_ = false;
    connected_ = true;
    lines_.reset();
    responder_.garbled();
  }

  // The client closed its end (or spoke something else than the link): listen again.
  void clientLeft() {
    cancelPending();
    ::DisconnectNamedPipe(pipe_.get());
    connected_ = false;
    lines_.reset();
    responder_.garbled();
  }

  // Starts listening, or notices the client that has come; true once one is connected.
  bool waitForClient(const std::atomic<bool>& stop) {
    if (!connecting_) {
      connectOp_ = OVERLAPPED{};
      connectOp_.hEvent = connectEvent_.get();
      ::ResetEvent(connectEvent_.get());
      if (::ConnectNamedPipe(pipe_.get(), &connectOp_)) {
        clientArrived();
        return true;
      }
      switch (::GetLastError()) {
        case ERROR_PIPE_CONNECTED:  // connected between CreateNamedPipe and now
          clientArrived();
          return true;
        case ERROR_IO_PENDING:
          connecting_ = true;
          break;
        case ERROR_NO_DATA:  // a client came and went already
          ::DisconnectNamedPipe(pipe_.get());
          return false;
        default:
          sleepFor(kStopCheck, stop);
          return false;
      }
    }
    if (::WaitForSingleObject(connectEvent_.get(), static_cast<DWORD>(kStopCheck.count())) !=
        WAIT_OBJECT_0) {
      return false;
    }
    DWORD unused = 0;
    connecting_ = false;
    if (::GetOverlappedResult(pipe_.get(), &connectOp_, &unused, FALSE)) {
      clientArrived();
      return true;
    }
    ::DisconnectNamedPipe(pipe_.get());
    return false;
  }

  // Hands the line in the first `n` bytes of the read buffer to the responder.
  void answer(size_t n, Clock::time_point readAt, const std::atomic<bool>& stop) {
    std::span<const uint8_t> rest(readBuffer_.data(), n);
    PipeWire wire(*this);
    while (!rest.empty() && connected_ && !stop.load()) {
      size_t used = 0;
      const auto result = lines_.feed(rest, used);
      rest = rest.subspan(used);
      if (result == proto::PipeLineReader::Result::Broken) {
        clientLeft();  // not a client of the link
        return;
      }
      if (result != proto::PipeLineReader::Result::Chunk) continue;
      responder_.receive(lines_.line(), readAt, wire, stop);
      if (responder_.flooding() || responder_.vanishDue()) return;
    }
  }

  void floodOnce(const std::atomic<bool>& stop) {
    const std::span<const uint8_t> bytes = floodBytes();
    writeLine(bytes, stop);
    responder_.floodSent(bytes.size(), Clock::now());
  }

  Responder& responder_;
  // The pipe's name and its publication.
  void name(const simports::SimulatorPortName& name) {
    name_ = name;
    const std::string text = simports::simulatorPortName(name);
    path_ = std::string(simports::kPipeNamespace) + text;
    pipeName_ = wintext::wideFromUtf8(path_);
    if (directory_) publication_ = Publication(wintext::wideFromUtf8(*directory_ + "\\" + text));
  }

  simports::SimulatorPortName name_;
  std::string path_;  // the pipe's name, which clients open
  std::wstring pipeName_;
  std::optional<std::string> directory_;  // where the pipe is published, if it is
  Publication publication_;
  UniqueHandle pipe_;  // none while unplugged
  UniqueHandle connectEvent_ = manualEvent();
  UniqueHandle readEvent_ = manualEvent();
  UniqueHandle writeEvent_ = manualEvent();
  OVERLAPPED connectOp_{};
  OVERLAPPED readOp_{};
  bool connecting_ = false;
  bool connected_ = false;
  bool reading_ = false;
  bool finerTimer_ = false;
  std::array<uint8_t, proto::kMaxPipeChunk> readBuffer_{};
  proto::PipeLineReader lines_;  // the client's chunks as our UART reads them
};

}  // namespace

std::unique_ptr<ServedPort> makeServedPort(Responder& responder) {
  return std::make_unique<PipePort>(responder);
}

}  // namespace sim
