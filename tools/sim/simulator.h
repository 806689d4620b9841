// tk4d9p-sim: plays one control module over a pseudo-terminal with the wire protocol of
// lib/protocol. Three layers, usable on their own:
//   - `Module`: the module's behaviour, one request frame in, at most one reply frame out. No
//     I/O except the optional store hook that SaveSettings calls. Tests drive it directly.
//   - `loadSettings` / `storeSettings`: the simulated EEPROM file.
//   - `ModuleSim`: the serve loop over the pseudo-terminal (pty.h), with the published link
//     (port_link.h), the line-speed check (line_speed.h), pacing (pacing.h) and fault
//     injection (fault_injection.h, pure and seeded). The binary runs it on its main thread;
//     tests may run it on a background thread.
// POSIX (Linux) only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "device/model_profile.h"
#include "lib/protocol/protocol.h"

namespace sim {

// The module's settings; the simulator keeps a working set and a stored set of these.
struct Settings {
  uint8_t inputMode = 0;   // InputMode
  uint8_t outputMode = 0;  // OutputMode
  uint8_t invertMask = 0;  // bit k = input channel k + 1 inverted
  int8_t ch1Max = 100;     // kLimitMin..kLimitMax
  int8_t ch2Max = 100;     // kLimitMin..kLimitMax

  bool operator==(const Settings&) const = default;
};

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
  bool publish = true;              // publish a link in portreg::simulatorPortDirectory
  Hostile hostile = Hostile::None;
  uint64_t seed = 1;     // for noise and drop
  bool help = false;     // --help was given: print usage() and exit 0
  bool version = false;  // --version was given: print the version and exit 0
};

// Parses the command line (argv[0] is the program name). On a bad argument returns nullopt
// and sets `error` to a one-line message that names the argument.
std::optional<Options> parseArguments(int argc, char** argv, std::string& error);

// The --help text, several lines.
std::string usage();

// Live values. The simulator's clock is the number of GetStatusWord requests answered so far:
// the n-th status request (counting from 0) and every live read after it, up to the next
// status request, use step n (live reads before any status request use step 0). So a poll
// tick that begins with GetStatusWord sees one consistent snapshot, liveValuesAt(tick).
struct LiveValues {
  int32_t status = 0;
  int32_t errorCode = 0;
  int8_t inputs[kChannelCount] = {};
  int8_t outputs[kChannelCount] = {};
  int8_t gear = 0;
  int8_t battery = 0;
  int8_t charge = 0;
  int8_t tempE = 0;
  int8_t tempC = 0;
  int8_t tempB = 0;
};
// Pure; channels sweep, values drift, and consecutive steps differ.
LiveValues liveValuesAt(uint32_t step, const Options& options);

// Whether `model` (plus --unsupported) answers function `code` at all.
bool supports(const Options& options, int16_t code);

// What the module has carried out, counted once per request however often it came.
struct Effects {
  int64_t saves = 0;    // SaveSettings that stored the working set
  int64_t inits = 0;    // Init (re-initialise) requests carried out
  int64_t repeats = 0;  // resent requests answered again without acting
};

// The module's behaviour without I/O.
class Module {
 public:
  // Called by SaveSettings with the working set; returns false (after reporting why) if the
  // settings could not be stored. Then the stored set stays as it was and no reply is sent.
  using StoreHook = std::function<bool(const Settings&)>;

  explicit Module(Options options, Settings stored = {}, StoreHook store = {});

  // Answers one frame: a request gets its reply or an Error, a frame of a reply type gets
  // Error MalformedRequest. nullopt only when SaveSettings could not store the settings.
  // Replies echo the request's seq and code. Wire faults and hostile modes are ModuleSim's.
  // The same request as the one just answered (same type, seq, code and argument: the tool
  // resends it when the reply was lost or damaged) gets the same reply again, and nothing is
  // carried out again: no setting changes, no save, no re-initialise, and the live values do
  // not step. Any other request, a new seq included, is a new one.
  std::optional<proto::Frame> handle(const proto::Frame& request);

  const Settings& working() const { return working_; }
  const Settings& stored() const { return stored_; }
  uint32_t statusRequests() const { return statusRequests_; }
  const Effects& effects() const { return effects_; }
  const Options& options() const { return options_; }

 private:
  struct Exchange {
    proto::Frame request;
    proto::Frame reply;
  };

  std::optional<proto::Frame> carryOut(const proto::Frame& request);
  proto::Frame answerCall(const proto::Frame& request);

  Options options_;
  Settings working_;
  Settings stored_;
  StoreHook store_;
  uint32_t statusRequests_ = 0;
  Effects effects_;
  std::optional<Exchange> lastAnswered_;
};

// The simulated EEPROM: a small versioned text file with a CRC.
struct EepromError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The file's text for `settings`, and back: parseSettings(renderSettings(s)) == s for every
// set in range. On a damaged text parseSettings returns nullopt and says why in `fault`.
std::string renderSettings(const Settings& settings);
std::optional<Settings> parseSettings(std::string_view text, std::string& fault);
// Reads the settings stored in `path`. A missing file gives nullopt; a file that cannot be
// read or is damaged throws EepromError naming the file and the fault. Reads nothing but a
// regular file (or a link to one): anything else throws at once, without blocking on a FIFO.
std::optional<Settings> loadSettings(const std::string& path);
// Replaces `path` atomically (temp file in the same directory, fsync, rename, fsync of the
// directory), so a crash at any moment leaves either the old or the new contents.
// If `path` is a symbolic link, the file at the end of the link is replaced and the link
// stays. The new file keeps the old one's mode. The temporary file's name cannot be guessed
// and it is created exclusively, so nothing planted in a shared directory is followed or
// overwritten. On failure returns false and sets `error`.
bool storeSettings(const std::string& path, const Settings& settings, std::string& error);
// Removes the temporary files that saves to `path` of our own user left behind when their
// process was killed (the pid in the name is gone). Links and other users' files stay.
void removeStaleTempFiles(const std::string& path);

// The simulator on a pseudo-terminal. Not copyable. Accessors are safe to call from another
// thread while serve() runs.
class ModuleSim {
 public:
  // Loads the stored settings from options.eepromPath; throws EepromError if that file is
  // damaged or unreadable or its directory does not exist.
  explicit ModuleSim(Options options);
  // Stops the serve thread if running, withdraws the link and closes the pty.
  ~ModuleSim();
  ModuleSim(const ModuleSim&) = delete;
  ModuleSim& operator=(const ModuleSim&) = delete;

  // Creates the pty and publishes the link; returns the path clients open (the link, or the
  // /dev/pts/N path with publish off or where no publish directory is usable; a warning then
  // goes to stderr). Throws std::runtime_error if no pty can be made. Call once.
  std::string start();

  // Serves requests until `stop` becomes true (checked at least every 50 ms, also during
  // pacing sleeps and delays). Blocks. start() must have been called.
  void serve(const std::atomic<bool>& stop);

  // For in-process use: start() if needed, then serve() on a background thread.
  void startThread();
  void stopThread();  // idempotent

  std::string path() const;        // the path clients open (changes on replug with publish off)
  std::string devicePath() const;  // the current /dev/pts/N; empty while unplugged
  Settings working() const;
  Settings stored() const;
  int64_t calls() const;    // requests answered since the pty was (re)created
  Effects effects() const;  // since the simulator was made; replugs do not reset them
  bool plugged() const;     // false between a vanish and the replug

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> threadStop_{false};
  std::thread thread_;
};

}  // namespace sim
