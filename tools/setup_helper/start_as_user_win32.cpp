/*
 * Launches a program without the installer's elevation. startAsDesktopUser first asks for a copy
 * of the desktop shell's token, and where that cannot be had it derives a reduced token from this
 * process's own. The source of the token then decides which process-creation call is used.
 * Failures travel as text: each helper returns a null handle and puts its reason in `why`.
 */
#include "tools/setup_helper/start_as_user_win32.h"

#include "lib/wintext/windows_api.h"
// windows_api.h first: the security headers need its types.
#include <sddl.h>
#include <winsafer.h>

#include "lib/wintext/handle.h"
#include "lib/wintext/utf16.h"

namespace setup {
namespace {

// The number is the calling thread's last error at the moment of this call; the caller passes only
// the name of the step.
std::string failed(const char* what) {
  return std::string(what) + " failed: error " + std::to_string(::GetLastError());
}

// The desktop shell's token, copied as a primary token; nothing when no shell runs.
wintext::UniqueHandle shellToken(std::string& why) {
  const HWND shell = ::GetShellWindow();
  if (shell == nullptr) {
    why = "no desktop shell runs";
    return nullptr;
  }
  DWORD pid = 0;
  // The return value is a thread id, zero on failure; the process id arrives through `pid`.
  if (::GetWindowThreadProcessId(shell, &pid) == 0 || pid == 0) {
    why = failed("the shell's process");
    return nullptr;
  }
  const wintext::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (process == nullptr) {
    why = failed("opening the shell's process");
    return nullptr;
  }
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_DUPLICATE, &raw)) {
    why = failed("opening the shell's token");
    return nullptr;
  }
  // Ownership moves into `token` here because `raw` is reused below to receive the copy.
  const wintext::UniqueHandle token(raw);
  // The source handle needs only TOKEN_DUPLICATE. The copy asks for the wider rights that starting
  // a process with it takes, and must be a primary token, not an impersonation one.
  if (!::DuplicateTokenEx(token.get(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                              TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                          nullptr, SecurityImpersonation, TokenPrimary, &raw)) {
    why = failed("copying the shell's token");
    return nullptr;
  }
  return wintext::UniqueHandle(raw);
}

// This process's own token as a normal user's: the Administrators group only ever denies, the
// administrator's privileges are gone, and the integrity level is medium, as a program the
// user starts unelevated has.
wintext::UniqueHandle normalUserToken(std::string& why) {
  SAFER_LEVEL_HANDLE level = nullptr;
  if (!::SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_NORMALUSER, SAFER_LEVEL_OPEN, &level,
                          nullptr)) {
    why = failed("the normal user's level");
    return nullptr;
  }
  HANDLE raw = nullptr;
  // With no input token given, the restriction is computed from the caller's own token.
  const BOOL computed = ::SaferComputeTokenFromLevel(level, nullptr, &raw, 0, nullptr);
  ::SaferCloseLevel(level);
  if (!computed) {
    why = failed("the normal user's token");
    return nullptr;
  }
  wintext::UniqueHandle token(raw);
  PSID medium = nullptr;
  // S-1-16-8192 is the medium mandatory level. The Safer level does not lower integrity by itself,
  // so the label is set as a separate step.
  if (!::ConvertStringSidToSidW(L"S-1-16-8192", &medium)) {
    why = failed("the medium integrity level");
    return nullptr;
  }
  // The conversion allocates the SID. This owner keeps it alive until the function returns, so
  // `label` can point to it during SetTokenInformation.
  const wintext::UniqueLocal<void> ownedSid(medium);
  TOKEN_MANDATORY_LABEL label{};
  label.Label.Attributes = SE_GROUP_INTEGRITY;
  label.Label.Sid = medium;
  if (!::SetTokenInformation(token.get(), TokenIntegrityLevel, &label,
                             sizeof label + ::GetLengthSid(medium))) {
    why = failed("lowering the integrity level");
    return nullptr;
  }
  return token;
}

}  // namespace

// The reduced token replaces only a shell token that could not be obtained. If the launch itself
// fails with the shell's token, that error is returned and no second launch is tried.
std::string startAsDesktopUser(const std::string& program) {
  std::string why;
  wintext::UniqueHandle token = shellToken(why);
  const bool fromShell = token != nullptr;
  if (!fromShell) {
    std::string whyNot;
    token = normalUserToken(whyNot);
    if (token == nullptr) return why + "; " + whyNot;
  }
  const std::wstring path = wintext::wideFromUtf8(program);
  const size_t slash = path.rfind(L'\\');
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  // The quotes keep a path with spaces together as the first argument. The string is not const
  // because CreateProcess functions may write to the command line buffer.
  std::wstring commandLine = L"\"" + path + L"\"";
  // A null directory lets the child start in this process's current directory, which happens when
  // `program` has no backslash.
  const wchar_t* directory = folder.empty() ? nullptr : folder.c_str();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The shell's token is another logon's: only CreateProcessWithTokenW may use it. Our own
  // token, made smaller, goes to CreateProcessAsUserW.
  const BOOL ok =
      fromShell ? ::CreateProcessWithTokenW(token.get(), 0, path.c_str(), commandLine.data(), 0,
                                            nullptr, directory, &startup, &started)
                : ::CreateProcessAsUserW(token.get(), path.c_str(), commandLine.data(), nullptr,
                                         nullptr, FALSE, 0, nullptr, directory, &startup, &started);
  if (!ok) return failed("starting the program");
  // Closing both handles does not end the child; nothing here waits for it.
  const wintext::UniqueHandle thread(started.hThread);
  const wintext::UniqueHandle child(started.hProcess);
  return {};
}

}  // namespace setup
