// tk4d9p-sim's named-pipe server on Windows: the module (a Responder) behind the pipe
// \\.\pipe\tk4d9p-sim-<pid>, which carries the serial line with its rate
// (lib/protocol/pipe_link.h), published as an entry of the same name in the user's simulator
// folder (lib/simports) so that the tool's device list shows it.
//
// One client at a time, as a COM port has: the server listens on one instance, and while a
// client is connected no instance listens, so a second client is refused as busy. Bytes sent
// at another rate than --baud reach the module as a UART at --baud would read them.
//
// Every call on the pipe is overlapped, so that the loop sees the stop flag at least every
// kStopCheck and can look for input without sleeping after a reply.
#include <windows.h>
// windows.h first: sddl.h and timeapi.h need its types.
#include <sddl.h>
#include <timeapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/protocol/pipe_link.h"
#include "lib/simports/sim_ports.h"
#include "lib/simports/user_sid_win32.h"
#include "lib/wintext/text.h"
#include "tools/sim/fault_injection.h"
#include "tools/sim/pacing.h"
#include "tools/sim/responder.h"
#include "tools/sim/simulator.h"
#include "tools/sim/text.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

// A reply that the client does not take within this long (nobody reads the pipe) is given up.
constexpr milliseconds kWriteBudget{2000};
// If plugging back in fails, try again after this long.
constexpr milliseconds kReplugRetry{1000};
// The pipe's buffers each way: many replies' worth.
constexpr DWORD kPipeBuffer = 64 * 1024;

std::atomic<int> instanceCount{0};

struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* p) const noexcept { ::LocalFree(p); }
};

std::runtime_error systemError(const char* what) {
  return std::runtime_error(std::string(what) + " failed (error " +
                            std::to_string(::GetLastError()) + ")");
}

// An instance of the pipe that only this user (and the system) may open or add to. The
// first one of a name is made with FILE_FLAG_FIRST_PIPE_INSTANCE, so that a pipe someone made
// in advance under our name is never served; after a replug, the old instance may live on
// until its client closes it, and the new one joins it.
UniqueHandle createPipe(const std::wstring& name, bool first) {
  const std::wstring sid = simports::currentUserSid();
  if (sid.empty()) throw systemError("reading the user of the process");
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    throw systemError("making the pipe's security descriptor");
  }
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const DWORD open =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe = ::CreateNamedPipeW(
      name.c_str(), open,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) {
    if (first && ::GetLastError() == ERROR_ACCESS_DENIED) return UniqueHandle(nullptr);
    throw systemError("CreateNamedPipe");
  }
  return UniqueHandle(pipe);
}

UniqueHandle manualEvent() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) throw systemError("CreateEvent");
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

}  // namespace

struct ModuleSim::Impl {
  explicit Impl(Options options)
      : responder(std::move(options)), instance(instanceCount.fetch_add(1)) {}

  const Options& options() const { return responder.options(); }

  Responder responder;

  // Guards what the accessors read from other threads.
  mutable std::mutex mutex;
  std::string clientPath;
  bool plugged = false;

  // Serve thread only.
  const int instance;
  bool started = false;
  std::wstring pipeName;
  Publication publication;
  UniqueHandle pipe;  // none while unplugged
  UniqueHandle connectEvent = manualEvent();
  UniqueHandle readEvent = manualEvent();
  UniqueHandle writeEvent = manualEvent();
  OVERLAPPED connectOp{};
  OVERLAPPED readOp{};
  bool connecting = false;
  bool connected = false;
  bool reading = false;
  std::array<uint8_t, proto::kMaxPipeChunk> readBuffer{};
  proto::PipeChunkReader chunks;
  std::vector<uint8_t> received;  // line bytes of a chunk, as our UART read them
  std::optional<Clock::time_point> replugAt;

  // The pipe as the responder's wire: each write goes out as chunks at our line rate.
  class PipeWire final : public Wire {
   public:
    explicit PipeWire(Impl& impl) : impl_(impl) {}
    void write(std::span<const uint8_t> bytes, const std::atomic<bool>& stop) override {
      impl_.writeLine(bytes, stop);
    }

   private:
    Impl& impl_;
  };

  // Waits for the overlapped call `op` until it is done, the budget is spent or `stop`; a
  // call that does not finish is cancelled. The bytes it moved, or nullopt.
  std::optional<DWORD> finish(OVERLAPPED& op, Clock::time_point deadline,
                              const std::atomic<bool>& stop) {
    while (::WaitForSingleObject(op.hEvent, static_cast<DWORD>(kStopCheck.count())) !=
           WAIT_OBJECT_0) {
      if (stop.load() || Clock::now() >= deadline) {
        ::CancelIoEx(pipe.get(), &op);
        break;
      }
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(pipe.get(), &op, &moved, TRUE)) return std::nullopt;
    return moved;
  }

