// The serial transport on Windows: a COM port handle with synchronous ReadFile/WriteFile.
//
// Every wait is a time-out of the call itself (SetCommTimeouts), never WaitCommEvent or an
// overlapped wait: Wine posts no serial completions to an I/O completion port and gives up
// on WaitCommEvent for a port without modem lines, so both would hang or fail there, and the
// plain calls do what the session needs on Windows as well. The read time-outs are
// "return on the first pause of 1 ms after some bytes, or when the deadline passes": with
// ReadIntervalTimeout = MAXDWORD and a total constant (the documented "return at once when
// there are bytes" form) Wine waits out the whole constant.
//
// No modem line is read or set (no EscapeCommFunction, no GetCommModemStatus): the module
// needs none, and the DCB keeps DTR and RTS raised like a freshly opened port.
//
// A port seen gone (a pulled USB adapter: its driver fails reads and writes with "access
// denied", "bad command" or "operation aborted", or the status request fails) is closed at
// once, not when the device object is next closed: Windows keeps a COM name taken while a
// handle to it is open, and the adapter, plugged in again, would come back under a new one.
#include "lib/port/transport_win32.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "lib/port/error_text_win32.h"
#include "lib/port/transport.h"
#include "lib/simports/user_sid_win32.h"
#include "lib/wintext/handle.h"
#include "lib/wintext/windows_api.h"

namespace vz::win32 {
namespace {

// The input and output queues the driver is asked for: many frames' worth.
constexpr DWORD kQueueBytes = 4096;

// Gap after the last received byte that ends a read early (see the top of the file).
constexpr DWORD kReadIntervalMs = 1;

// Some drivers refuse to open a port again for a moment after its handle was closed, with
// "access denied" (reported against pyserial, CSerialPort and jSerialComm), which is also
// what another program holding the port gets. The baud-rate probe closes and opens the port
// once per rate without a pause, so a refusal that follows a close of ours is tried again for
// a while before it counts as "in use".
constexpr std::chrono::milliseconds kJustClosed{1000};
constexpr std::chrono::milliseconds kReopenRetryFor{200};
constexpr std::chrono::milliseconds kReopenRetryPause{10};

// The line errors a driver may stop reads and writes on (abort-on-error): cleared, the port
// works again.
constexpr DWORD kLineErrors = CE_BREAK | CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY;

// Milliseconds from `now` until `deadline`, rounded up, at least 0 and at most MAXDWORD - 1
// (MAXDWORD means "no time-out" to SetCommTimeouts).
DWORD millisLeft(Clock::time_point now, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<DWORD>(std::clamp<int64_t>(left, 0, int64_t{MAXDWORD} - 1));
}

// What CreateFile's error says about the name the user gave.
[[noreturn]] void raiseOpenFailure(DWORD error, const SerialContext& context) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
      raiseSerialFailure(SerialFailure::NoSuchPort, context);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      // Windows opens a COM port for one handle only and has no per-user rights on COM
      // ports: "access denied" on one is another program holding it.
      raiseSerialFailure(SerialFailure::PortInUse, context);
    default:
      raiseSerialFailure(SerialFailure::OpenFailed, context, errorText(error));
  }
}

