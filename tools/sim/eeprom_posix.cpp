// The simulated EEPROM file on POSIX systems: read at start, replaced atomically at every
// save (the text format is eeprom_format.cpp's).
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/sim/eeprom.h"
#include "tools/sim/printable.h"

namespace sim {
namespace {

// A valid file is about 100 bytes; anything much larger is not ours.
constexpr size_t kMaxFileSize = 4096;

// The system's text of the errno value `code`.
std::string errnoText(int code) { return std::strerror(code); }

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

// Owns one file descriptor and closes it exactly once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string userName(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user != nullptr ? "user " + std::string(user->pw_name) : "uid " + std::to_string(uid);
}

// Whether a link of `link`'s owner may be followed on the way to the file: only one of our
// own user's or of root's. Any other user who could place a link there (a folder shared by a
// group, one that everybody may write to, sticky or not) would choose which of our files a
// save replaces, so the folder's mode and owner do not matter. This is stricter than the
// kernel's protected_symlinks rule, which guards sticky world-writable folders only, and the
// simulator applies it itself, since a machine may have that rule switched off and a save that
// resolves the link itself is not covered by it.
bool mayFollow(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

std::string joined(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Where the EEPROM file lives: its directory, opened, and its name there.
struct Location {
  Fd directory;       // O_PATH; a file of `name` in it may not exist yet
  std::string name;   // one component, never "." or ".."
  std::string shown;  // the path as it was walked, for messages
};

// Walks `path` one component at a time from an opened directory, with no component looked
// up twice: each is opened as it is (O_PATH | O_NOFOLLOW), and a link is read from that open
// descriptor and followed only where mayFollow() allows (a link of this user or root), in a
// directory part as at the end and for every link of a chain (a relative target from the link's own
// directory). So what was checked is what is used, whatever changes in the directories meanwhile.
// The last component need not exist. nullopt with `error` set when a link is refused, a component
// is missing or not a directory, or the links loop.
std::optional<Location> locate(const std::string& path, std::string& error) {
  std::deque<std::string> parts;
  const auto push = [&parts](const std::string& text) {
    std::deque<std::string> more;
    size_t start = 0;
    while (start <= text.size()) {
      const size_t slash = std::min(text.find('/', start), text.size());
      if (const std::string part = text.substr(start, slash - start);
          !part.empty() && part != ".") {
        more.push_back(part);
      }
      start = slash + 1;
    }
    parts.insert(parts.begin(), more.begin(), more.end());
  };
  const auto openRoot = [] { return Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };
  push(path);
  if (path.empty() || path.back() == '/' || parts.empty() || parts.back() == "..") {
    error = "eeprom file " + path + " is not a regular file";
    return std::nullopt;
  }
  Fd directory =
      path.front() == '/' ? openRoot() : Fd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string shown = path.front() == '/' ? "/" : ".";
  int hops = 0;
  while (true) {
    if (!directory) {
      error = "cannot open the directory " + shown + ": " + errnoText(errno);
      return std::nullopt;
    }
    const std::string name = parts.front();
    parts.pop_front();
    const std::string here = joined(shown, name);
    if (name == "..") {
      directory = Fd(::openat(directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      shown = here;
      continue;
    }
    Fd node(::openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node) {
      if (errno == ENOENT && parts.empty()) return Location{std::move(directory), name, here};
      error = "cannot open " + here + ": " + errnoText(errno);
      return std::nullopt;
    }
    struct stat info {};
    if (::fstat(node.get(), &info) != 0) {
      error = "cannot look at " + here + ": " + errnoText(errno);
      return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) {
      if (!mayFollow(info)) {
        error = "will not follow the link " + here + " (it belongs to " + userName(info.st_uid) +
                ", not to this user or root)";
        return std::nullopt;
      }
      if (++hops > kMaxLinkHops) {
        error = "cannot resolve " + path + ": " + errnoText(ELOOP);
        return std::nullopt;
      }
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(node.get(), "", target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
        error = "cannot read the link " + here + ": " + errnoText(n < 0 ? errno : ENAMETOOLONG);
        return std::nullopt;
      }
      target.resize(static_cast<size_t>(n));
      push(target);
      if (target.front() == '/') {
        directory = openRoot();
        shown = "/";
      }
      if (parts.empty() || parts.back() == "..") {
        error = "eeprom file " + path + " is not a regular file";
        return std::nullopt;
      }
      continue;
    }
    if (parts.empty()) return Location{std::move(directory), name, here};
    if (!S_ISDIR(info.st_mode)) {
      error = "cannot open " + here + ": " + errnoText(ENOTDIR);
      return std::nullopt;
    }
    directory = std::move(node);
    shown = here;
  }
}

// Temporary files are "<name>.tmp-<pid>-<6 random characters>" next to the file they
// replace. The pid tells a later simulator whether the save that made it may still be
// running; the random part makes the name unguessable, so nobody can plant anything under it.
constexpr const char* kTempInfix = ".tmp-";
constexpr size_t kTempRandomChars = 6;
constexpr int kTempAttempts = 100;
// The longest pid in decimal (Linux: pid_max is at most 2^22), and so the longest file name
// whose temporary name fits in a directory entry.
constexpr size_t kMaxPidDigits = 7;
constexpr size_t kLongestName =
    NAME_MAX - (std::char_traits<char>::length(kTempInfix) + kMaxPidDigits + 1 + kTempRandomChars);

// Creates a new temporary file for the file `name` in `directory` with O_EXCL (never an
// existing file or link) and `mode` (less the umask); nullopt with `errorCode` set if that
// fails.
std::optional<std::pair<int, std::string>> createTemp(int directory, const std::string& name,
                                                      mode_t mode, int& errorCode) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  const std::string prefix = name + kTempInfix + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = prefix;
    for (size_t i = 0; i < kTempRandomChars; ++i) temp += kAlphabet[pick(random)];
    const int fd = ::openat(directory, temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, temp};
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
  std::string error;
  const std::optional<Location> where = locate(path, error);
  if (!where) throw EepromError("cannot read eeprom file " + path + ": " + error);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. O_NOFOLLOW: a
  // link that appeared since the walk is not followed either.
  const int fd = ::openat(where->directory.get(), where->name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) throw EepromError("eeprom file " + path + " is not a regular file");
    throw EepromError("cannot read eeprom file " + path + ": " + errnoText(errno));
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
    throw EepromError("cannot read eeprom file " + path + ": " + errnoText(readError));
  }
  if (text.size() > kMaxFileSize) {
    throw EepromError("eeprom file " + path + " is damaged: too large");
  }
  std::string fault;
  auto settings = parseSettings(text, fault);
  if (!settings) throw EepromError("eeprom file " + path + " is damaged: " + fault);
  return settings;
}

// The path is walked again at every save (see locate): a link planted after the simulator
// started, or after the last save, is judged as it is now.
bool storeSettings(const std::string& path, const Settings& settings, std::string& error) {
  std::string refusal;
  const std::optional<Location> where = locate(path, refusal);
  if (!where) {
    error = "eeprom file " + path + ": " + refusal;
    return false;
  }
  const int directory = where->directory.get();
  const std::string& target = where->shown;
  // The new file gets the mode of the one it replaces (set once it is ours, so it is never
  // wider than that on the way); a first save creates it as 0644 less the umask. Whatever
  // stands at the name now is looked at, not followed: the rename below replaces that entry
  // itself, so a link that appeared since the walk is replaced, and its target is untouched.
  struct stat existing {};
  const bool exists =
      ::fstatat(directory, where->name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    error = "eeprom file " + path + " is not a regular file";
    return false;
  }
  int errorCode = 0;
  const auto temp = createTemp(directory, where->name, exists ? 0600 : 0644, errorCode);
  if (!temp) {
    error = "cannot create a temporary file next to " + target + ": " + errnoText(errorCode);
    return false;
  }
  const auto& [fd, tempName] = *temp;
  const bool written = (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) &&
                       writeAll(fd, renderSettings(settings)) && ::fsync(fd) == 0;
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    error = "cannot write a temporary file next to " + target + ": " +
            errnoText(written ? errno : writeErrno);
    ::unlinkat(directory, tempName.c_str(), 0);
    return false;
  }
  if (::renameat(directory, tempName.c_str(), directory, where->name.c_str()) != 0) {
    error = "cannot replace " + target + ": " + errnoText(errno);
    ::unlinkat(directory, tempName.c_str(), 0);
    return false;
  }
  // Make the rename itself durable (a directory we may not read cannot be synced; the rename
  // stands all the same).
  const int dirFd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    const bool synced = ::fsync(dirFd) == 0;
    const int syncErrno = errno;
    ::close(dirFd);
    if (!synced) {
      error = "cannot sync the directory of " + target + ": " + errnoText(syncErrno);
      return false;
    }
  }
  return true;
}

void removeStaleTempFiles(const std::string& path) {
  std::string error;
  const std::optional<Location> where = locate(path, error);
  if (!where) return;
  const int listing = ::openat(where->directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const std::optional<pid_t> pid = tempFilePid(name, where->name);
    if (!pid || *pid == ::getpid()) continue;
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask
    stale.push_back(name);
  }
  ::closedir(dir);
  // Only plain files of our own user: never a link, never someone else's file.
  for (const std::string& name : stale) {
    struct stat info {};
    if (::fstatat(where->directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlinkat(where->directory.get(), name.c_str(), 0);
    }
  }
}

Settings openEeprom(const std::string& path) {
  const std::string directory = directoryOf(path);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw EepromError("eeprom file " + path + ": directory " + directory + " does not exist");
  }
  // A name that loads but whose temporary name cannot be made would fail at every save: said
  // at the start instead.
  std::string error;
  if (const std::optional<Location> where = locate(path, error);
      where && where->name.size() > kLongestName) {
    throw EepromError("eeprom file " + path + ": its name is " +
                      std::to_string(where->name.size()) + " bytes long, and a save takes one of " +
                      "at most " + std::to_string(kLongestName) +
                      " (a temporary file of a longer name goes beside it)");
  }
  removeStaleTempFiles(path);
  return loadSettings(path).value_or(Settings{});
}

}  // namespace sim
