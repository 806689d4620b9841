// The simulated EEPROM file. Text, so a developer can read it:
//
//   tk4d9p module eeprom 1
//   input-mode 0
//   output-mode 0
//   invert-mask 0
//   ch1-max 100
//   ch2-max 100
//   crc 3f2a
//
// crc is CRC-16/CCITT-FALSE over every byte before the "crc" line, in lowercase hex.
#include "tools/sim/eeprom.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "device/model_profile.h"

namespace sim {
namespace {

constexpr const char* kMagic = "tk4d9p module eeprom";
constexpr int kFormatVersion = 1;
// A valid file is about 100 bytes; anything much larger is not ours.
constexpr size_t kMaxFileSize = 4096;

struct Field {
  const char* key;
  int low;
  int high;
};
constexpr Field kFields[] = {{"input-mode", InputMode::kFirst, InputMode::kLast},
                             {"output-mode", OutputMode::kFirst, OutputMode::kLast},
                             {"invert-mask", 0, (1 << kChannelCount) - 1},
                             {"ch1-max", kLimitMin, kLimitMax},
                             {"ch2-max", kLimitMin, kLimitMax}};

// A few characters of what the file says, safe to print on a terminal: the file may hold
// anything.
std::string quoted(std::string_view text) {
  constexpr size_t kShown = 16;
  std::string shown;
  for (const char c : text.substr(0, kShown)) shown += c >= 0x20 && c < 0x7f ? c : '?';
  return '"' + shown + (text.size() > kShown ? "...\"" : "\"");
}

std::string systemError(int code) { return std::strerror(code); }

std::optional<int> parseInt(std::string_view text, int base = 10) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string renderSettings(const Settings& s) {
  const int values[] = {s.inputMode, s.outputMode, s.invertMask, s.ch1Max, s.ch2Max};
  std::string text = std::string(kMagic) + " " + std::to_string(kFormatVersion) + "\n";
  for (size_t i = 0; i < std::size(kFields); ++i) {
    text += std::string(kFields[i].key) + " " + std::to_string(values[i]) + "\n";
  }
  const uint16_t crc = proto::crc16({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", crc);
  return text + "crc " + hex + "\n";
}

std::optional<Settings> parseSettings(std::string_view text, std::string& fault) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      fault = "truncated (no end of line after the last line)";
      return std::nullopt;
    }
    lines.push_back(text.substr(start, newline - start));
    start = newline + 1;
  }
  if (lines.empty()) {
    fault = "empty";
    return std::nullopt;
  }
  const std::string magic = std::string(kMagic) + " ";
  if (!lines[0].starts_with(magic)) {
    fault = "not a tk4d9p-sim eeprom file";
    return std::nullopt;
  }
  const auto version = parseInt(lines[0].substr(magic.size()));
  if (!version || *version != kFormatVersion) {
    fault = "format version " + quoted(lines[0].substr(magic.size())) +
            " is not supported (this is " + std::to_string(kFormatVersion) + ")";
    return std::nullopt;
  }
  if (lines.size() != std::size(kFields) + 2) {
    fault = "expected " + std::to_string(std::size(kFields) + 2) + " lines, found " +
            std::to_string(lines.size());
    return std::nullopt;
  }
  const std::string_view crcLine = lines.back();
  const size_t covered = text.size() - crcLine.size() - 1;
  const auto sent = crcLine.starts_with("crc ") && crcLine.size() == 8
                        ? parseInt(crcLine.substr(4), 16)
                        : std::nullopt;
  if (!sent) {
    fault = "no checksum line";
    return std::nullopt;
  }
  if (proto::crc16({reinterpret_cast<const uint8_t*>(text.data()), covered}) != *sent) {
    fault = "checksum mismatch (the file is damaged)";
    return std::nullopt;
  }
  int values[std::size(kFields)] = {};
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const std::string key = std::string(kFields[i].key) + " ";
    const std::string_view line = lines[i + 1];
    const auto value = line.starts_with(key) ? parseInt(line.substr(key.size())) : std::nullopt;
    if (!value || *value < kFields[i].low || *value > kFields[i].high) {
      fault = "bad line " + std::to_string(i + 2) + " (expected " + kFields[i].key + " " +
              std::to_string(kFields[i].low) + " to " + std::to_string(kFields[i].high) + ")";
      return std::nullopt;
    }
    values[i] = *value;
  }
  Settings s;
  s.inputMode = static_cast<uint8_t>(values[0]);
  s.outputMode = static_cast<uint8_t>(values[1]);
  s.invertMask = static_cast<uint8_t>(values[2]);
  s.ch1Max = static_cast<int8_t>(values[3]);
  s.ch2Max = static_cast<int8_t>(values[4]);
  return s;
}

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Links followed before the path counts as a loop; the same bound as the kernel's.
constexpr int kMaxLinkHops = 40;

// The file that `path` finally names: `path` itself, or the end of its chain of symbolic
// links (each relative target taken from the directory of its link). A save replaces that
// file, so the user's link stays a link. The target need not exist yet. nullopt with
// `errorCode` set on a loop or an unreadable link.
std::optional<std::string> finalTarget(const std::string& path, int& errorCode) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      errorCode = errno;
      return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      errorCode = n < 0 ? errno : ENAMETOOLONG;
      return std::nullopt;
    }
    target.resize(static_cast<size_t>(n));
    current = target.front() == '/' ? target : directoryOf(current) + "/" + target;
  }
  errorCode = ELOOP;
  return std::nullopt;
}