// "COM5" and any other bare name become "\\.\COM5": the only form that reaches COM10 and
// above, and harmless for COM1 to COM9. A name already in the device namespace is kept.
std::wstring deviceName(const std::string& path) {
  const std::wstring wide = wideFromUtf8(path);
  if (wide.rfind(L"\\\\.\\", 0) == 0 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  return L"\\\\.\\" + wide;
}

// The device name without the "\\.\" prefix, '\' as '_' and in upper case: the port's key
// for the mutex below and the record of closed ports.
std::wstring portKey(const std::wstring& device) {
  std::wstring key;
  for (const wchar_t c : device.substr(4)) {
    key += c == L'\\' ? L'_' : static_cast<wchar_t>(::towupper(c));
  }
  return key;
}

// The port's claim while it is open, given back through the api that made it.
class Claim {
 public:
  Claim() = default;
  Claim(SerialApi& api, HANDLE mutex) : api_(&api), mutex_(mutex) {}
  Claim(Claim&& other) noexcept : api_(other.api_), mutex_(std::exchange(other.mutex_, nullptr)) {}
  Claim& operator=(Claim&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() { reset(); }

  void reset() noexcept {
    if (mutex_ != nullptr) api_->closeClaim(std::exchange(mutex_, nullptr));
  }

 private:
  SerialApi* api_ = nullptr;
  HANDLE mutex_ = nullptr;
};

// Windows gives a COM port to one handle at a time, but Wine's ports (a pseudo-terminal
// behind COMn) let a second handle in. A named mutex per port, held as long as the port is
// open, makes a second open by any device object of this user fail as "in use" there too.
// Any user in any session can make a Global name first, so a mutex of that name counts only
// where this user owns it: another user's (or one this user may not open) refuses nothing,
// and the port's own exclusive open decides. Best effort: where no mutex can be made, the
// system's own exclusivity is all there is.
Claim claimPort(SerialApi& api, const std::wstring& key, const SerialContext& context) {
  bool existed = false;
  HANDLE mutex = api.createClaim(L"Global\\tk4d9p-serial-" + key, existed);
  if (mutex == nullptr) return {};
  if (!existed) return Claim(api, mutex);
  const std::wstring owner = api.claimOwner(mutex);
  api.closeClaim(mutex);
  const std::wstring user = api.userSid();
  if (!owner.empty() && owner == user) raiseSerialFailure(SerialFailure::PortInUse, context);
  return {};
}

// Opens the port; a refusal with "access denied" right after this process closed the port is
// tried again for kReopenRetryFor (see there). Returns INVALID_HANDLE_VALUE with the last
// refusal's error in `error`.
HANDLE openRetryingAfterClose(SerialApi& api, const std::wstring& device, const std::wstring& key,
                              DWORD& error) {
  HANDLE port = api.openPort(device.c_str());
  error = port == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  if (error != ERROR_ACCESS_DENIED || !api.closedSince(key, api.now() - kJustClosed)) return port;
  const Clock::time_point until = api.now() + kReopenRetryFor;
  while (port == INVALID_HANDLE_VALUE && error == ERROR_ACCESS_DENIED && api.now() < until) {
    api.sleep(kReopenRetryPause);
    port = api.openPort(device.c_str());
    error = port == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  }
  return port;
}

class Win32Transport final : public Transport {
 public:
  Win32Transport(SerialApi& api, HANDLE port, Claim claim, std::wstring key, uint32_t baud)
      : api_(api), port_(port), claim_(std::move(claim)), key_(std::move(key)), baud_(baud) {}

  ~Win32Transport() override { closeNow(); }

  uint32_t baud() const override { return baud_; }

  Io write(std::span<const uint8_t> bytes, Clock::time_point deadline) override {
    size_t done = 0;
    while (done < bytes.size()) {
      if (port_ == nullptr) return Io::Lost;
      const DWORD left = millisLeft(api_.now(), deadline);
      if (left == 0) return stillThere() ? Io::TimedOut : Io::Lost;
      if (!setTimeouts(0, left)) return portGone();
      const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, MAXDWORD));
      DWORD written = 0;
      if (!api_.write(port_, bytes.data() + done, chunk, written)) {
        if (recoverLineError()) continue;
        return portGone();
      }
      done += written;
      // A short write is the write time-out: the driver could not take the rest in time.
      if (written < chunk && millisLeft(api_.now(), deadline) == 0) {
        return stillThere() ? Io::TimedOut : Io::Lost;
      }
    }
    return Io::Ok;
  }

  Io read(std::span<uint8_t> into, size_t& got, Clock::time_point deadline) override {
    got = 0;
    if (port_ == nullptr) return Io::Lost;
    if (into.empty()) return Io::Ok;
    const auto size = static_cast<DWORD>(std::min<size_t>(into.size(), MAXDWORD));
    for (;;) {
      const DWORD left = millisLeft(api_.now(), deadline);
      if (left == 0) return stillThere() ? Io::TimedOut : Io::Lost;
      if (!setTimeouts(kReadIntervalMs, left)) return portGone();
      DWORD n = 0;
      if (!api_.read(port_, into.data(), size, n)) {
        if (recoverLineError()) continue;
        return portGone();
      }
      if (n > 0) {
        got = n;
        return Io::Ok;
      }
      // Nothing within the time-out; the deadline check above decides (the driver's clock
      // and ours round differently).
    }
  }

  void discardInput() override { purge(PURGE_RXABORT | PURGE_RXCLEAR); }

  void discardOutput() override { purge(PURGE_TXABORT | PURGE_TXCLEAR); }

 private:
  // Closes the port and gives up its claim; every later call reports it lost.
  void closeNow() noexcept {
    if (port_ == nullptr) return;
    api_.closePort(std::exchange(port_, nullptr));
    claim_.reset();
    api_.noteClosed(key_);
  }

  Io portGone() {
    closeNow();
    return Io::Lost;
  }

  // Whether the port still answers after a call timed out. A port whose device is gone
  // fails every request: a pulled USB adapter on Windows, and under Wine a pseudo-terminal
  // whose other side closed, where a read just times out (Wine waits out an end of file
  // like silence) but the status request fails. A port that does not answer is closed.
  bool stillThere() {
    DWORD errors = 0;
    if (api_.clearErrors(port_, errors)) return true;
    closeNow();
    return false;
  }

  void purge(DWORD what) {
    if (port_ != nullptr && !api_.purge(port_, what)) closeNow();
  }

  // Sets the time-outs of the next call: reads with `interval` between bytes (0 = a write),
  // both bounded by `totalMs`. Skipped when they are already set.
  bool setTimeouts(DWORD interval, DWORD totalMs) {
    if (interval == lastInterval_ && totalMs == lastTotal_) return true;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = interval == 0 ? MAXDWORD : interval;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = totalMs;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = totalMs;
    if (!api_.setTimeouts(port_, t)) {
      lastInterval_ = lastTotal_ = MAXDWORD;
      return false;
    }
    lastInterval_ = interval;
    lastTotal_ = totalMs;
    return true;
  }

  // A call that failed because the driver stopped on a line error (a framing or parity
  // error where a driver keeps abort-on-error set) works again once the error is cleared.
  // True when that was the failure. "Operation aborted" with no line error to clear is what
  // the drivers of some USB adapters answer once the adapter is pulled: the port is gone, as
  // it is after any other failure. The caller's deadline bounds the retries.
  bool recoverLineError() {
    if (::GetLastError() != ERROR_OPERATION_ABORTED) return false;
    DWORD errors = 0;
    return api_.clearErrors(port_, errors) && (errors & kLineErrors) != 0;
  }

  SerialApi& api_;
  HANDLE port_;  // null once closed
  Claim claim_;  // the port's mutex (see claimPort), when there is one
  std::wstring key_;
  uint32_t baud_;
  DWORD lastInterval_ = MAXDWORD;
  DWORD lastTotal_ = MAXDWORD;
};

