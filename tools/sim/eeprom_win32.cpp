// The simulated EEPROM file on Windows: read at start, replaced atomically at every save (the
// text format is eeprom_format.cpp's). The replacement is a new file next to the old one,
// written through to the disk, then moved over it with MoveFileEx(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH), so that a crash leaves the old or the new contents.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/wintext/text.h"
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

struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string systemError(DWORD code) { return "error " + std::to_string(code); }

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

// The file a save replaces: where `path` leads when it is a symbolic link (so the user's link
// stays a link), else `path` itself. A file that does not exist yet is its own target.
std::string finalTarget(const std::string& path) {
  const UniqueHandle file(::CreateFileW(wintext::wideFromUtf8(path).c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return path;
  const DWORD attributes = ::GetFileAttributesW(wintext::wideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  std::wstring target(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(file.get(), target.data(),
                                        static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
  if (n >= target.size()) {
    target.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(file.get(), target.data(), static_cast<DWORD>(target.size()),
                                    FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= target.size()) return path;
  target.resize(n);
  return wintext::utf8FromWide(target);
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
        ::CreateFileW(wintext::wideFromUtf8(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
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

std::optional<Settings> loadSettings(const std::string& path) {
  const UniqueHandle file(::CreateFileW(wintext::wideFromUtf8(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    throw EepromError("cannot read eeprom file " + path + ": " + systemError(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw EepromError("eeprom file " + path + " is not a regular file");
  }
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxFileSize) {
    throw EepromError("eeprom file " + path + " is damaged: too large");
  }
  std::string text(kMaxFileSize + 1, '\0');
  DWORD n = 0;
  if (!::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) {
    throw EepromError("cannot read eeprom file " + path + ": " + systemError(::GetLastError()));
  }
  if (n > kMaxFileSize) throw EepromError("eeprom file " + path + " is damaged: too large");
  text.resize(n);
  std::string fault;
  auto settings = parseSettings(text, fault);
  if (!settings) throw EepromError("eeprom file " + path + " is damaged: " + fault);
  return settings;
}

bool storeSettings(const std::string& path, const Settings& settings, std::string& error) {
  const std::string target = finalTarget(path);
  const DWORD attributes = ::GetFileAttributesW(wintext::wideFromUtf8(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "eeprom file " + path + " is not a regular file";
    return false;
  }
  std::string tempName;
  DWORD code = 0;
  UniqueHandle temp = createTemp(target, tempName, code);
  if (!temp) {
    error = "cannot create a temporary file next to " + target + ": " + systemError(code);
    return false;
  }
  const std::string text = renderSettings(settings);
  DWORD written = 0;
  const bool ok =
      ::WriteFile(temp.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size() && ::FlushFileBuffers(temp.get());
  code = ::GetLastError();
  temp.reset();
  if (!ok) {
    error = "cannot write " + tempName + ": " + systemError(code);
    ::DeleteFileW(wintext::wideFromUtf8(tempName).c_str());
    return false;
  }
  if (!::MoveFileExW(wintext::wideFromUtf8(tempName).c_str(), wintext::wideFromUtf8(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot replace " + target + ": " + systemError(::GetLastError());
    ::DeleteFileW(wintext::wideFromUtf8(tempName).c_str());
    return false;
  }
  return true;
}

void removeStaleTempFiles(const std::string& path) {
  const std::string target = finalTarget(path);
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
