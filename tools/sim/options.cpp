// Command line of tk4d9p-sim.
#include "tools/sim/options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>

#include "lib/protocol/protocol.h"
#include "lib/protocol/utf8.h"

namespace sim {
namespace {

// Turns the argument list into an Options value, or into one error text for the first argument
// that is wrong. A single table drives both parsing and help: each entry pairs a name with a
// function that checks the text and writes the field. parseArguments splits name from value, finds
// the entry and calls that function, which relies on the strict number parsers here and reports
// failure as a Rejection. usage and optionTable walk the same table, so a new entry shows up in
// all three.
constexpr uint32_t kMinBaud = 50;
constexpr uint32_t kMaxBaud = 4'000'000;
constexpr int kMaxDelayMs = 600'000;
constexpr int kMaxReplugMs = 3'600'000;
// The help's lines: where an option's text starts, and the column no list runs past.
constexpr size_t kHelpIndent = 23;
constexpr size_t kHelpWidth = 80;

struct HostileName {
  const char* name;
  Hostile mode;
};
// The names of --hostile, the only place they are written; the help and the error of a bad
// mode list them from here.
constexpr HostileName kHostileNames[] = {
    {"oversized", Hostile::Oversized},  {"huge-model", Hostile::HugeModel},
    {"bad-utf8", Hostile::BadUtf8},     {"wrong-seq", Hostile::WrongSeq},
    {"wrong-code", Hostile::WrongCode}, {"flood", Hostile::Flood},
    {"half-reply", Hostile::HalfReply},
};

// The hostile modes' names, separated by ", ", broken into lines before `width` columns with
// `indent` in front of every line but the first (which starts at column `start`).
std::string hostileNameList(size_t start = 0, size_t width = SIZE_MAX, size_t indent = 0) {
  // Tracks the column while appending, so a break falls between names and not inside one. In the
  // help the list starts at column 34; the first four names with their commas and spaces reach 77,
  // and "wrong-code," would need 77 + 1 + 11 = 89, more than 80, so it opens a new line at column
  // 23.
  std::string list;
  size_t column = start;
  for (const HostileName& entry : kHostileNames) {
    std::string item = entry.name;
    // The comma is part of the item, so the width check counts it and no line can start with one.
    // Comparing addresses finds the last entry, which gets none.
    if (&entry != std::end(kHostileNames) - 1) item += ',';
    if (!list.empty()) {
      // The 1 is the space between two names. With the default width of SIZE_MAX the test never
      // holds, which gives the single line used in error texts.
      if (column + 1 + item.size() > width) {
        list += '\n' + std::string(indent, ' ');
        column = indent;
      } else {
        list += ' ';
        ++column;
      }
    }
    list += item;
    column += item.size();
  }
  return list;
}

// Whole number in [low, high]: decimal with an optional '-', or hexadecimal after "0x".
template <typename T>
std::optional<T> parseWhole(std::string_view text, int64_t low, int64_t high) {
  int base = 10;
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  // Needs at least one digit after the prefix: a bare "0x" stays decimal, stops at the x and is
  // refused. The sign was removed before, so "-0x10" is read as -16.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  // One minus sign has been taken off at most, so a second sign, as in "--5", or nothing at all
  // after the first is refused here.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // The end check refuses trailing text such as "12ab", of which from_chars would accept the 12.
  // Capping the magnitude at the int64_t maximum makes the cast and the negation below free of
  // overflow.
  if (ec != std::errc{} || end != digits.data() + digits.size() ||
      magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < low || value > high) {
    return std::nullopt;
  }
  // The cast keeps the value only if low and high lie within T, which each caller must see to.
  return static_cast<T>(value);
}

// Covers the full range up to 2^64 - 1, the upper half of which parseWhole refuses. Takes decimal
// digits only, without sign or 0x prefix.
std::optional<uint64_t> parseUnsigned64(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseProbability(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops quietly at the first character it cannot use, so the end must match the whole
  // text: "0.5x" is refused. NaN needs the isfinite test, because it compares false with both
  // bounds.
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || value > 1) {
    return std::nullopt;
  }
  return value;
}

// A function code as signed decimal (-32768..32767) or as its 16-bit pattern in hex (0xFEFF).
std::optional<int16_t> parseCode(std::string_view text) {
  // Hex is read as an unsigned 16-bit pattern first, since 0xFEFF is 65279 and would fail the
  // signed range; the cast then gives 65279 - 65536 = -257.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const auto pattern = parseWhole<uint16_t>(text, 0, 0xFFFF);
    if (!pattern) {
      return std::nullopt;
    }
    return static_cast<int16_t>(*pattern);
  }
  return parseWhole<int16_t>(text, std::numeric_limits<int16_t>::min(),
                             std::numeric_limits<int16_t>::max());
}

// An argument as a message shows it: in quotes, and a long one cut after its first
// kShownBytes bytes (at a character's start) with its length, so that a 4 KiB argument does
// not fill the terminal.
constexpr size_t kShownBytes = 64;

std::string quoted(const std::string& text) {
  if (text.size() <= kShownBytes) return "'" + text + "'";
  size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "'" + text.substr(0, cut) + "...' (" + std::to_string(text.size()) + " bytes)";
}

// Why a value was refused: the text shown and what was expected instead.
struct Rejection {
  // The refused part, which may be less than the whole value: applyUnsupported puts only the bad
  // list item here.
  std::string text;
  std::string expected;
};
using Outcome = std::optional<Rejection>;
// Mind the direction: an empty Outcome means success, so a true test on an Outcome means the value
// was refused.
constexpr Outcome kAccepted = std::nullopt;

Outcome reject(const std::string& text, std::string expected) {
  return Rejection{text, std::move(expected)};
}

Outcome applyModel(Options& o, const std::string& text) {
  // The limit counts bytes, not characters, because the id has to fit in the payload of a model
  // reply. The field is written only after both checks pass.
  if (text.size() > proto::kMaxPayload) {
    return reject(text, "a model id of at most " + std::to_string(proto::kMaxPayload) + " bytes");
  }
  if (!proto::utf8::isValid(text)) return reject(text, "valid UTF-8");
  o.model = text;
  return kAccepted;
}

Outcome applyBaud(Options& o, const std::string& text) {
  const auto baud = parseWhole<uint32_t>(text, kMinBaud, kMaxBaud);
  if (!baud) {
    return reject(
        text, "a line speed from " + std::to_string(kMinBaud) + " to " + std::to_string(kMaxBaud));
  }
  o.baud = *baud;
  return kAccepted;
}

Outcome applyEeprom(Options& o, const std::string& text) {
  if (text.empty()) return reject(text, "a file name");
  o.eepromPath = text;
  return kAccepted;
}

// A status word may be given as its bit pattern (0xFFFFFFFF), a code only in decimal.
Outcome applyWord(int32_t& field, const std::string& text, bool bitPattern) {
  std::optional<int32_t> word;
  if (bitPattern && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) {
    // 0xFFFFFFFF is 4294967295, beyond the signed range, so it is parsed unsigned and cast to -1
    // with the same bits. If the parse fails, word stays empty and the common rejection below
    // applies.
    if (const auto bits = parseWhole<uint32_t>(text, 0, 0xFFFFFFFF)) {
      word = static_cast<int32_t>(*bits);
    }
  } else {
    word = parseWhole<int32_t>(text, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max());
  }
  if (!word) return reject(text, "a signed 32-bit number");
  field = *word;
  return kAccepted;
}

Outcome applyUnsupported(Options& o, const std::string& text) {
  // Codes gather in a local set, so a bad item leaves the options untouched and duplicates
  // collapse. The set replaces the old one at the end: of two --unsupported options, the later one
  // counts.
  std::set<int16_t> codes;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An empty item fails here, so "1,,2" and a trailing comma are refused, while "5,0xFEFF" gives
    // 5 and -257.
    const auto code = parseCode(item);
    if (!code) return reject(item, "a function code (-32768 to 32767, or 0x0000 to 0xFFFF)");
    codes.insert(*code);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  o.unsupported = std::move(codes);
  return kAccepted;
}

Outcome applyProbability(double& field, const std::string& text) {
  const auto p = parseProbability(text);
  if (!p) return reject(text, "a probability from 0 to 1");
  field = *p;
  return kAccepted;
}

Outcome applyMilliseconds(int& field, const std::string& text, int most) {
  const auto ms = parseWhole<int>(text, 0, most);
  if (!ms) return reject(text, "milliseconds from 0 to " + std::to_string(most));
  field = *ms;
  return kAccepted;
}

Outcome applyVanishAfter(Options& o, const std::string& text) {
  const auto n = parseWhole<int64_t>(text, 0, std::numeric_limits<int64_t>::max());
  if (!n) return reject(text, "a count of requests (0 or more)");
  o.vanishAfter = *n;
  return kAccepted;
}

Outcome applySeed(Options& o, const std::string& text) {
  const auto seed = parseUnsigned64(text);
  if (!seed) return reject(text, "an unsigned 64-bit number");
  o.seed = *seed;
  return kAccepted;
}

Outcome applyHostile(Options& o, const std::string& text) {
  // The name must match exactly, upper and lower case included.
  for (const auto& entry : kHostileNames) {
    if (text == entry.name) {
      o.hostile = entry.mode;
      return kAccepted;
    }
  }
  return reject(text, "a mode (" + hostileNameList() + ")");
}

// A text of --help in each language.
struct Texts {
  const char* english;
  const char* chinese;
  const char* in(Language language) const {
    return language == Language::Chinese ? chinese : english;
  }
};

// Every option, in the order --help lists them: the one place an option is written in the
// program. The README and the manual page are checked against it by a test.
struct OptionSpec {
  OptionInfo info;
  Texts help;         // --help's line
  bool listsModes;    // --help's line goes on with the names of the hostile modes
  const char* alias;  // another name the parser takes, or nullptr
  // Applies the value (the empty text for a flag); a rejection says what was wrong.
  Outcome (*apply)(Options&, const std::string&);
};

const OptionSpec kOptions[] = {
    {{"--model", "ID"},
     {"model id it reports (default HX-TK4D9P)", "报告的型号（默认 HX-TK4D9P）"},
     false,
     nullptr,
     applyModel},
    {{"--baud", "N"},
     {"the only line speed it answers at (default 115200)", "只在这个线速下应答（默认 115200）"},
     false,
     nullptr,
     applyBaud},
    {{"--eeprom", "FILE"},
     {"keep the stored settings in FILE across runs", "把存储的设置保存在 FILE 中，重启后仍在"},
     false,
     nullptr,
     applyEeprom},
    {{"--no-pace", ""},
     {"answer at once, not in the wire time of each byte",
      "立即应答，不按线速占用每个字节的传输时间"},
     false,
     nullptr,
     [](Options& o, const std::string&) {
       o.pace = false;
       return kAccepted;
     }},
    {{"--status", "WORD"},
     {"reply of the status word function (default 0)", "状态字功能的返回值（默认 0）"},
     false,
     nullptr,
     [](Options& o, const std::string& text) { return applyWord(o.status, text, true); }},
    {{"--error-code", "N"},
     {"reply of the error code function (default 0)", "错误码功能的返回值（默认 0）"},
     false,
     nullptr,
     [](Options& o, const std::string& text) { return applyWord(o.errorCode, text, false); }},
    {{"--unsupported", "CODE,..."},
     {"also refuse these function codes", "另外拒绝这些功能码"},
     false,
     nullptr,
     applyUnsupported},
    {{"--noise", "P"},
     {"flip one bit of each sent byte with probability P", "以概率 P 翻转每个发出字节中的一位"},
     false,
     nullptr,
     [](Options& o, const std::string& text) { return applyProbability(o.noise, text); }},
    {{"--drop", "P"},
     {"leave each reply unsent with probability P", "以概率 P 不发出应答"},
     false,
     nullptr,
     [](Options& o, const std::string& text) { return applyProbability(o.drop, text); }},
    {{"--delay", "MS"},
     {"wait MS milliseconds before every reply", "每次应答前等待 MS 毫秒"},
     false,
     nullptr,
     [](Options& o, const std::string& text) {
       return applyMilliseconds(o.delayMs, text, kMaxDelayMs);
     }},
    {{"--vanish-after", "N"},
     {"unplug the port after N answered requests", "应答 N 个请求后拔出端口"},
     false,
     nullptr,
     applyVanishAfter},
    {{"--replug-after", "MS"},
     {"plug it back in after MS ms (default 1000; 0 never)",
      "MS 毫秒后重新插入（默认 1000；0 表示不再插入）"},
     false,
     nullptr,
     [](Options& o, const std::string& text) {
       return applyMilliseconds(o.replugMs, text, kMaxReplugMs);
     }},
    {{"--no-publish", ""},
     {"do not publish the port for device discovery", "不发布端口（设备列表中不显示它）"},
     false,
     nullptr,
     [](Options& o, const std::string&) {
       o.publish = false;
       return kAccepted;
     }},
    {{"--hostile", "MODE"}, {"misbehave:", "故意出错，MODE 可取"}, true, nullptr, applyHostile},
    {{"--seed", "N"},
     {"seed of the noise and drop faults (default 1)", "噪声和丢失故障的随机种子（默认 1）"},
     false,
     nullptr,
     applySeed},
    {{"--help", ""},
     {"show this text", "显示此说明"},
     false,
     "-h",
     [](Options& o, const std::string&) {
       o.help = true;
       return kAccepted;
     }},
    {{"--version", ""},
     {"show the version", "显示版本"},
     false,
     nullptr,
     [](Options& o, const std::string&) {
       o.version = true;
       return kAccepted;
     }},
};

// Names must match in full; abbreviations are not found. The pointer stays valid because the table
// is static.
const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.info.name || (spec.alias != nullptr && name == spec.alias)) return &spec;
  }
  return nullptr;
}

}  // namespace