class SystemApi final : public SerialApi {
 public:
  HANDLE openPort(const wchar_t* name) override {
    // Share mode 0: nobody else may open the port while we have it (Windows enforces that
    // for COM ports anyway). Synchronous handle: no FILE_FLAG_OVERLAPPED.
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  void closePort(HANDLE port) override { ::CloseHandle(port); }
  DWORD fileType(HANDLE port) override { return ::GetFileType(port); }
  bool getState(HANDLE port, DCB& dcb) override { return ::GetCommState(port, &dcb) != 0; }
  bool setState(HANDLE port, DCB& dcb) override { return ::SetCommState(port, &dcb) != 0; }
  bool setQueues(HANDLE port, DWORD input, DWORD output) override {
    return ::SetupComm(port, input, output) != 0;
  }
  bool setTimeouts(HANDLE port, COMMTIMEOUTS& timeouts) override {
    return ::SetCommTimeouts(port, &timeouts) != 0;
  }
  bool read(HANDLE port, void* into, DWORD size, DWORD& got) override {
    return ::ReadFile(port, into, size, &got, nullptr) != 0;
  }
  bool write(HANDLE port, const void* bytes, DWORD size, DWORD& done) override {
    return ::WriteFile(port, bytes, size, &done, nullptr) != 0;
  }
  bool purge(HANDLE port, DWORD what) override { return ::PurgeComm(port, what) != 0; }
  bool clearErrors(HANDLE port, DWORD& errors) override {
    return ::ClearCommError(port, &errors, nullptr) != 0;
  }
};

}  // namespace