// Temporary files are "<name>.tmp-<pid>-<6 random characters>" next to the file they
// replace. The pid tells a later simulator whether the save that made it may still be
// running; the random part makes the name unguessable, so nobody can plant anything under it.
constexpr const char* kTempInfix = ".tmp-";
constexpr size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 100;

// Creates a new temporary file for `target` with O_EXCL (never an existing file or link) and
// `mode` (less the umask); nullopt with `errorCode` set if that fails.
std::optional<std::pair<int, std::string>> createTemp(const std::string& target, mode_t mode,
                                                      int& errorCode) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  const std::string prefix = target + kTempInfix + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = prefix;
    for (size_t i = 0; i < kTempRandomChars; ++i) name += kAlphabet[pick(random)];
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) {
      errorCode = errno;
      return std::nullopt;
    }
  }
  errorCode = EEXIST;
  return std::nullopt;
}

// Whether `name` is one of our temporary files for `base` and, if so, the pid that made it.
// Takes the form above and the older "<name>.tmp-<pid>".
std::optional<pid_t> tempFilePid(const std::string& name, const std::string& base) {
  const std::string prefix = base + kTempInfix;
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const char* const first = name.data() + prefix.size();
  const char* const last = name.data() + name.size();
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc{} || end == first || pid <= 0) return std::nullopt;
  if (end == last) return pid;
  if (*end != '-' || static_cast<size_t>(last - end - 1) != kTempRandomChars) return std::nullopt;
  const bool alphanumeric = std::all_of(end + 1, last, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return alphanumeric ? std::optional<pid_t>(pid) : std::nullopt;
}

}  // namespace

std::optional<Settings> loadSettings(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EepromError("cannot read eeprom file " + path + ": " + systemError(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw EepromError("eeprom file " + path + " is not a regular file");
  }
  std::string text;
  char chunk[1024];
  int readError = 0;
  while (text.size() <= kMaxFileSize) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readError = errno;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (readError != 0) {
    throw EepromError("cannot read eeprom file " + path + ": " + systemError(readError));
  }
  if (text.size() > kMaxFileSize) {
    throw EepromError("eeprom file " + path + " is damaged: too large");
  }
  std::string fault;
  auto settings = parseSettings(text, fault);
  if (!settings) throw EepromError("eeprom file " + path + " is damaged: " + fault);
  return settings;
}

bool storeSettings(const std::string& path, const Settings& settings, std::string& error) {
  int errorCode = 0;
  const std::optional<std::string> resolved = finalTarget(path, errorCode);
  if (!resolved) {
    error = "cannot resolve " + path + ": " + systemError(errorCode);
    return false;
  }
  const std::string& target = *resolved;
  // The new file gets the mode of the one it replaces (set once it is ours, so it is never
  // wider than that on the way); a first save creates it as 0644 less the umask.
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    error = "eeprom file " + path + " is not a regular file";
    return false;
  }
  const auto temp = createTemp(target, exists ? 0600 : 0644, errorCode);
  if (!temp) {
    error = "cannot create a temporary file next to " + target + ": " + systemError(errorCode);
    return false;
  }
  const auto& [fd, tempName] = *temp;
  const bool written = (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) &&
                       writeAll(fd, renderSettings(settings)) && ::fsync(fd) == 0;
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    error = "cannot write " + tempName + ": " + systemError(written ? errno : writeErrno);
    ::unlink(tempName.c_str());
    return false;
  }
  if (::rename(tempName.c_str(), target.c_str()) != 0) {
    error = "cannot replace " + target + ": " + systemError(errno);
    ::unlink(tempName.c_str());
    return false;
  }
  // Make the rename itself durable.
  const std::string directory = directoryOf(target);
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    const bool synced = ::fsync(dirFd) == 0;
    const int syncErrno = errno;
    ::close(dirFd);
    if (!synced) {
      error = "cannot sync " + directory + ": " + systemError(syncErrno);
      return false;
    }
  }
  return true;
}

void removeStaleTempFiles(const std::string& path) {
  int errorCode = 0;
  const std::optional<std::string> target = finalTarget(path, errorCode);
  if (!target) return;
  const std::string directory = directoryOf(*target);
  const std::string base = baseNameOf(*target);
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const std::optional<pid_t> pid = tempFilePid(name, base);
    if (!pid || *pid == ::getpid()) continue;
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask
    stale.push_back(directory + "/" + name);
  }
  ::closedir(dir);
  // Only plain files of our own user: never a link, never someone else's file.
  for (const std::string& name : stale) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlink(name.c_str());
    }
  }
}

Settings openEeprom(const std::string& path) {
  const std::string directory = directoryOf(path);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw EepromError("eeprom file " + path + ": directory " + directory + " does not exist");
  }
  removeStaleTempFiles(path);
  return loadSettings(path).value_or(Settings{});
}

Module::StoreHook eepromStoreHook(const std::string& path) {
  return [path](const Settings& settings) {
    std::string error;
    if (storeSettings(path, settings, error)) return true;
    std::fprintf(stderr, "tk4d9p-sim: settings not stored: %s\n", error.c_str());
    return false;
  };
}

}  // namespace sim