  void writeLine(std::span<const uint8_t> bytes, const std::atomic<bool>& stop) {
    if (!connected) return;
    const Clock::time_point deadline = Clock::now() + kWriteBudget;
    std::array<uint8_t, proto::kMaxPipeChunk> chunk{};
    while (!bytes.empty() && !stop.load()) {
      const size_t count = std::min(bytes.size(), proto::kMaxPipeChunkBytes);
      proto::writePipeChunkHeader(options().baud, count,
                                  std::span(chunk).first<proto::kPipeChunkHeaderSize>());
      std::memcpy(chunk.data() + proto::kPipeChunkHeaderSize, bytes.data(), count);
      const auto size = static_cast<DWORD>(proto::kPipeChunkHeaderSize + count);
      OVERLAPPED op{};
      op.hEvent = writeEvent.get();
      if (!::WriteFile(pipe.get(), chunk.data(), size, nullptr, &op) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        return;  // the client is gone; the read side notices
      }
      const std::optional<DWORD> written = finish(op, deadline, stop);
      if (!written || *written != size) return;  // not taken in time: lost, as on a wire
      bytes = bytes.subspan(count);
    }
  }

  std::string plugIn() {
    pipe = createPipe(pipeName, true);
    if (!pipe) pipe = createPipe(pipeName, false);
    responder.reconnect();
    connecting = connected = reading = false;
    chunks.reset();
    const bool published = publication.publish();
    (void)published;
    std::lock_guard lock(mutex);
    plugged = true;
    return clientPath;
  }

  // Ends every call pending on the pipe, so that their buffers may go.
  void cancelPending() {
    if (!pipe) return;
    DWORD moved = 0;
    for (OVERLAPPED* op : {&connectOp, &readOp}) {
      const bool pending = op == &connectOp ? connecting : reading;
      if (!pending) continue;
      ::CancelIoEx(pipe.get(), op);
      ::GetOverlappedResult(pipe.get(), op, &moved, TRUE);
    }
    connecting = reading = false;
  }

  // Pulls the cable: the client reads what was sent and then finds the pipe broken, and the
  // entry disappears from the device list.
  void closePipe() {
    {
      std::lock_guard lock(mutex);
      plugged = false;
    }
    publication.withdraw();
    cancelPending();
    pipe.reset();
    connected = false;
  }

  void unplug() {
    closePipe();
    if (options().replugMs > 0) {
      replugAt = Clock::now() + milliseconds(options().replugMs);
    } else {
      replugAt.reset();
    }
  }

  void waitForReplug(const std::atomic<bool>& stop) {
    const Clock::time_point now = Clock::now();
    if (!replugAt || now < *replugAt) {
      sleepUntil(replugAt ? std::min(*replugAt, now + kStopCheck) : now + kStopCheck, stop);
      return;
    }
    try {
      plugIn();
      replugAt.reset();
    } catch (const std::runtime_error& e) {
      warn(std::string("cannot plug back in: ") + e.what());
      replugAt = now + kReplugRetry;
    }
  }

  // A client has connected: it starts with no half-received frame.
  void clientArrived() {
    connecting = false;
    connected = true;
    chunks.reset();
    responder.garbled();
  }

  // The client closed its end (or spoke something else than the link): listen again.
  void clientLeft() {
    cancelPending();
    ::DisconnectNamedPipe(pipe.get());
    connected = false;
    chunks.reset();
    responder.garbled();
  }

  // Starts listening, or notices the client that has come; true once one is connected.
  bool waitForClient(const std::atomic<bool>& stop) {
    if (!connecting) {
      connectOp = OVERLAPPED{};
      connectOp.hEvent = connectEvent.get();
      ::ResetEvent(connectEvent.get());
      if (::ConnectNamedPipe(pipe.get(), &connectOp)) {
        clientArrived();
        return true;
      }
      switch (::GetLastError()) {
        case ERROR_PIPE_CONNECTED:  // connected between CreateNamedPipe and now
          clientArrived();
          return true;
        case ERROR_IO_PENDING:
          connecting = true;
          break;
        case ERROR_NO_DATA:  // a client came and went already
          ::DisconnectNamedPipe(pipe.get());
          return false;
        default:
          sleepFor(kStopCheck, stop);
          return false;
      }
    }
    if (::WaitForSingleObject(connectEvent.get(), static_cast<DWORD>(kStopCheck.count())) !=
        WAIT_OBJECT_0) {
      return false;
    }
    DWORD unused = 0;
    connecting = false;
    if (::GetOverlappedResult(pipe.get(), &connectOp, &unused, FALSE)) {
      clientArrived();
      return true;
    }
    ::DisconnectNamedPipe(pipe.get());
    return false;
  }

