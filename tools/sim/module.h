// The simulated module's behaviour: its settings, its live values and the answer to each
// request frame. One request frame in, at most one reply frame out; no I/O except the
// optional store hook that SaveSettings calls. Tests drive it directly, and every server
// (the pseudo-terminal one, a named-pipe one) puts it behind a wire.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "device/model_profile.h"
#include "lib/protocol/protocol.h"
#include "tools/sim/options.h"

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
  // settings could not be stored. Then the stored set stays as it was and the reply is Error
  // StoreFailed.
  using StoreHook = std::function<bool(const Settings&)>;

  explicit Module(Options options, Settings stored = {}, StoreHook store = {});

  // Answers one frame: a request gets its reply or an Error, a frame of a reply type gets
  // Error MalformedRequest; a save that could not store gets Error StoreFailed and is not
  // remembered (a copy of it tries the store again). Always holds a frame.
  // Replies echo the request's seq and code. Wire faults and hostile modes are the server's.
  // The same request as the one just answered (same type, seq, code and argument:
  // the tool resends it when the reply was lost or damaged) gets the same reply again, and
  // nothing is carried out again: no setting changes, no save, no re-initialise, and the live
  // values do not step. Any other request, a new seq included, is a new one.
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

}  // namespace sim
