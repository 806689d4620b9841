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
//
// The file's reading and atomic replacement are per platform: eeprom_posix.cpp,
// eeprom_win32.cpp.
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "device/model_profile.h"
#include "tools/sim/eeprom.h"
#include "tools/sim/printable.h"

namespace sim {
namespace {

constexpr const char* kMagic = "tk4d9p module eeprom";
constexpr int kFormatVersion = 1;
// One settings line: its key and the inclusive range its value must lie in.
struct Field {
  const char* key;
  int low;
  int high;
};
// The order here is the order of lines in the file. The `values` array in renderSettings and the
// indices at the end of parseSettings must follow it, or settings would swap places. The mask's
// upper bound sets one bit per channel: two channels would give 0 to 3.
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
  // Bytes from 0x80 up become '?' whether char is signed or not: as negative values they fail the
  // first test, as positive ones the second. A text of 20 characters shows 16 and then "...".
  for (const char c : text.substr(0, kShown)) shown += c >= 0x20 && c < 0x7f ? c : '?';
  return '"' + shown + (text.size() > kShown ? "...\"" : "\"");
}

// The number must fill the whole text: "12x", " 12" and "+12" give nullopt, as do an empty text
// and a value too large for int. A leading minus is accepted.
std::optional<int> parseInt(std::string_view text, int base = 10) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string renderSettings(const Settings& s) {
  // Held as int so that to_string prints numbers, in the order of kFields.
  const int values[] = {s.inputMode, s.outputMode, s.invertMask, s.ch1Max, s.ch2Max};
  std::string text = std::string(kMagic) + " " + std::to_string(kFormatVersion) + "\n";
  for (size_t i = 0; i < std::size(kFields); ++i) {
    text += std::string(kFields[i].key) + " " + std::to_string(values[i]) + "\n";
  }
  // Computed before the crc line is appended, so it covers everything up to and including the
  // newline of the last settings line.
  const uint16_t crc = proto::crc16({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  char hex[8];
  // Padding to four digits matters: 0x2a becomes "002a", and parseSettings accepts only a crc line
  // of exactly eight characters.
  std::snprintf(hex, sizeof hex, "%04x", crc);
  return text + "crc " + hex + "\n";
}

// Checks run from the general to the particular: line ends, magic, version, line count, checksum,
// then each value. The first failure sets `fault` and ends the parse; on success `fault` is left
// untouched.
std::optional<Settings> parseSettings(std::string_view text, std::string& fault) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      fault = "truncated (no end of line after the last line)";
      return std::nullopt;
    }
    // The views point into `text`, without the newline; nothing is copied.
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
  // Tested before the line count and checksum, so a file of another version is reported as that
  // even if its layout differs.
  const auto version = parseInt(lines[0].substr(magic.size()));
  if (!version || *version != kFormatVersion) {
    fault = "format version " + quoted(lines[0].substr(magic.size())) +
            " is not supported (this is " + std::to_string(kFormatVersion) + ")";
    return std::nullopt;
  }
  // The two extra lines are the magic line and the crc line: five fields make seven lines.
  if (lines.size() != std::size(kFields) + 2) {
    fault = "expected " + std::to_string(std::size(kFields) + 2) + " lines, found " +
            std::to_string(lines.size());
    return std::nullopt;
  }
  const std::string_view crcLine = lines.back();
  // Leaves out the crc line and its newline, which the loop above has shown to be there. For an
  // eight-character crc line that is the text's size less 9, the same bytes renderSettings summed.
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
    // A matching checksum does not prove the values are in range, so each is still tested. The
    // narrowing casts below rely on this.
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

Module::StoreHook eepromStoreHook(const std::string& path) {
  // The hook outlives this call, so it captures its own copy of `path`; a reference could dangle.
  // Its result tells the caller whether the settings were stored.
  return [path](const Settings& settings) {
    std::string error;
    if (storeSettings(path, settings, error)) return true;
    warn("settings not stored: " + error);
    return false;
  };
}

}  // namespace sim
