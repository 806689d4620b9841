// The simulated EEPROM file on Windows: read at start, replaced atomically at every save (the
// text format is eeprom_format.cpp's). The replacement is a new file next to the old one,
// written through to the disk, then renamed over it (a rename within a folder, which NTFS
// logs), so that a crash leaves the old or the new contents. Where a save may write is
// eeprom_win32.h's walk.
#include "tools/sim/eeprom_win32.h"

#include "lib/wintext/windows_api.h"
// windows_api.h first: the others need its types.
#include <sddl.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cwctype>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/simports/user_sid_win32.h"
#include "lib/wintext/handle.h"
#include "lib/wintext/utf16.h"
#include "tools/sim/eeprom.h"

namespace sim {
namespace {

// A valid file is about 100 bytes; anything much larger is not ours.
constexpr DWORD kMaxFileSize = 4096;
// Temporary files are "<name>.tmp-<pid>-<6 random characters>" next to the file they
// replace, as on POSIX: the pid tells a later simulator whether the save that made it may
// still run, the random part makes the name unguessable.
constexpr const char* kTempInfix = ".tmp-";
constexpr size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 100;

using wintext::UniqueHandle;

// A GetLastError value as the messages show it.
std::string errorCodeText(DWORD code) { return "error " + std::to_string(code); }

// Both separators count, as they do for Windows.
size_t lastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// "C:\\x" is in "C:\\", the root of its drive (not "C:", the drive's current folder).
std::string directoryOf(const std::string& path) {
  const size_t at = lastSeparator(path);
  if (at == std::string::npos) return ".";
  const bool driveRoot = at == 2 && path[1] == ':';
  return path.substr(0, driveRoot || at == 0 ? at + 1 : at);
}

std::string baseNameOf(const std::string& path) {
  const size_t at = lastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

// A new temporary file for `target`, made with CREATE_NEW (never an existing file or link).
UniqueHandle createTemp(const std::string& target, std::string& name, DWORD& error) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  const std::string prefix = target + kTempInfix + std::to_string(::GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    name = prefix;
    for (size_t i = 0; i < kTempRandomChars; ++i) name += kAlphabet[pick(random)];
    HANDLE file =
        ::CreateFileW(wintext::wideFromUtf8(name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file != INVALID_HANDLE_VALUE) return UniqueHandle(file);
    error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return UniqueHandle(nullptr);
  }
  error = ERROR_FILE_EXISTS;
  return UniqueHandle(nullptr);
}

// The pid in one of our temporary file names for `base`, or 0.
DWORD tempFilePid(const std::string& name, const std::string& base) {
  const std::string prefix = base + kTempInfix;
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* const first = name.data() + prefix.size();
  const char* const last = name.data() + name.size();
  DWORD pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc{} || end == first || pid == 0) return 0;
  if (end == last || (*end == '-' && static_cast<size_t>(last - end - 1) == kTempRandomChars)) {
    return pid;
  }
  return 0;
}

bool processRuns(DWORD pid) {
  const UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // refused: it exists
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace
}  // namespace sim

namespace sim::win32 {
namespace {

// Links followed before the path counts as a loop (Windows' own limit is 63).
constexpr int kMaxLinkHops = 40;
// The well-known owners whose links every process may follow.
constexpr const wchar_t* kSystemSid = L"S-1-5-18";
constexpr const wchar_t* kAdministratorsSid = L"S-1-5-32-544";

bool sameText(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return ::towupper(x) == ::towupper(y); });
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// GetFullPathNameW: the absolute form, "." and ".." taken out as Windows takes them out.
std::wstring fullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
  return path;
}

// The length of `path`'s root: "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\",
// "\\?\Volume{...}\"; 0 when it has none of these forms.
size_t rootLength(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && isSeparator(path[2])) return 3;
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1])) return 0;
  size_t at = 2;
  size_t names = 2;  // the server and the share
  if ((path[2] == L'?' || path[2] == L'.') && path.size() > 3 && isSeparator(path[3])) {
    at = 4;
    if (path.size() >= 7 && path[5] == L':' && isSeparator(path[6])) return 7;
    names = sameText(path.substr(4, 4), L"UNC\\") ? 3 : 1;
  }
  for (; names > 0; --names) {
    const size_t end = path.find_first_of(L"\\/", at);
    if (end == std::wstring::npos || end == at) return 0;
    at = end + 1;
  }
  return at;
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  return !folder.empty() && isSeparator(folder.back()) ? folder + name : folder + L"\\" + name;
}

