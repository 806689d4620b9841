// A module simulator's port on Windows (simulator_port.h): the transport to tk4d9p-sim's
// named pipe.
//
// The pipe carries the serial line in chunks that name the sender's rate
// (lib/protocol/pipe_link.h): every write goes out as chunks at this transport's rate, and a
// chunk that the simulator sent at another rate is read as a UART at ours would read it. So
// the probe meets a simulator exactly as a module behind a COM port: silence or garbage at
// every rate but the module's own.
//
// The handle is overlapped: a pipe has no read time-out (SetCommTimeouts is for COM ports), so
// every wait is a wait on the call's event up to the deadline, and a call the deadline ends is
// cancelled.
#include "lib/port/simulator_port_win32.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/port/error_text_win32.h"
#include "lib/port/simulator_port.h"
#include "lib/protocol/pipe_link.h"
#include "lib/simports/user_sid_win32.h"
#include "lib/wintext/handle.h"
#include "lib/wintext/windows_api.h"

namespace vz {
namespace {

// A simulator listens again a moment after its last client closed the pipe; the probe opens
// and closes it once per rate without a pause.
constexpr std::chrono::milliseconds kBusyWait{250};

using wintext::UniqueHandle;

DWORD millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<int64_t>(left, 0, int64_t{INFINITE} - 1));
}

std::wstring pipePath(const simports::SimulatorPortName& name) {
  return win32::wideFromUtf8(std::string(simports::kPipeNamespace) +
                             simports::simulatorPortName(name));
}

// Whether the server of the connected pipe `pipe` is the simulator `name` says, of this user.
bool servedBy(HANDLE pipe, const simports::SimulatorPortName& name) {
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &server)) return false;
  return static_cast<int64_t>(server) == name.pid && simports::runsAsThisUser(server);
}

enum class Opened { Ok, Busy, Missing, Failed };

// One attempt to connect as a client. The server may only identify the client, never act as
// it (SECURITY_IDENTIFICATION): a pipe of someone else must gain nothing from our connecting.
Opened tryOpen(const std::wstring& path, UniqueHandle& pipe, DWORD& error) {
  HANDLE raw = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr);
  if (raw != INVALID_HANDLE_VALUE) {
    pipe.reset(raw);
    return Opened::Ok;
  }
  error = ::GetLastError();
  if (error == ERROR_PIPE_BUSY) return Opened::Busy;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Opened::Missing;
  return Opened::Failed;
}

class PipeTransport final : public Transport {
 public:
  PipeTransport(UniqueHandle pipe, UniqueHandle readEvent, UniqueHandle writeEvent, uint32_t baud)
      : pipe_(std::move(pipe)),
        readEvent_(std::move(readEvent)),
        writeEvent_(std::move(writeEvent)),
        baud_(baud),
        reader_(baud) {}

  ~PipeTransport() override {
    // Nothing may be left pending on buffers that go with this object.
    ::CancelIoEx(pipe_.get(), nullptr);
  }

  uint32_t baud() const override { return baud_; }

  Io write(std::span<const uint8_t> bytes, Clock::time_point deadline) override {
    if (lost_) return Io::Lost;
    Io io = Io::Ok;
    proto::sendPipeChunks(baud_, bytes, [&](std::span<const uint8_t> chunk) {
      io = writeAll(chunk, deadline);
      return io == Io::Ok;
    });
    return io;
  }

  Io read(std::span<uint8_t> into, size_t& got, Clock::time_point deadline) override {
    got = 0;
    if (into.empty()) return Io::Ok;
    // A chunk at another rate may make no line bytes at all: silence on the line. Past the
    // deadline that silence ends the read, however many such chunks keep coming.
    bool readOnce = false;
    for (;;) {
      if (linePos_ < line_.size()) {
        got = std::min(into.size(), line_.size() - linePos_);
        std::memcpy(into.data(), line_.data() + linePos_, got);
        linePos_ += got;
        return Io::Ok;
      }
      if (takeChunk()) continue;
      if (lost_) return Io::Lost;
      if (readOnce && Clock::now() >= deadline) return Io::TimedOut;
      const Io io = readPipe(deadline);
      if (io != Io::Ok) return io;
      readOnce = true;
    }
  }

