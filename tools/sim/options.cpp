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
  std::string list;
  size_t column = start;
  for (const HostileName& entry : kHostileNames) {
    std::string item = entry.name;
    if (&entry != std::end(kHostileNames) - 1) item += ',';
    if (!list.empty()) {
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
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc{} || end != digits.data() + digits.size() ||
      magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < low || value > high) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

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
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || value > 1) {
    return std::nullopt;
  }
  return value;
}

// A function code as signed decimal (-32768..32767) or as its 16-bit pattern in hex (0xFEFF).
std::optional<int16_t> parseCode(std::string_view text) {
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

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::string usage() {
  return "usage: tk4d9p-sim [options]\n"
         "Plays a control module over a pseudo-terminal. Prints the port path as the first\n"
         "line, then serves until SIGINT or SIGTERM.\n"
         "  --model ID           model id it reports (default HX-TK4D9P)\n"
         "  --baud N             the only line speed it answers at (default 115200)\n"
         "  --eeprom FILE        keep the stored settings in FILE across runs\n"
         "  --no-pace            answer at once instead of taking the wire time of each byte\n"
         "  --status WORD        reply of the status word function (default 0)\n"
         "  --error-code N       reply of the error code function (default 0)\n"
         "  --unsupported CODE,...  also refuse these function codes\n"
         "  --noise P            flip one bit of each sent byte with probability P\n"
         "  --drop P             leave each reply unsent with probability P\n"
         "  --delay MS           wait MS milliseconds before every reply\n"
         "  --vanish-after N     unplug the port after N answered requests\n"
         "  --replug-after MS    plug it back in after MS milliseconds (default 1000; 0 never)\n"
         "  --no-publish         do not publish the port for device discovery\n"
         "  --hostile MODE       misbehave: " +
         hostileNameList(kHelpIndent + std::strlen("misbehave: "), kHelpWidth, kHelpIndent) +
         "\n"
         "  --seed N             seed of the noise and drop faults (default 1)\n"
         "  --help               show this text\n"
         "  --version            show the version\n";
}

std::optional<Options> parseArguments(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> inlineValue;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto flag = [&]() {
      if (inlineValue) {
        error = name + " takes no value";
        return false;
      }
      return true;
    };
    // The value of an option: the text after '=' or the next argument.
    const auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) {
        return inlineValue;
      }
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    const auto bad = [&](const std::string& text, const std::string& expected) {
      error = name + ": " + quoted(text) + " is not " + expected;
      return std::nullopt;
    };

    if (name == "--help" || name == "-h") {
      if (!flag()) return std::nullopt;
      options.help = true;
    } else if (name == "--version") {
      if (!flag()) return std::nullopt;
      options.version = true;
    } else if (name == "--no-pace") {
      if (!flag()) return std::nullopt;
      options.pace = false;
    } else if (name == "--no-publish") {
      if (!flag()) return std::nullopt;
      options.publish = false;
    } else if (name == "--model") {
      const auto text = value();
      if (!text) return std::nullopt;
      if (text->size() > proto::kMaxPayload) {
        return bad(*text, "a model id of at most " + std::to_string(proto::kMaxPayload) + " bytes");
      }
      if (!proto::utf8::isValid(*text)) return bad(*text, "valid UTF-8");
      options.model = *text;
    } else if (name == "--baud") {
      const auto text = value();
      if (!text) return std::nullopt;
      const auto baud = parseWhole<uint32_t>(*text, kMinBaud, kMaxBaud);
      if (!baud) {
        return bad(*text, "a line speed from " + std::to_string(kMinBaud) + " to " +
                              std::to_string(kMaxBaud));
      }
      options.baud = *baud;
    } else if (name == "--eeprom") {
      const auto text = value();
      if (!text) return std::nullopt;
      if (text->empty()) return bad(*text, "a file name");
      options.eepromPath = *text;
    } else if (name == "--status" || name == "--error-code") {
      const auto text = value();
      if (!text) return std::nullopt;
      // A status word may be given as its bit pattern (0xFFFFFFFF), a code only in decimal.
      std::optional<int32_t> word;
      if (text->rfind("0x", 0) == 0 || text->rfind("0X", 0) == 0) {
        if (const auto bits = parseWhole<uint32_t>(*text, 0, 0xFFFFFFFF)) {
          word = static_cast<int32_t>(*bits);
        }
      } else {
        word = parseWhole<int32_t>(*text, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max());
      }
      if (!word) return bad(*text, "a signed 32-bit number");
      (name == "--status" ? options.status : options.errorCode) = *word;
    } else if (name == "--unsupported") {
      const auto text = value();
      if (!text) return std::nullopt;
      std::set<int16_t> codes;
      size_t start = 0;
      while (true) {
        const size_t comma = text->find(',', start);
        const std::string item =
            text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto code = parseCode(item);
        if (!code) return bad(item, "a function code (-32768 to 32767, or 0x0000 to 0xFFFF)");
        codes.insert(*code);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      options.unsupported = std::move(codes);
    } else if (name == "--noise" || name == "--drop") {
      const auto text = value();
      if (!text) return std::nullopt;
      const auto p = parseProbability(*text);
      if (!p) return bad(*text, "a probability from 0 to 1");
      (name == "--noise" ? options.noise : options.drop) = *p;
    } else if (name == "--delay") {
      const auto text = value();
      if (!text) return std::nullopt;
      const auto ms = parseWhole<int>(*text, 0, kMaxDelayMs);
      if (!ms) return bad(*text, "milliseconds from 0 to " + std::to_string(kMaxDelayMs));
      options.delayMs = *ms;
    } else if (name == "--vanish-after") {
      const auto text = value();
      if (!text) return std::nullopt;
      const auto n = parseWhole<int64_t>(*text, 0, std::numeric_limits<int64_t>::max());
      if (!n) return bad(*text, "a count of requests (0 or more)");
      options.vanishAfter = *n;
    } else if (name == "--replug-after") {
      const auto text = value();
      if (!text) return std::nullopt;
      const auto ms = parseWhole<int>(*text, 0, kMaxReplugMs);
      if (!ms) return bad(*text, "milliseconds from 0 to " + std::to_string(kMaxReplugMs));
      options.replugMs = *ms;
    } else if (name == "--seed") {
      const auto text = value();
      if (!text) return std::nullopt;
      const auto seed = parseUnsigned64(*text);
      if (!seed) return bad(*text, "an unsigned 64-bit number");
      options.seed = *seed;
    } else if (name == "--hostile") {
      const auto text = value();
      if (!text) return std::nullopt;
      bool known = false;
      for (const auto& entry : kHostileNames) {
        if (*text == entry.name) {
          options.hostile = entry.mode;
          known = true;
        }
      }
      if (!known) {
        return bad(*text, "a mode (" + hostileNameList() + ")");
      }
    } else {
      error = "unknown argument " + quoted(argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace sim