// A link's stored target as a path: "\??\C:\x" is "C:\x", another "\??\" name (a volume, a
// share) its "\\?\" form; a relative target starts in the link's folder.
std::wstring linkTargetPath(const PathEntry& link, const std::wstring& folder) {
  const std::wstring& target = link.target;
  if (link.relative) return joined(folder, target);
  if (target.rfind(L"\\??\\", 0) == 0) {
    std::wstring rest = target.substr(4);
    if (rest.size() >= 2 && rest[1] == L':') return rest;
    if (sameText(rest.substr(0, 4), L"UNC\\")) return L"\\\\" + rest.substr(4);
    return L"\\\\?\\" + rest;
  }
  return target;
}

const char* linkKind(uint32_t tag) {
  switch (tag) {
    case IO_REPARSE_TAG_MOUNT_POINT:
      return "junction";
    case IO_REPARSE_TAG_SYMLINK:
      return "symbolic link";
    default:
      return "reparse point";
  }
}

// The walk's work list: the names still to go, first in front.
void pushNames(std::deque<std::wstring>& names, const std::wstring& path, size_t from) {
  std::deque<std::wstring> more;
  size_t start = from;
  while (start <= path.size()) {
    const size_t end = std::min(path.find_first_of(L"\\/", start), path.size());
    if (end > start) more.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  names.insert(names.begin(), more.begin(), more.end());
}

std::string shown(const std::wstring& path) { return wintext::utf8FromWide(path); }

// The system's side of a link: its target from FSCTL_GET_REPARSE_POINT, laid out as the
// documented REPARSE_DATA_BUFFER (tag, length, reserved; then the names' offsets and lengths
// in bytes from the path buffer, a symbolic link's flags first).
void readLinkTarget(HANDLE file, PathEntry& entry) {
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!::DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &size, nullptr)) {
    return;
  }
  constexpr size_t kHeader = 8;
  const bool symlink = entry.tag == IO_REPARSE_TAG_SYMLINK;
  const size_t names = kHeader + (symlink ? 12 : 8);
  if (size < names) return;
  uint16_t offset = 0;
  uint16_t length = 0;
  std::memcpy(&offset, data.data() + kHeader, sizeof offset);
  std::memcpy(&length, data.data() + kHeader + 2, sizeof length);
  if (symlink) {
    uint32_t flags = 0;
    std::memcpy(&flags, data.data() + kHeader + 8, sizeof flags);
    entry.relative = (flags & SYMLINK_FLAG_RELATIVE) != 0;
  }
  if (size_t{offset} + length > size - names || length % 2 != 0) return;
  entry.target.resize(length / 2);
  std::memcpy(entry.target.data(), data.data() + names + offset, length);
}

class SystemFileApi final : public FileApi {
 public:
  bool look(const std::wstring& path, PathEntry& entry, DWORD& error) override {
    entry = PathEntry{};
    // Without delete sharing: while we hold it, the name cannot be renamed, removed or
    // replaced. Without the owner's right to read it, the attributes alone still tell.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (const DWORD access :
         {DWORD{FILE_READ_ATTRIBUTES | READ_CONTROL}, DWORD{FILE_READ_ATTRIBUTES}}) {
      file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
      if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
      error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        entry.kind = PathEntry::Kind::Missing;
        return true;
      }
      return false;
    }
    entry.hold = std::shared_ptr<void>(file, [](HANDLE h) { ::CloseHandle(h); });
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) {
      error = ::GetLastError();
      return false;
    }
    entry.folder = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool reparse = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!reparse || !IsReparseTagNameSurrogate(info.ReparseTag)) {
      entry.kind = PathEntry::Kind::Plain;
      return true;
    }
    entry.kind = PathEntry::Kind::Link;
    entry.tag = info.ReparseTag;
    entry.owner = simports::ownerSid(file, simports::ObjectKind::File);
    readLinkTarget(file, entry);
    return true;
  }

  std::wstring userSid() override { return simports::currentUserSid(); }

  std::wstring accountName(const std::wstring& sid) override {
    PSID binary = nullptr;
    if (!::ConvertStringSidToSidW(sid.c_str(), &binary)) return sid;
    const wintext::UniqueLocal<void> owned(binary);
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (!::LookupAccountSidW(nullptr, binary, name, &nameSize, domain, &domainSize, &use)) {
      return sid;
    }
    const std::wstring account = name;
    return domainSize > 0 && domain[0] != L'\0' ? std::wstring(domain) + L"\\" + account : account;
  }
};

}  // namespace

FileApi& systemApi() {
  static SystemFileApi api;
  return api;
}