HANDLE SerialApi::createClaim(const std::wstring& name, bool& existed) {
  existed = false;
  const std::wstring user = userSid();
  if (user.empty()) return nullptr;
  simports::UserOnlySecurity security(user, L"GA", L"", true);
  if (security.get() == nullptr) return nullptr;
  HANDLE mutex = ::CreateMutexW(security.get(), FALSE, name.c_str());
  existed = mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
  return mutex;
}

std::wstring SerialApi::claimOwner(HANDLE claim) {
  return simports::ownerSid(claim, simports::ObjectKind::Kernel);
}

void SerialApi::closeClaim(HANDLE claim) { ::CloseHandle(claim); }

std::wstring SerialApi::userSid() { return simports::currentUserSid(); }

void SerialApi::sleep(std::chrono::milliseconds pause) {
  ::Sleep(static_cast<DWORD>(std::max<int64_t>(pause.count(), 0)));
}

void SerialApi::noteClosed(const std::wstring& device) {
  const Clock::time_point at = now();
  const std::lock_guard lock(closedMutex_);
  std::erase_if(closed_, [&](const auto& entry) { return entry.second < at - kJustClosed; });
  closed_[device] = at;
}

bool SerialApi::closedSince(const std::wstring& device, Clock::time_point since) {
  const std::lock_guard lock(closedMutex_);
  const auto it = closed_.find(device);
  return it != closed_.end() && it->second >= since;
}

SerialApi& systemApi() {
  static SystemApi api;
  return api;
}

std::unique_ptr<Transport> openSerialTransport(const std::string& path, uint32_t baud,
                                               const SerialContext& context, SerialApi& api) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    raiseSerialFailure(SerialFailure::NoSuchPort, context);
  }
  if (baud == 0 || baud > static_cast<uint32_t>(INT32_MAX)) {
    raiseSerialFailure(SerialFailure::RateNotSupported, context);
  }
  const std::wstring name = deviceName(path);
  if (name.size() <= 4) raiseSerialFailure(SerialFailure::NoSuchPort, context);  // "\\.\" alone
  const std::wstring key = portKey(name);
  Claim claim = claimPort(api, key, context);

  DWORD error = ERROR_SUCCESS;
  const HANDLE port = openRetryingAfterClose(api, name, key, error);
  if (port == INVALID_HANDLE_VALUE) raiseOpenFailure(error, context);
  // From here the transport owns the port: every failure below closes it.
  auto transport = std::make_unique<Win32Transport>(api, port, std::move(claim), key, baud);

  // A file, a pipe or a device without serial state (NUL, a printer) is not a port.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (api.fileType(port) != FILE_TYPE_CHAR || !api.getState(port, dcb)) {
    raiseSerialFailure(SerialFailure::NotASerialPort, context);
  }

  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!api.setState(port, dcb)) {
    // The port is open and has serial state: whatever its driver says of the settings at this
    // rate is this rate's failure, not the port's, and a probe goes on at the next rate.
    // Drivers refuse a rate they cannot make with "invalid parameter" (some with "not
    // supported"); others fail with an error of their own.
    const DWORD setError = ::GetLastError();
    if (setError == ERROR_INVALID_PARAMETER || setError == ERROR_NOT_SUPPORTED) {
      raiseSerialFailure(SerialFailure::RateNotSupported, context);
    }
    raiseSerialFailure(SerialFailure::RateNotSupported, context, errorText(setError));
  }
  // Some drivers take any rate and quietly make another one; read it back.
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (api.getState(port, applied) && applied.BaudRate != baud) {
    raiseSerialFailure(SerialFailure::RateNotSupported, context);
  }

  api.setQueues(port, kQueueBytes, kQueueBytes);  // a request only; drivers may ignore it
  api.purge(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  DWORD errors = 0;
  api.clearErrors(port, errors);
  return transport;
}

}  // namespace vz::win32

namespace vz {

std::unique_ptr<Transport> openSerialTransport(const std::string& path, uint32_t baud,
                                               const SerialContext& context) {
  return win32::openSerialTransport(path, baud, context, win32::systemApi());
}

}  // namespace vz