  // What has arrived goes: the line bytes handed out so far and every chunk in the pipe now.
  // A chunk that has only partly arrived is kept, so the link stays in step.
  void discardInput() override {
    // At most what the pipe holds when it starts: a sender that never stops cannot hold it.
    std::optional<DWORD> left;
    for (;;) {
      while (takeChunk()) {
      }
      line_ = {};
      linePos_ = 0;
      if (left == DWORD{0}) return;
      DWORD available = 0;
      if (lost_ || !::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr) ||
          available == 0) {
        return;
      }
      if (!left) left = available;
      if (readPipe(Clock::now()) != Io::Ok) return;
      *left -= std::min(*left, static_cast<DWORD>(rawUsed_));
    }
  }

  // The pipe takes whole chunks: what write() sent is with the simulator already.
  void discardOutput() override {}

 private:
  // Turns the next complete chunk of raw pipe bytes into line bytes; false when none is
  // complete yet.
  bool takeChunk() {
    while (rawPos_ < rawUsed_ && !lost_) {
      size_t used = 0;
      const auto result = reader_.feed(std::span(raw_.data() + rawPos_, rawUsed_ - rawPos_), used);
      rawPos_ += used;
      if (result == proto::PipeLineReader::Result::Broken) {
        lost_ = true;  // the server does not speak the link: no module there
        return false;
      }
      if (result != proto::PipeLineReader::Result::Chunk) continue;
      line_ = reader_.line();
      linePos_ = 0;
      return true;
    }
    return false;
  }

  // Waits up to `deadline` for the call on `overlapped` to finish; cancels it otherwise. The
  // bytes it moved, or nullopt when it failed; `error` says why.
  std::optional<DWORD> finish(OVERLAPPED& overlapped, Clock::time_point deadline, DWORD& error) {
    DWORD moved = 0;
    if (::WaitForSingleObject(overlapped.hEvent, millisLeft(deadline)) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe_.get(), &overlapped);
    }
    if (::GetOverlappedResult(pipe_.get(), &overlapped, &moved, TRUE)) return moved;
    error = ::GetLastError();
    return std::nullopt;
  }

  // Starts the overlapped call `start` makes on `overlapped` (ReadFile, WriteFile) and waits
  // for it until `deadline`, when it is cancelled: the bytes it moved; nullopt when it failed,
  // with `timedOut` when the deadline ended it.
  template <class Start>
  std::optional<DWORD> overlappedCall(HANDLE event, Clock::time_point deadline, bool& timedOut,
                                      Start&& start) {
    timedOut = false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD moved = 0;
    if (start(overlapped)) {
      if (!::GetOverlappedResult(pipe_.get(), &overlapped, &moved, TRUE)) return std::nullopt;
      return moved;
    }
    if (::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    DWORD error = 0;
    const std::optional<DWORD> done = finish(overlapped, deadline, error);
    timedOut = !done && error == ERROR_OPERATION_ABORTED;
    return done;
  }

  Io readPipe(Clock::time_point deadline) {
    rawPos_ = rawUsed_ = 0;
    bool timedOut = false;
    const std::optional<DWORD> n =
        overlappedCall(readEvent_.get(), deadline, timedOut, [&](OVERLAPPED& overlapped) {
          return ::ReadFile(pipe_.get(), raw_.data(), static_cast<DWORD>(raw_.size()), nullptr,
                            &overlapped) != 0;
        });
    if (!n) return timedOut ? Io::TimedOut : lose();
    if (*n == 0) return Io::TimedOut;
    rawUsed_ = *n;
    return Io::Ok;
  }

  Io writeAll(std::span<const uint8_t> bytes, Clock::time_point deadline) {
    bool timedOut = false;
    const std::optional<DWORD> written =
        overlappedCall(writeEvent_.get(), deadline, timedOut, [&](OVERLAPPED& overlapped) {
          return ::WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                             &overlapped) != 0;
        });
    if (!written) return timedOut ? Io::TimedOut : lose();  // nothing went: still in step
    // Part of a chunk would put the link out of step for good.
    if (*written != bytes.size()) return lose();
    return Io::Ok;
  }

  Io lose() {
    lost_ = true;
    return Io::Lost;
  }

  UniqueHandle pipe_;
  UniqueHandle readEvent_;
  UniqueHandle writeEvent_;
  uint32_t baud_;
  bool lost_ = false;
  proto::PipeLineReader reader_;
  std::array<uint8_t, proto::kMaxPipeChunk> raw_{};
  size_t rawUsed_ = 0;
  size_t rawPos_ = 0;
  std::span<const uint8_t> line_;  // of the last chunk, as our UART received it (in reader_)
  size_t linePos_ = 0;
};