bool trustedOwner(const std::wstring& owner, const std::wstring& user) {
  if (owner.empty()) return false;
  return sameText(owner, user) || sameText(owner, kSystemSid) ||
         sameText(owner, kAdministratorsSid);
}

std::optional<SaveTarget> resolveSaveTarget(const std::string& path, FileApi& api,
                                            std::string& error) {
  const std::wstring wide = wintext::wideFromUtf8(path);
  const auto notAFile = [&] {
    error = "eeprom file " + path + " is not a regular file";
    return std::nullopt;
  };
  if (wide.empty() || isSeparator(wide.back())) return notAFile();
  std::wstring folder;  // where the walk is: a root or a folder it has looked at
  std::shared_ptr<void> folderHold;
  std::deque<std::wstring> names;
  // Starts the walk afresh at the root of `text`; false with `error` set if that fails.
  const auto startAt = [&](const std::wstring& text) {
    const std::wstring full = fullPath(text);
    const size_t root = rootLength(full);
    if (root == 0 || root == full.size()) {
      error = "eeprom file " + path + " is not a regular file";
      return false;
    }
    folder = full.substr(0, root);
    names.clear();
    pushNames(names, full, root);
    PathEntry entry;
    DWORD code = 0;
    if (!api.look(folder, entry, code) || entry.kind != PathEntry::Kind::Plain) {
      error = "eeprom file " + path + ": cannot open " + shown(folder) + ": " +
              (code != 0 ? errorCodeText(code) : "no such folder");
      return false;
    }
    folderHold = entry.hold;
    return true;
  };
  if (!startAt(wide)) return std::nullopt;
  const std::wstring user = api.userSid();
  int hops = 0;
  while (true) {
    const std::wstring name = names.front();
    names.pop_front();
    const std::wstring here = joined(folder, name);
    PathEntry entry;
    DWORD code = 0;
    if (!api.look(here, entry, code)) {
      error = "eeprom file " + path + ": cannot open " + shown(here) + ": " + errorCodeText(code);
      return std::nullopt;
    }
    if (entry.kind == PathEntry::Kind::Missing) {
      if (names.empty()) return SaveTarget{here, name, folderHold};
      error = "eeprom file " + path + ": the folder " + shown(here) + " does not exist";
      return std::nullopt;
    }
    if (entry.kind == PathEntry::Kind::Link) {
      if (!trustedOwner(entry.owner, user)) {
        const std::string owner =
            entry.owner.empty() ? "an owner it does not show" : shown(api.accountName(entry.owner));
        error = "eeprom file " + path + ": will not follow the " + linkKind(entry.tag) + " " +
                shown(here) + " (owned by " + owner +
                ", not by this user, SYSTEM or the Administrators)";
        return std::nullopt;
      }
      if (++hops > kMaxLinkHops) {
        error = "eeprom file " + path + ": too many links on the way";
        return std::nullopt;
      }
      if (!entry.target.empty()) {
        std::wstring rest = linkTargetPath(entry, folder);
        for (const std::wstring& next : names) rest = joined(rest, next);
        if (!startAt(rest)) return std::nullopt;
        continue;
      }
      // A link whose target the system does not show (another kind of name surrogate): the
      // system follows it, as its trusted owner meant.
    }
    if (names.empty()) {
      if (entry.folder) return notAFile();
      return SaveTarget{here, name, folderHold};
    }
    if (!entry.folder) {
      error = "eeprom file " + path + ": " + shown(here) + " is not a folder";
      return std::nullopt;
    }
    folder = here;
    folderHold = entry.hold;
  }
}

namespace {

// GetFinalPathNameByHandleW: where the opened file or folder really is; empty if unknown.
std::wstring finalPathOf(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
  return {};
}

// Removes the opened temporary file through its handle (never by name: the name might lead
// elsewhere by now).
void discard(HANDLE temp) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  ::SetFileInformationByHandle(temp, FileDispositionInfo, &gone, sizeof gone);
}

// Renames the opened `temp` to `name` in the opened `folder`, replacing what is there. The
// name is taken relative to the folder's handle (NtSetInformationFile, FileRenameInformation
// with a root directory: kernel32's SetFileInformationByHandle makes the name absolute under
// Wine), so that no link is followed on the way.
bool renameInto(HANDLE temp, HANDLE folder, const std::wstring& name) {
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) +
                                    name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
  IO_STATUS_BLOCK status{};
  const NTSTATUS result =
      ::NtSetInformationFile(temp, &status, rename, static_cast<ULONG>(buffer.size()),
                             static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation));
  if (result < 0) {
    ::SetLastError(::RtlNtStatusToDosError(result));
    return false;
  }
  return true;
}

}  // namespace

