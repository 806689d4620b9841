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
#include <algorithm>
#include <chrono>
#include <climits>
#include <cwctype>
#include <memory>
#include <string>

#include "lib/vz/text_win32.h"
#include "lib/vz/transport.h"
#include "lib/vz/windows_api.h"

namespace vz {
namespace {

// The input and output queues the driver is asked for: many frames' worth.
constexpr DWORD kQueueBytes = 4096;

// Gap after the last received byte that ends a read early (see the top of the file).
constexpr DWORD kReadIntervalMs = 1;

struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Milliseconds until `deadline`, rounded up, at least 0 and at most MAXDWORD - 1 (MAXDWORD
// means "no time-out" to SetCommTimeouts).
DWORD millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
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
      raiseSerialFailure(SerialFailure::OpenFailed, context, win32::errorText(error));
  }
}

// "COM5" and any other bare name become "\\.\COM5": the only form that reaches COM10 and
// above, and harmless for COM1 to COM9. A name already in the device namespace is kept.
std::wstring deviceName(const std::string& path) {
  const std::wstring wide = win32::wideFromUtf8(path);
  if (wide.rfind(L"\\\\.\\", 0) == 0 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  return L"\\\\.\\" + wide;
}

// Windows gives a COM port to one handle at a time, but Wine's ports (a pseudo-terminal
// behind COMn) let a second handle in. A named mutex per port, held as long as the port is
// open, makes a second open by any device object of ours fail as "in use" there too.
// Best effort: where the mutex cannot be made, the system's own exclusivity is all there is.
UniqueHandle claimPort(const std::wstring& device, const SerialContext& context) {
  std::wstring name = L"Global\\tk4d9p-serial-";
  for (const wchar_t c : device.substr(4)) {  // without the "\\.\" prefix
    name += c == L'\\' ? L'_' : static_cast<wchar_t>(::towupper(c));
  }
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return UniqueHandle(nullptr);
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    raiseSerialFailure(SerialFailure::PortInUse, context);
  }
  return UniqueHandle(mutex);
}

class Win32Transport final : public Transport {
 public:
  Win32Transport(UniqueHandle handle, UniqueHandle claim, uint32_t baud)
      : handle_(std::move(handle)), claim_(std::move(claim)), baud_(baud) {}

  uint32_t baud() const override { return baud_; }

  Io write(std::span<const uint8_t> bytes, Clock::time_point deadline) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const DWORD left = millisLeft(deadline);
      if (left == 0) return stillThere() ? Io::TimedOut : Io::Lost;
      if (!setTimeouts(0, left)) return Io::Lost;
      const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, MAXDWORD));
      DWORD written = 0;
      if (!::WriteFile(handle(), bytes.data() + done, chunk, &written, nullptr)) {
        if (recoverLineError()) continue;
        return Io::Lost;
      }
      done += written;
      // A short write is the write time-out: the driver could not take the rest in time.
      if (written < chunk && millisLeft(deadline) == 0) {
        return stillThere() ? Io::TimedOut : Io::Lost;
      }
    }
    return Io::Ok;
  }

  Io read(std::span<uint8_t> into, size_t& got, Clock::time_point deadline) override {
    got = 0;
    if (into.empty()) return Io::Ok;
    const auto size = static_cast<DWORD>(std::min<size_t>(into.size(), MAXDWORD));
    for (;;) {
      const DWORD left = millisLeft(deadline);
      if (left == 0) return stillThere() ? Io::TimedOut : Io::Lost;
      if (!setTimeouts(kReadIntervalMs, left)) return Io::Lost;
      DWORD n = 0;
      if (!::ReadFile(handle(), into.data(), size, &n, nullptr)) {
        if (recoverLineError()) continue;
        return Io::Lost;
      }
      if (n > 0) {
        got = n;
        return Io::Ok;
      }
      // Nothing within the time-out; the deadline check above decides (the driver's clock
      // and ours round differently).
    }
  }

  void discardInput() override { ::PurgeComm(handle(), PURGE_RXABORT | PURGE_RXCLEAR); }

  void discardOutput() override { ::PurgeComm(handle(), PURGE_TXABORT | PURGE_TXCLEAR); }

 private:
  HANDLE handle() const { return handle_.get(); }

  // Whether the port still answers after a call timed out. A port whose device is gone
  // fails every request: a pulled USB adapter on Windows, and under Wine a pseudo-terminal
  // whose other side closed, where a read just times out (Wine waits out an end of file
  // like silence) but the status request fails.
  bool stillThere() {
    DWORD errors = 0;
    COMSTAT status{};
    return ::ClearCommError(handle(), &errors, &status) != 0;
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
    if (!::SetCommTimeouts(handle(), &t)) {
      lastInterval_ = lastTotal_ = MAXDWORD;
      return false;
    }
    lastInterval_ = interval;
    lastTotal_ = totalMs;
    return true;
  }

  // A call that failed because the driver stopped on a line error (a framing or parity
  // error where a driver keeps abort-on-error set) works again once the error is cleared.
  // True when that was the failure; anything else is a lost port. The caller's deadline
  // bounds the retries.
  bool recoverLineError() {
    if (::GetLastError() != ERROR_OPERATION_ABORTED) return false;
    DWORD errors = 0;
    return ::ClearCommError(handle(), &errors, nullptr) != 0;
  }

  UniqueHandle handle_;
  UniqueHandle claim_;  // the port's mutex (see claimPort), when there is one
  uint32_t baud_;
  DWORD lastInterval_ = MAXDWORD;
  DWORD lastTotal_ = MAXDWORD;
};

}  // namespace

std::unique_ptr<Transport> openSerialTransport(const std::string& path, uint32_t baud,
                                               const SerialContext& context) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    raiseSerialFailure(SerialFailure::NoSuchPort, context);
  }
  if (baud == 0 || baud > static_cast<uint32_t>(INT32_MAX)) {
    raiseSerialFailure(SerialFailure::RateNotSupported, context);
  }
  const std::wstring name = deviceName(path);
  if (name.size() <= 4) raiseSerialFailure(SerialFailure::NoSuchPort, context);  // "\\.\" alone
  UniqueHandle claim = claimPort(name, context);

  // Share mode 0: nobody else may open the port while we have it (Windows enforces that for
  // COM ports anyway). Synchronous handle: no FILE_FLAG_OVERLAPPED.
  UniqueHandle handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    raiseOpenFailure(::GetLastError(), context);
  }

  // A file, a pipe or a device without serial state (NUL, a printer) is not a port.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (::GetFileType(handle.get()) != FILE_TYPE_CHAR || !::GetCommState(handle.get(), &dcb)) {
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
  if (!::SetCommState(handle.get(), &dcb)) {
    const DWORD error = ::GetLastError();
    // Drivers refuse a rate they cannot make with "invalid parameter" (some with "not
    // supported"); the other settings are ones every port takes.
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED) {
      raiseSerialFailure(SerialFailure::RateNotSupported, context);
    }
    raiseSerialFailure(SerialFailure::OpenFailed, context, win32::errorText(error));
  }
  // Some drivers take any rate and quietly make another one; read it back.
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (::GetCommState(handle.get(), &applied) && applied.BaudRate != baud) {
    raiseSerialFailure(SerialFailure::RateNotSupported, context);
  }

  ::SetupComm(handle.get(), kQueueBytes, kQueueBytes);  // a request only; drivers may ignore it
  ::PurgeComm(handle.get(), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  DWORD errors = 0;
  ::ClearCommError(handle.get(), &errors, nullptr);
  return std::make_unique<Win32Transport>(std::move(handle), std::move(claim), baud);
}

}  // namespace vz
