/*
 * Finds running programs, asks them to close, waits for them or ends them, and shows the message
 * boxes and progress lines that go with it. listProcesses comes first: it fills handles_, where
 * the methods that take process ids look them up, so an id absent from the last listing is passed
 * over. The open handle keeps the system from giving the id to another process, so a later request
 * reaches the program that was listed. Win32Conversation shares no state with this and holds just
 * the owner window and the caption.
 */
#include "tools/setup_helper/processes_win32.h"

#include "lib/wintext/windows_api.h"
// windows_api.h first: psapi.h needs its types.
#include <psapi.h>

#include <algorithm>
#include <vector>

#include "lib/wintext/utf16.h"

namespace setup {
namespace {

// Room for the longest path a process's image can have (\\?\ form).
constexpr DWORD kPathUnits = 32768;

std::optional<std::string> imagePath(HANDLE process) {
  std::wstring path(kPathUnits, L'\0');
  // Goes in as the buffer's size and comes back as the length without the terminating null, to
  // which the string is cut.
  DWORD units = kPathUnits;
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &units)) return std::nullopt;
  path.resize(units);
  return wintext::utf8FromWide(path);
}

// A process handle is signalled once the process has ended, so a wait of zero milliseconds merely
// tests it. The handle needs the SYNCHRONIZE right; a failed wait counts as still running.
bool hasEnded(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

struct WindowSearch {
  DWORD pid;
  std::vector<HWND> found;
};

// Returning TRUE keeps EnumWindows going, as one process can own several windows. askToClose also
// calls this directly for message-only windows.
BOOL CALLBACK collectWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);  // NOLINT(performance-no-int-to-ptr)
  DWORD owner = 0;
  if (::GetWindowThreadProcessId(window, &owner) != 0 && owner == search->pid) {
    search->found.push_back(window);
  }
  return TRUE;
}

}  // namespace

std::vector<FoundProcess> Win32Processes::listProcesses() {
  // The handles of the last listing go first: a process that has ended meanwhile stays in the
  // system's list while anyone holds one.
  handles_.clear();
  std::vector<DWORD> pids(1024);
  for (;;) {
    DWORD bytes = 0;
    const auto room = static_cast<DWORD>(pids.size() * sizeof(DWORD));
    if (!::K32EnumProcesses(pids.data(), room, &bytes)) return {};
    // K32EnumProcesses does not say when the buffer is too small, so a full one counts as cut
    // short: 4096 bytes for 1024 ids leads to another try with 2048.
    if (bytes < room) {
      pids.resize(bytes / sizeof(DWORD));
      break;
    }
    pids.resize(pids.size() * 2);
  }
  const DWORD self = ::GetCurrentProcessId();
  std::vector<FoundProcess> found;
  for (const DWORD pid : pids) {
    // Id 0 is the system's idle process, and the helper must not be asked to close itself.
    if (pid == 0 || pid == self) continue;
    wintext::UniqueHandle process(::OpenProcess(
        PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    // A process we may not end is still found, so that the user learns it runs.
    if (process == nullptr) {
      process.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    }
    if (process == nullptr) continue;
    // A process that has ended can still be opened while someone holds a handle to it; it is left
    // out here.
    std::optional<std::string> path =
        hasEnded(process.get()) ? std::nullopt : imagePath(process.get());
    DWORD session = 0;
    // The id is this process's while the handle is held.
    if (!path || !::ProcessIdToSessionId(pid, &session)) continue;
    handles_[pid] = std::move(process);
    found.push_back({pid, std::move(*path), session});
  }
  return found;
}

std::uint32_t Win32Processes::ownSession() {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return session;
}

// Asks the kept handle, not the id anew. nullopt can mean that the process was not in the last
// listing, has ended, or has a path that cannot be read.
std::optional<std::string> Win32Processes::programNow(std::uint32_t pid) {
  const auto handle = handles_.find(pid);
  if (handle == handles_.end()) return std::nullopt;
  if (hasEnded(handle->second.get())) return std::nullopt;
  return imagePath(handle->second.get());
}

void Win32Processes::askToClose(std::uint32_t pid) {
  if (handles_.find(pid) == handles_.end()) return;
  WindowSearch search{pid, {}};
  ::EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&search));
  // Message-only windows are not top-level windows: EnumWindows does not list them.
  for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
       window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    collectWindow(window, reinterpret_cast<LPARAM>(&search));
  }
  // Posted, not sent, so a program that hangs cannot block the helper. This waits until both walks
  // are done, because FindWindowExW cannot go on from a window that has closed meanwhile.
  for (HWND window : search.found) ::PostMessageW(window, WM_CLOSE, 0, 0);
}