std::optional<Settings> loadSettings(const std::string& path, FileApi& api) {
  std::string refused;
  const std::optional<SaveTarget> where = resolveSaveTarget(path, api, refused);
  if (!where) throw EepromError(refused);
  // A link that appeared at the name since the walk is opened as itself, not followed.
  const UniqueHandle file(::CreateFileW(
      where->file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    throw EepromError("cannot read eeprom file " + path + ": " + errorCodeText(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    throw EepromError("eeprom file " + path + " is not a regular file");
  }
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxFileSize) {
    throw EepromError("eeprom file " + path + " is damaged: too large");
  }
  std::string text(kMaxFileSize + 1, '\0');
  DWORD n = 0;
  if (!::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) {
    throw EepromError("cannot read eeprom file " + path + ": " + errorCodeText(::GetLastError()));
  }
  if (n > kMaxFileSize) throw EepromError("eeprom file " + path + " is damaged: too large");
  text.resize(n);
  std::string fault;
  auto settings = parseSettings(text, fault);
  if (!settings) throw EepromError("eeprom file " + path + " is damaged: " + fault);
  return settings;
}

bool storeSettings(const std::string& path, const Settings& settings, std::string& error,
                   FileApi& api) {
  const std::optional<SaveTarget> where = resolveSaveTarget(path, api, error);
  if (!where) return false;
  const std::string target = shown(where->file);
  const std::wstring folder = where->folder ? finalPathOf(where->folder.get()) : std::wstring();
  if (folder.empty()) {
    error = "cannot open the folder of " + target + ": " + errorCodeText(::GetLastError());
    return false;
  }
  std::string tempName;
  DWORD code = 0;
  UniqueHandle temp = createTemp(target, tempName, code);
  if (!temp) {
    error = "cannot create a temporary file next to " + target + ": " + errorCodeText(code);
    return false;
  }
  // The name was followed by the system once more: it must have led into the folder walked.
  const std::wstring made = finalPathOf(temp.get());
  const std::wstring expected = joined(folder, wintext::wideFromUtf8(baseNameOf(tempName)));
  if (!sameText(made, expected)) {
    discard(temp.get());
    error = "eeprom file " + path + ": the folder " + shown(folder) + " changed during the save";
    return false;
  }
  const std::string text = renderSettings(settings);
  DWORD written = 0;
  const bool ok =
      ::WriteFile(temp.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size() && ::FlushFileBuffers(temp.get());
  code = ::GetLastError();
  if (!ok) {
    discard(temp.get());
    error = "cannot write " + tempName + ": " + errorCodeText(code);
    return false;
  }
  if (!renameInto(temp.get(), where->folder.get(), where->name)) {
    code = ::GetLastError();
    discard(temp.get());
    error = "cannot replace " + target + ": " + errorCodeText(code);
    return false;
  }
  return true;
}

}  // namespace sim::win32

namespace sim {

std::optional<Settings> loadSettings(const std::string& path) {
  return win32::loadSettings(path, win32::systemApi());
}

bool storeSettings(const std::string& path, const Settings& settings, std::string& error) {
  return win32::storeSettings(path, settings, error, win32::systemApi());
}

void removeStaleTempFiles(const std::string& path) {
  std::string refused;
  const std::optional<win32::SaveTarget> where =
      win32::resolveSaveTarget(path, win32::systemApi(), refused);
  if (!where) return;  // the save says why
  const std::string target = wintext::utf8FromWide(where->file);
  const std::string directory = directoryOf(target);
  const std::string base = baseNameOf(target);
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileW(
      wintext::wideFromUtf8(directory + "\\" + base + kTempInfix + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> stale;
  do {
    // Only plain files: never a folder or a link planted under such a name.
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    const std::string name = wintext::utf8FromWide(entry.cFileName);
    const DWORD pid = tempFilePid(name, base);
    if (pid == 0 || pid == ::GetCurrentProcessId() || processRuns(pid)) continue;
    stale.push_back(directory + "\\" + name);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  for (const std::string& name : stale) ::DeleteFileW(wintext::wideFromUtf8(name).c_str());
}

Settings openEeprom(const std::string& path) {
  const std::string directory = directoryOf(path);
  const DWORD attributes = ::GetFileAttributesW(wintext::wideFromUtf8(directory).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw EepromError("eeprom file " + path + ": directory " + directory + " does not exist");
  }
  removeStaleTempFiles(path);
  return loadSettings(path).value_or(Settings{});
}

}  // namespace sim