// The simulator name in `path` when it is a simulator's pipe, else nullopt. Other pipes are not
// ports and are never opened as one.
std::optional<simports::SimulatorPortName> simulatorPipeName(const std::string& path) {
  const std::string_view prefix = simports::kPipeNamespace;
  if (path.size() <= prefix.size()) return std::nullopt;
  // The namespace's letters in any case, as Windows takes them.
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = path[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return std::nullopt;
  }
  return simports::parseSimulatorPortName(std::string_view(path).substr(prefix.size()));
}

}  // namespace

bool isSimulatorPort(const std::string& path) { return simulatorPipeName(path).has_value(); }

// The pipe's server must be the process that the name gives, running as this user; else
// ForeignSimPort. A pipe that another client holds is PortInUse (after a short wait, since a
// simulator takes a moment to listen again after its last client left), a missing one
// NoSuchPort. The line rate is carried on the pipe.
std::unique_ptr<Transport> openSimulatorTransport(const std::string& path, uint32_t baud,
                                                  const SerialContext& context) {
  const std::optional<simports::SimulatorPortName> name = simulatorPipeName(path);
  if (!name) raiseSerialFailure(SerialFailure::NoSuchPort, context);
  if (baud == 0 || baud > static_cast<uint32_t>(INT32_MAX)) {
    raiseSerialFailure(SerialFailure::RateNotSupported, context);
  }
  const std::wstring wide = pipePath(*name);
  const Clock::time_point busyUntil = Clock::now() + kBusyWait;
  UniqueHandle pipe;
  DWORD error = 0;
  for (;;) {
    const Opened opened = tryOpen(wide, pipe, error);
    if (opened == Opened::Ok) break;
    if (opened == Opened::Missing) raiseSerialFailure(SerialFailure::NoSuchPort, context);
    if (opened == Opened::Failed) {
      if (error == ERROR_ACCESS_DENIED) raiseSerialFailure(SerialFailure::ForeignSimPort, context);
      raiseSerialFailure(SerialFailure::OpenFailed, context, win32::errorText(error));
    }
    const DWORD left = millisLeft(busyUntil);
    if (left == 0) raiseSerialFailure(SerialFailure::PortInUse, context);
    ::WaitNamedPipeW(wide.c_str(), left);
  }
  if (!servedBy(pipe.get(), *name)) raiseSerialFailure(SerialFailure::ForeignSimPort, context);
  DWORD mode = PIPE_READMODE_BYTE;
  ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  UniqueHandle readEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle writeEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readEvent || !writeEvent) {
    raiseSerialFailure(SerialFailure::OpenFailed, context, win32::errorText(::GetLastError()));
  }
  return std::make_unique<PipeTransport>(std::move(pipe), std::move(readEvent),
                                         std::move(writeEvent), baud);
}

bool isLiveSimulatorPipe(const simports::SimulatorPortName& name) {
  const auto pid = static_cast<DWORD>(name.pid);
  if (static_cast<int64_t>(pid) != name.pid || !simports::runsAsThisUser(pid)) return false;
  UniqueHandle pipe;
  DWORD error = 0;
  switch (tryOpen(pipePath(name), pipe, error)) {
    case Opened::Ok:
      return servedBy(pipe.get(), name);
    case Opened::Busy:
      return true;
    case Opened::Missing:
    case Opened::Failed:
      return false;
  }
  return false;
}

}  // namespace vz
