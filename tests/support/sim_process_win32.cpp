// The child process launcher on Windows: CreateProcess with stdout on a pipe and stderr in a
// temporary file that goes when it is closed.
#include "tests/support/sim_process_win32.h"

#include <fcntl.h>
#include <io.h>

#include <array>
#include <stdexcept>
#include <thread>

#include "lib/wintext/utf16.h"
#include "lib/wintext/windows_api.h"
#include "tests/support/sim_process.h"

namespace {

// A cross build runs under Wine, where the build tree's POSIX path is on drive Z:.
std::wstring windowsPath(const std::string& path) {
  // /a/b becomes Z:\a\b; a path without a leading slash only has its slashes turned.
  std::string windows = path;
  if (!windows.empty() && windows.front() == '/') windows = "Z:" + windows;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return wintext::wideFromUtf8(windows);
}

// One argument as CommandLineToArgvW and the C runtime read it back.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  // An empty argument must be quoted, or it would vanish from the line; backslashes alone need no
  // quotes.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows: before one they are doubled and one more
    // escapes the quote, so one backslash and a quote become three backslashes and a quote.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled to keep it from being
  // escaped: one at the end becomes two.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The C runtime keeps the handles of its descriptors as integers.
HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

namespace support::win32 {

StartedProcess startProcess(const std::string& binary, const std::vector<std::string>& args,
                            DWORD flags) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readOut = nullptr;
  HANDLE writeOut = nullptr;
  if (!::CreatePipe(&readOut, &writeOut, &inherit, 0)) throw std::runtime_error("pipe failed");
  StartedProcess started;
  started.out.reset(readOut);
  // Closes the parent's write end on return or throw; while it stayed open, the readers would
  // never see the pipe end.
  const wintext::UniqueHandle childOut(writeOut);
  ::SetHandleInformation(readOut, HANDLE_FLAG_INHERIT, 0);
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t errName[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH, folder);
  ::GetTempFileNameW(folder, L"tke", 0, errName);
  // Opens the name just made; the file is deleted when its last handle closes, the child's
  // inherited one included.
  HANDLE err = ::CreateFileW(
      errName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (err == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot make a file for the stderr of " + binary);
  }
  started.err.reset(err);

  std::wstring line;
  appendQuoted(line, windowsPath(binary));
  for (const std::string& arg : args) appendQuoted(line, wintext::wideFromUtf8(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles below are ignored; they also need the TRUE passed to
  // CreateProcessW for inheritance.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeOut;
  startup.hStdError = started.err.get();
  PROCESS_INFORMATION info{};
  // With no application name given, the program is taken from the first token of the line; the
  // buffer must be writable because CreateProcessW may change it.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &info)) {
    throw std::runtime_error("cannot start " + binary);
  }
  started.process.reset(info.hProcess);
  started.thread.reset(info.hThread);
  started.pid = info.dwProcessId;
  return started;
}

}  // namespace support::win32

namespace support {

void ChildProcess::launch(const std::vector<std::string>& args) {
  win32::StartedProcess started = win32::startProcess(binary_, args, CREATE_NO_WINDOW);
  // The descriptor takes over the handle, so release() keeps it from being closed twice; _close
  // later closes both.
  outFd_ =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(started.out.release()), _O_RDONLY | _O_BINARY);
  errFd_ =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(started.err.release()), _O_RDWR | _O_BINARY);
  process_ = started.process.release();
  pid_ = static_cast<pid_t>(started.pid);
}

// Hands out lines from pending_ and refills it from the pipe, peeking first since ReadFile on an
// empty pipe would block past the deadline. With "a\r\nb" pending it returns "a" and keeps "b".
std::optional<std::string> ChildProcess::nextLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (outFd_ < 0) return std::nullopt;
    const HANDLE out = handleOf(outFd_);
    DWORD available = 0;
    // Also fails once the pipe is empty and its write ends are closed, which is how the end of
    // output shows.
    if (!::PeekNamedPipe(out, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(kWaitStep);
      continue;
    }
    std::array<char, 512> chunk{};
    DWORD n = 0;
    if (!::ReadFile(out, chunk.data(), std::min<DWORD>(available, chunk.size()), &n, nullptr) ||
        n == 0) {
      return std::nullopt;
    }
    pending_.append(chunk.data(), n);
  }
}

// INFINITE as a count reaches waitFor()'s upper bound, so the wait has no limit.
int ChildProcess::wait() { return waitFor(std::chrono::milliseconds(INFINITE)).value_or(-1); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  if (process_ == nullptr) return -1;
  const DWORD wait = timeout.count() >= INFINITE ? INFINITE : static_cast<DWORD>(timeout.count());
  // On a timeout process_ stays open, so a later wait can still collect the exit code.
  if (::WaitForSingleObject(process_, wait) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  const bool known = ::GetExitCodeProcess(process_, &code) != 0;
  ::CloseHandle(process_);
  process_ = nullptr;
  pid_ = -1;
  return known ? static_cast<int>(code) : -1;
}

bool ChildProcess::running() const { return process_ != nullptr; }

// No signals: the program ends at once either way (its exit code 0 for a stop, 1 for a kill).
void ChildProcess::end(bool hard) { ::TerminateProcess(process_, hard ? 1 : 0); }

// process_ is kept, so a wait() afterwards still collects the exit code.
void ChildProcess::signal(int) {
  if (process_ != nullptr) ::TerminateProcess(process_, 0);
}

std::string ChildProcess::stdoutRest() {
  // What nextLine() read ahead comes before anything still in the pipe.
  std::string text = std::move(pending_);
  pending_.clear();
  std::array<char, 512> chunk{};
  DWORD n = 0;
  while (outFd_ >= 0 && ::ReadFile(handleOf(outFd_), chunk.data(), chunk.size(), &n, nullptr) &&
         n > 0) {
    text.append(chunk.data(), n);
  }
  return text;
}

std::string ChildProcess::stderrText() const {
  std::string text;
  if (errFd_ < 0) return text;
  const HANDLE err = handleOf(errFd_);
  std::array<char, 512> chunk{};
  OVERLAPPED at{};
  DWORD n = 0;
  while (::ReadFile(err, chunk.data(), chunk.size(), &n, &at) && n > 0) {
    text.append(chunk.data(), n);
    // Each read starts at this offset, so 600 bytes come as 512 and then 88, and a new call begins
    // again at 0.
    at.Offset += n;
  }
  return text;
}

void ChildProcess::closeFile(int& fd) {
  if (fd >= 0) ::_close(fd);
  // stop() and closeOutput() may both close outFd_; the -1 makes the second call do nothing.
  fd = -1;
}

}  // namespace support