std::vector<std::uint32_t> Win32Processes::waitForEnd(const std::vector<std::uint32_t>& pids,
                                                      std::chrono::milliseconds limit) {
  // One deadline serves the whole list: with a limit of 5000 ms, a first process that takes 3000
  // leaves 2000 for the second. Once it has passed, a wait of 0 still tells the ended from the
  // running.
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  std::vector<std::uint32_t> left;
  for (const std::uint32_t pid : pids) {
    const auto handle = handles_.find(pid);
    if (handle == handles_.end()) continue;
    const ULONGLONG now = ::GetTickCount64();
    const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    if (::WaitForSingleObject(handle->second.get(), wait) != WAIT_OBJECT_0) {
      left.push_back(pid);
    }
  }
  return left;
}

void Win32Processes::end(std::uint32_t pid) {
  const auto handle = handles_.find(pid);
  // TerminateProcess returns before the process is gone, so waitForEnd has to confirm it. With a
  // handle opened without PROCESS_TERMINATE the call fails and the process runs on.
  if (handle != handles_.end()) ::TerminateProcess(handle->second.get(), 1);
}

// Makes paths comparable whatever their case: "c:\Apps\a.exe" becomes "C:\APPS\A.EXE". The
// invariant locale keeps the result the same in every user's language. If the mapping fails, the
// path comes back unchanged.
std::string Win32Processes::foldCase(std::string_view path) {
  const std::wstring wide = wintext::wideFromUtf8(path);
  if (wide.empty()) return {};
  std::wstring upper(wide.size(), L'\0');
  const int units = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                    static_cast<int>(wide.size()), upper.data(),
                                    static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (units <= 0) return std::string(path);
  upper.resize(static_cast<size_t>(units));
  return wintext::utf8FromWide(upper);
}

Win32Conversation::Win32Conversation(void* owner, std::string caption)
    : owner_(owner), caption_(std::move(caption)) {}

namespace {

// MessageBoxW returns 0 when the box cannot be shown; the two ask methods test for the consenting
// button, so that counts as a cancel.
int box(void* owner, const std::string& caption, const std::string& text, UINT style) {
  const std::wstring wideText = wintext::wideFromUtf8(text);
  const std::wstring wideCaption = wintext::wideFromUtf8(caption);
  return ::MessageBoxW(static_cast<HWND>(owner), wideText.c_str(), wideCaption.c_str(),
                       style | MB_SETFOREGROUND);
}

}  // namespace

bool Win32Conversation::askOkCancel(const std::string& text) {
  return box(owner_, caption_, text, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK;
}

bool Win32Conversation::askRetryCancel(const std::string& text) {
  return box(owner_, caption_, text, MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY;
}

void Win32Conversation::tell(const std::string& text) {
  box(owner_, caption_, text, MB_OK | MB_ICONSTOP);
}

void Win32Conversation::detail(const std::string& line) {
  // No byte-order mark: nsExec tells UTF-16 by itself, and shows a mark as a character.
  const std::wstring text = wintext::wideFromUtf8(line + "\r\n");
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  // WriteFile counts bytes, not characters: 10 units of UTF-16 are 20 bytes.
  DWORD written = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
              nullptr);
}

}  // namespace setup
