// Where simulators publish their ports on Windows: %LOCALAPPDATA%\tk4d9p\simulators, a folder
// in the user's own profile. A simulator serves a named pipe, and since pipes cannot be listed
// everywhere (Wine fails FindFirstFile on \\.\pipe\*), it publishes an entry named after the
// pipe in this folder; discovery checks every entry against the pipe's live server.
#include "lib/wintext/windows_api.h"
// windows_api.h first: shlobj.h needs its types.
#include <shlobj.h>

#include <string>
#include <utility>

#include "lib/simports/sim_ports.h"
#include "lib/simports/user_sid_win32.h"
#include "lib/wintext/utf16.h"

namespace simports {
namespace {

// FOLDERID_LocalAppData (knownfolders.h), spelt out so that no translation unit has to
// instantiate the GUIDs of initguid.h.
constexpr GUID kLocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// A folder that only the user (and the system) may use: a protected DACL, nothing inherited.
bool createPrivateFolder(const std::wstring& path) {
  UserOnlySecurity security(currentUserSid(), L"FA", L"OICI");
  if (security.get() == nullptr) return false;
  return ::CreateDirectoryW(path.c_str(), security.get()) != 0 ||
         ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// A real folder (no junction or link planted in its place) that the user owns.
bool isUsersFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  const std::wstring owner = ownerSid(path);
  return !owner.empty() && owner == currentUserSid();
}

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
