// tk4d9p-sim's command line: what the simulated module is and how it misbehaves. The lowest
// layer of the simulator: it knows no module state, no file and no port.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device/model_profile.h"
#include "tools/sim/language.h"

namespace sim {

// Fault modes of --hostile (named in options.cpp): replies a robust client must survive.
enum class Hostile {
  None,
  Oversized,  // every reply is a run of bytes longer than any frame
  HugeModel,  // the model id reply is 64 KiB long
  BadUtf8,    // the model id is not valid UTF-8
  WrongSeq,   // every reply carries the wrong sequence number
  WrongCode,  // every reply to a function call carries the wrong code
  Flood,      // after the first request, an endless stream of bytes, no delimiter
  HalfReply,  // every reply stops halfway, without its delimiter
};

struct Options {
  std::string model{kModelTK4D9P};  // UTF-8, at most proto::kMaxPayload bytes
  uint32_t baud = 115200;           // the only line speed it answers at
  std::string eepromPath;           // empty: settings are not kept across runs
  bool pace = true;                 // take the wire time of every byte at `baud`
  int32_t status = 0;               // reply of GetStatusWord
  int32_t errorCode = 0;            // reply of GetErrorCode
  std::set<int16_t> unsupported;    // extra codes answered with NotSupported
  double noise = 0;                 // probability that a sent byte gets one bit flipped
  double drop = 0;                  // probability that a reply is not sent
  int delayMs = 0;                  // extra delay before every reply
  int64_t vanishAfter = -1;         // unplug after this many answered requests; -1 never
  int replugMs = 1000;              // plug back in this long after unplugging; 0 never
  bool publish = true;              // publish the port where device discovery finds it
  Hostile hostile = Hostile::None;
  uint64_t seed = 1;     // for noise and drop
  bool help = false;     // --help was given: print usage(systemLanguage()) and exit 0
  bool version = false;  // --version was given: print the version and exit 0
};

// Parses the command line (argv[0] is the program name). On a bad argument returns nullopt
// and sets `error` to a one-line message that names the argument.
std::optional<Options> parseArguments(int argc, char** argv, std::string& error);

// The --help text in `language`, several lines.
std::string usage(Language language);

// --help's opening lines after the first: what the simulator serves and how it stops, as this
// system's simulator does (options_posix.cpp, options_win32.cpp).
std::string usageIntro(Language language);

// An option as the user writes it: its name and the name of its value (empty for a flag).
struct OptionInfo {
  std::string_view name;   // "--model"
  std::string_view value;  // "ID"
};
// Every option the parser takes, in the order --help lists them.
std::vector<OptionInfo> optionTable();

}  // namespace sim