std::vector<OptionInfo> optionTable() {
  // Copies only name and value placeholder, in table order, so aliases such as -h do not appear.
  std::vector<OptionInfo> table;
  for (const OptionSpec& spec : kOptions) table.push_back(spec.info);
  return table;
}

std::string usage(Language language) {
  std::string text =
      language == Language::Chinese ? "用法：tk4d9p-sim [选项]\n" : "usage: tk4d9p-sim [options]\n";
  text += usageIntro(language);
  for (const OptionSpec& spec : kOptions) {
    std::string line = "  " + std::string(spec.info.name);
    if (!spec.info.value.empty()) line += " " + std::string(spec.info.value);
    // The option's text starts at its column, or two spaces after a long name.
    line += line.size() + 1 < kHelpIndent ? std::string(kHelpIndent - line.size(), ' ') : "  ";
    line += spec.help.in(language);
    // Wide characters take more bytes than columns: the list breaks early rather than late.
    if (spec.listsModes) line += " " + hostileNameList(line.size() + 1, kHelpWidth, kHelpIndent);
    text += line + "\n";
  }
  return text;
}

std::optional<Options> parseArguments(int argc, char** argv, std::string& error) {
  // Starts from the defaults, and each option overwrites its field, so the last of several equal
  // options wins. The error text is written only when parsing fails.
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> inlineValue;
    // Splits at the first '=' only, so a value may contain more of them: "--eeprom=a=b" names the
    // file a=b. Arguments without the leading "--" stay whole, which makes "-h=1" unknown.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* const spec = findOption(name);
    if (spec == nullptr) {
      error = "unknown argument " + quoted(argv[i]);
      return std::nullopt;
    }
    std::string value;
    if (spec->info.value.empty()) {
      // Tests whether a value was given, not whether it has text, so "--help=" is refused as well.
      if (inlineValue) {
        error = name + " takes no value";
        return std::nullopt;
      }
    } else if (inlineValue) {
      // May be empty, as in "--baud="; the option's own function then decides, and here refuses
      // it.
      value = *inlineValue;
    } else if (i + 1 < argc) {
      // Takes the next argument whatever it looks like, so that "--status -1" works. Advancing i
      // keeps the loop from reading the value again as an option.
      value = argv[++i];
    } else {
      error = name + " needs a value";
      return std::nullopt;
    }
    // A held Outcome is a rejection. The options filled in so far are given up with it, so the
    // caller never sees a partial result.
    if (const Outcome outcome = spec->apply(options, value)) {
      error = name + ": " + quoted(outcome->text) + " is not " + outcome->expected;
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace sim
