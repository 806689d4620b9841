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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "tools/module-sim/module_sim.h"

namespace sim {
namespace {

// The header line is this text, a space and the version. parse checks it before the line count and
// the checksum, so a file of another version is reported as such even if its layout differs.
constexpr const char* kMagic = "tk4d9p module eeprom";
constexpr int kFormatVersion = 1;
// A valid file is about 100 bytes; anything much larger is not ours.
constexpr size_t kMaxFileSize = 4096;

// One settings line: its key and the range, both ends included, that parse accepts.
struct Field {
  const char* key;
  int low;
  int high;
};
// The order here is the order of lines in the file, of the values array in render and of the
// assignments at the end of parse. All of them must change together.
constexpr Field kFields[] = {{"input-mode", 0, 1},
                             {"output-mode", 0, 2},
                             {"invert-mask", 0, 255},
                             {"ch1-max", 0, 127},
                             {"ch2-max", 0, 127}};

std::string systemError(int code) { return std::strerror(code); }

// Values must already lie in the kFields ranges: they are written unchecked, and parse refuses
// others. The checksum covers the newline before the crc line, and its zero padding keeps that
// line at the eight characters parse demands.
std::string render(const Settings& s) {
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

// The whole text must be the number: "", " 12", "+12", "12x" and a value too large for int all
// give nullopt.
std::optional<int> parseInt(const std::string& text, int base = 10) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Parses a whole file; on a fault returns nullopt and says which.
std::optional<Settings> parse(const std::string& text, std::string& fault) {
  // Every line must end in a newline, so a file cut off in mid-line is refused here.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    if (newline == std::string::npos) {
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
  if (lines[0].rfind(magic, 0) != 0) {
    fault = "not a module-sim eeprom file";
    return std::nullopt;
  }
  const auto version = parseInt(lines[0].substr(magic.size()));
  if (!version || *version != kFormatVersion) {
    fault = "format version " + lines[0].substr(magic.size()) + " is not supported (this is " +
            std::to_string(kFormatVersion) + ")";
    return std::nullopt;
  }
  // Header, five fields and checksum make seven lines. The lines[i + 1] lookups below rely on this
  // count.
  if (lines.size() != std::size(kFields) + 2) {
    fault = "expected " + std::to_string(std::size(kFields) + 2) + " lines, found " +
            std::to_string(lines.size());
    return std::nullopt;
  }
  const std::string& crcLine = lines.back();
  // Leaves out the crc line and its newline. The example at the top has 97 bytes, so 97 - 8 - 1 =
  // 88 are covered.
  const size_t covered = text.size() - crcLine.size() - 1;
  const auto sent = crcLine.rfind("crc ", 0) == 0 && crcLine.size() == 8
                        ? parseInt(crcLine.substr(4), 16)
                        : std::nullopt;
  if (!sent) {
    fault = "no checksum line";
    return std::nullopt;
  }
  // Comes before the field checks, so a changed value is reported as damage; an edit by hand needs
  // a new crc too.
  if (proto::crc16({reinterpret_cast<const uint8_t*>(text.data()), covered}) != *sent) {
    fault = "checksum mismatch (the file is damaged)";
    return std::nullopt;
  }
  int values[std::size(kFields)] = {};
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const std::string key = std::string(kFields[i].key) + " ";
    const std::string& line = lines[i + 1];
    const auto value = line.rfind(key, 0) == 0 ? parseInt(line.substr(key.size())) : std::nullopt;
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

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A write may take only part of the text, so the rest is offered again. Zero bytes written counts
// as failure, which keeps the loop from spinning.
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

}  // namespace

// Only a missing file gives nullopt, which initialSettings turns into defaults. An unreadable or
// damaged file throws, so defaults never silently stand in for it.
std::optional<Settings> loadSettings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EepromError("cannot read eeprom file " + path + ": " + systemError(errno));
  }
  std::string text;
  char chunk[1024];
  // Kept apart because close may change errno.
  int readError = 0;
  // Stops once the limit is passed, so at most 4096 + 1024 bytes are held however large the file
  // is.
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
  auto settings = parse(text, fault);
  if (!settings) throw EepromError("eeprom file " + path + " is damaged: " + fault);
  return settings;
}

// Writes a temporary file and renames it over the old one, so a reader finds either the old
// settings or the new, never a part.
bool storeSettings(const std::string& path, const Settings& settings, std::string& error) {
  const std::string directory = directoryOf(path);
  // In the same directory as the target, because rename cannot cross file systems.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + temp + ": " + systemError(errno);
    return false;
  }
  // The data must be on disk before the rename, or a power cut could leave the final name on an
  // incomplete file.
  const bool written = writeAll(fd, render(settings)) && ::fsync(fd) == 0;
  const int writeErrno = errno;
  // close stands first so that the descriptor is released even when writing failed.
  if (::close(fd) != 0 || !written) {
    error = "cannot write " + temp + ": " + systemError(written ? errno : writeErrno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + systemError(errno);
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    const bool synced = ::fsync(dirFd) == 0;
    const int syncErrno = errno;
    ::close(dirFd);
    if (!synced) {
      // The new file is already in place here; false means only that the rename may not survive a
      // power cut.
      error = "cannot sync " + directory + ": " + systemError(syncErrno);
      return false;
    }
  }
  return true;
}

}  // namespace sim