  // Hands the chunks in the first `n` bytes of the read buffer to the responder.
  void answer(size_t n, Clock::time_point readAt, const std::atomic<bool>& stop) {
    std::span<const uint8_t> rest(readBuffer.data(), n);
    PipeWire wire(*this);
    while (!rest.empty() && connected && !stop.load()) {
      size_t used = 0;
      const auto result = chunks.feed(rest, used);
      rest = rest.subspan(used);
      if (result == proto::PipeChunkReader::Result::Broken) {
        clientLeft();  // not a client of the link
        return;
      }
      if (result != proto::PipeChunkReader::Result::Chunk) continue;
      const std::span<const uint8_t> sent = chunks.bytes();
      std::span<const uint8_t> line = sent;
      if (chunks.baud() != options().baud) {
        received.resize(proto::kMaxUartExpansion * sent.size());
        received.resize(proto::uartReceive(sent, chunks.baud(), options().baud, received));
        line = received;
      }
      responder.receive(line, readAt, wire, stop);
      if (responder.flooding() || responder.vanishDue()) return;
    }
  }

  void floodOnce(const std::atomic<bool>& stop) {
    const std::span<const uint8_t> bytes = floodBytes();
    writeLine(bytes, stop);
    responder.floodSent(bytes.size(), Clock::now());
  }

  void serve(const std::atomic<bool>& stop) {
    // Sleeps of 1 ms instead of the 15.6 ms timer tick, for the pacing.
    const bool finerTimer = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    while (!stop.load()) {
      if (!pipe) {
        waitForReplug(stop);
        continue;
      }
      if (responder.vanishDue()) {
        unplug();
        continue;
      }
      if (!connected) {
        waitForClient(stop);
        continue;
      }
      if (responder.flooding() && Clock::now() >= responder.nextFlood()) floodOnce(stop);
      if (!reading) {
        readOp = OVERLAPPED{};
        readOp.hEvent = readEvent.get();
        ::ResetEvent(readEvent.get());
        if (!::ReadFile(pipe.get(), readBuffer.data(), static_cast<DWORD>(readBuffer.size()),
                        nullptr, &readOp) &&
            ::GetLastError() != ERROR_IO_PENDING) {
          clientLeft();
          continue;
        }
        reading = true;  // done at once or not: the event says when
      }
      auto timeout = std::chrono::duration_cast<milliseconds>(kStopCheck);
      const bool watching = Clock::now() < responder.watchInputUntil();
      if (watching) timeout = milliseconds(0);
      if (responder.flooding()) {
        const auto untilFlood =
            std::chrono::ceil<milliseconds>(responder.nextFlood() - Clock::now());
        timeout = std::clamp(untilFlood, milliseconds(0), timeout);
      }
      if (::WaitForSingleObject(readEvent.get(), static_cast<DWORD>(timeout.count())) !=
          WAIT_OBJECT_0) {
        if (watching) std::this_thread::yield();
        continue;
      }
      reading = false;
      DWORD n = 0;
      if (!::GetOverlappedResult(pipe.get(), &readOp, &n, FALSE)) {
        clientLeft();
        continue;
      }
      if (!responder.flooding()) answer(n, Clock::now(), stop);
    }
    if (finerTimer) ::timeEndPeriod(1);
  }
};

ModuleSim::ModuleSim(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ModuleSim::~ModuleSim() {
  stopThread();
  impl_->closePipe();
}

std::string ModuleSim::start() {
  if (impl_->started) throw std::logic_error("ModuleSim::start called twice");
  const std::string name =
      simports::simulatorLinkName({static_cast<int64_t>(::GetCurrentProcessId()), impl_->instance});
  const std::string path = std::string(simports::kPipeNamespace) + name;
  impl_->pipeName = wintext::wideFromUtf8(path);
  if (impl_->options().publish) {
    if (const auto directory = simports::simulatorPortDirectory(true)) {
      impl_->publication = Publication(wintext::wideFromUtf8(*directory + "\\" + name));
    } else {
      warn("no private folder to publish the pipe in; it is not listed by device discovery");
    }
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->clientPath = path;
  }
  impl_->pipe = createPipe(impl_->pipeName, true);
  if (!impl_->pipe) {
    throw std::runtime_error("the pipe " + path + " exists already (another program made it)");
  }
  impl_->responder.reconnect();
  impl_->publication.publish();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->plugged = true;
  }
  impl_->started = true;
  return path;
}

void ModuleSim::serve(const std::atomic<bool>& stop) {
  if (!impl_->started) throw std::logic_error("ModuleSim::serve called before start");
  impl_->serve(stop);
}

void ModuleSim::startThread() {
  if (thread_.joinable()) return;
  if (!impl_->started) start();
  threadStop_.store(false);
  thread_ = std::thread([this] {
    try {
      impl_->serve(threadStop_);
    } catch (const std::exception& e) {  // nothing may escape a thread
      warn(std::string("stopped serving: ") + e.what());
    }
  });
}

void ModuleSim::stopThread() {
  threadStop_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::string ModuleSim::path() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->clientPath;
}

std::string ModuleSim::devicePath() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->plugged ? impl_->clientPath : std::string();
}

Settings ModuleSim::working() const { return impl_->responder.working(); }

Settings ModuleSim::stored() const { return impl_->responder.stored(); }

int64_t ModuleSim::calls() const { return impl_->responder.calls(); }

Effects ModuleSim::effects() const { return impl_->responder.effects(); }

bool ModuleSim::plugged() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->plugged;
}

}  // namespace sim
