// Where simulators publish their ports on Windows: %LOCALAPPDATA%\tk4d9p\simulators, a folder
// in the user's own profile. A simulator serves a named pipe, and since pipes cannot be listed
// everywhere (Wine fails FindFirstFile on \\.\pipe\*), it publishes an entry named after the
// pipe in this folder; discovery checks every entry against the pipe's live server.
#include "lib/wintext/windows_api.h"
// windows_api.h first: the others need its types.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/simports/sim_ports.h"
#include "lib/simports/user_sid_win32.h"
#include "lib/wintext/handle.h"
#include "lib/wintext/utf16.h"

namespace simports {
namespace {

// FOLDERID_LocalAppData (knownfolders.h), spelt out so that no translation unit has to
// instantiate the GUIDs of initguid.h.
constexpr GUID kLocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// A folder that only the user (and the system) may use: a protected DACL, nothing inherited.
bool createPrivateFolder(const std::wstring& path) {
  const std::wstring sid = currentUserSid();
  if (sid.empty()) return false;
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return false;
  }
  const wintext::UniqueLocal<void> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  return ::CreateDirectoryW(path.c_str(), &attributes) != 0 ||
         ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// A real folder (no junction or link planted in its place) that the user owns.
bool isUsersFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const wintext::UniqueLocal<void> owned(descriptor);
  wchar_t* text = nullptr;
  if (owner == nullptr || !::ConvertSidToStringSidW(owner, &text)) return false;
  const wintext::UniqueLocal<wchar_t> ownedText(text);
  return text == currentUserSid();
}

// The user whose token the process behind `process` holds, as a SID string; empty if that
// token cannot be read (a process of another user that we may not look into).
std::wstring userSidOf(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const wintext::UniqueHandle token(raw);
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  BOOL ok = ::GetTokenInformation(token.get(), TokenUser, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &size);
  if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    ok = ::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size);
  }
  if (!ok) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  const wintext::UniqueLocal<wchar_t> owned(text);
  return text;
}

}  // namespace

std::wstring currentUserSid() {
  // A process keeps its user for as long as it runs: its token is read once.
  static const std::wstring sid = userSidOf(::GetCurrentProcess());
  return sid;
}

bool runsAsThisUser(uint32_t pid) {
  const wintext::UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return false;
  const std::wstring theirs = userSidOf(process.get());
  return !theirs.empty() && theirs == currentUserSid();
}

namespace {

// %LOCALAPPDATA%\tk4d9p and its simulators folder; nullopt when the system names no such folder.
std::optional<std::pair<std::wstring, std::wstring>> folders() {
  wchar_t* raw = nullptr;
  if (FAILED(::SHGetKnownFolderPath(kLocalAppData, KF_FLAG_DEFAULT, nullptr, &raw))) {
    ::CoTaskMemFree(raw);
    return std::nullopt;
  }
  std::wstring base(raw);
  ::CoTaskMemFree(raw);
  std::wstring product = base + L"\\tk4d9p";
  std::wstring folder = product + L"\\simulators";
  return std::make_pair(std::move(product), std::move(folder));
}

}  // namespace

std::optional<std::string> simulatorPortDirectory(bool create) {
  const auto chosen = folders();
  if (!chosen) return std::nullopt;
  const auto& [product, folder] = *chosen;
  if (create && !(createPrivateFolder(product) && createPrivateFolder(folder))) {
    return std::nullopt;
  }
  if (!isUsersFolder(folder)) return std::nullopt;
  return wintext::utf8FromWide(folder);
}

std::string simulatorPortDirectoryPath() {
  const auto chosen = folders();
  return chosen ? wintext::utf8FromWide(chosen->second) : std::string();
}

}  // namespace simports
