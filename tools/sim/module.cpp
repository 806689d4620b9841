// The module's behaviour: which functions a model has, the settings, the live values.
#include "tools/sim/module.h"

#include <algorithm>
#include <cstring>

#include "device/commands.h"
#include "device/model_profile.h"

namespace sim {
namespace {

namespace F = DeviceFunction;

// A triangle wave from -amplitude to +amplitude with period 4 * amplitude.
int triangle(int64_t position, int amplitude) {
  // The amplitude must be above 0: with 0 the period would be 0 and the remainder below a division
  // by zero. The 64-bit product keeps the arithmetic in the type of position.
  const int64_t period = 4 * static_cast<int64_t>(amplitude);
  // C++ gives a remainder the sign of the dividend, so the period is added and the remainder taken
  // again to land in 0 .. period - 1. With amplitude 6 (period 24), position -1 becomes 23 and
  // yields 23 - 24 = -1; position 8 yields 12 - 8 = 4.
  const auto p = static_cast<int>(((position % period) + period) % period);
  if (p <= amplitude) return p;                      // 0 .. +A
  if (p <= 3 * amplitude) return 2 * amplitude - p;  // +A .. -A
  return p - 4 * amplitude;                          // -A .. 0
}

// Saturates before narrowing, so a value outside the signed byte sticks at the end of the range
// instead of wrapping: 130 becomes 127, not -126.
int8_t toByte(int value) { return static_cast<int8_t>(std::clamp(value, -128, 127)); }

// The common start of the non-error replies. Callers that send a payload must set both length and
// payload afterwards; the others return the frame as it is.
proto::Frame reply(const proto::Frame& request, proto::FrameType type) {
  proto::Frame frame;
  frame.type = type;
  frame.seq = request.seq;
  frame.code = request.code;
  return frame;
}

proto::Frame byteReply(const proto::Frame& request, int8_t value) {
  proto::Frame frame = reply(request, proto::FrameType::CallReply);
  frame.length = 1;
  frame.payload[0] = static_cast<uint8_t>(value);
  return frame;
}

// The detour through int8_t loses nothing, because byteReply casts back to uint8_t: 255 becomes -1
// and goes out as 0xFF.
proto::Frame unsignedByteReply(const proto::Frame& request, uint8_t value) {
  return byteReply(request, static_cast<int8_t>(value));
}

proto::Frame channelsReply(const proto::Frame& request, const int8_t (&channels)[kChannelCount]) {
  proto::Frame frame = reply(request, proto::FrameType::CallReply);
  frame.length = kChannelCount;
  for (size_t k = 0; k < kChannelCount; ++k) frame.payload[k] = static_cast<uint8_t>(channels[k]);
  return frame;
}

// Sends the word least significant byte first, whatever the host's byte order: 0x01020304 goes out
// as 04 03 02 01, and -2 as FE FF FF FF. The shifts work on the unsigned copy so that no sign is
// involved.
proto::Frame wordReply(const proto::Frame& request, int32_t value) {
  proto::Frame frame = reply(request, proto::FrameType::CallReply);
  frame.length = 4;
  const auto bits = static_cast<uint32_t>(value);
  for (size_t k = 0; k < 4; ++k) frame.payload[k] = static_cast<uint8_t>(bits >> (8 * k));
  return frame;
}

proto::Frame error(const proto::Frame& request, proto::ErrorCode code) {
  return proto::makeError(request.seq, request.code, code);
}

// Only the first length payload bytes count, so leftovers behind them cannot make two equal
// requests differ. The lengths are compared before the payloads, which makes a.length valid for
// both.
bool sameFrame(const proto::Frame& a, const proto::Frame& b) {
  return a.type == b.type && a.seq == b.seq && a.code == b.code && a.length == b.length &&
         std::equal(a.payload.begin(), a.payload.begin() + a.length, b.payload.begin());
}

}  // namespace

LiveValues liveValuesAt(uint32_t step, const Options& options) {
  // Widened to 64 bits so that products such as 6 * s cannot overflow, even at the largest step.
  const int64_t s = step;
  LiveValues v;
  v.status = options.status;
  v.errorCode = options.errorCode;
  // The offset per channel keeps the channels out of phase. At step 10, input 1 is at position 60
  // + 25 = 85 and reads 85; at step 20, input 0 is at 120, past the peak, and reads 200 - 120 =
  // 80.
  for (int64_t k = 0; k < kChannelCount; ++k) {
    v.inputs[k] = toByte(triangle(6 * s + 25 * k, 100));
    v.outputs[k] = toByte(triangle(4 * s + 30 * k + 51, 120));
  }
  // The gear holds for four steps: steps 0 to 3 give -1, steps 24 to 27 give 5, and step 28 starts
  // again at -1.
  v.gear = toByte(static_cast<int>((s / 4) % 7) - 1);        // -1 (reverse) .. 5
  v.battery = toByte(74 + triangle(s, 6));                   // drifts around 74
  v.charge = toByte(100 - static_cast<int>((s / 2) % 101));  // runs down 100 .. 0
  v.tempE = toByte(30 + triangle(s, 5));
  v.tempC = toByte(35 + triangle(s + 3, 4));
  v.tempB = toByte(28 + triangle(s + 7, 3));
  return v;
}

bool supports(const Options& options, int16_t code) {
  // The user's list is asked first, so it can take a function away from a model but cannot add
  // one.
  if (options.unsupported.count(code) != 0) return false;
  return modelAnswers(modelProfile(std::string_view(options.model)), code);
}

Module::Module(Options options, Settings stored, StoreHook store)
    : options_(std::move(options)), working_(stored), stored_(stored), store_(std::move(store)) {}

std::optional<proto::Frame> Module::handle(const proto::Frame& request) {
  // Only the latest exchange is kept. A copy of an older request, arriving after a different one,
  // is therefore carried out again.
  if (lastAnswered_ && sameFrame(lastAnswered_->request, request)) {
    ++effects_.repeats;
    return lastAnswered_->reply;
  }
  std::optional<proto::Frame> answer = carryOut(request);
  // A save that could not store did nothing: a copy of it tries the store again.
  const bool storeFailed =
      answer && answer->type == proto::FrameType::Error &&
      answer->payload[0] == static_cast<uint8_t>(proto::ErrorCode::StoreFailed);
  if (answer && !storeFailed) {
    lastAnswered_ = Exchange{request, *answer};
  } else {
    // Clears the exchange before this one as well: it is no longer the latest, and a copy of it
    // must count as a new request.
    lastAnswered_.reset();
  }
  return answer;
}

std::optional<proto::Frame> Module::carryOut(const proto::Frame& request) {
  switch (request.type) {
    case proto::FrameType::Hello: {
      if (request.length != 1 || request.payload[0] != proto::kVersion) {
        return error(request, proto::ErrorCode::BadVersion);
      }
      proto::Frame frame = reply(request, proto::FrameType::HelloReply);
      frame.length = 1;
      frame.payload[0] = proto::kVersion;
      return frame;
    }
    case proto::FrameType::GetModel: {
      proto::Frame frame = reply(request, proto::FrameType::ModelReply);
      frame.length = static_cast<uint8_t>(std::min(options_.model.size(), proto::kMaxPayload));
      std::memcpy(frame.payload.data(), options_.model.data(), frame.length);
      return frame;
    }
    case proto::FrameType::Init:
      // Throws away changes that were not saved. The status request counter stays, so live values
      // go on from where they were.
      working_ = stored_;
      ++effects_.inits;
      return reply(request, proto::FrameType::InitReply);
    case proto::FrameType::Call:
      // The hook comes last in the condition, so it runs only for a save that answerCall will
      // accept. Without a hook the save goes straight on and changes stored_ in memory only.
      if (static_cast<int16_t>(request.code) == F::SaveSettings &&
          proto::decodeArgument(request.data()) == 0 && supports(options_, F::SaveSettings) &&
          store_ && !store_(working_)) {
        return error(request, proto::ErrorCode::StoreFailed);  // not stored: no false success
      }
      return answerCall(request);
    default:
      // A valid frame, but a reply: nothing a module can carry out.
      return error(request, proto::ErrorCode::MalformedRequest);
  }
}

proto::Frame Module::answerCall(const proto::Frame& request) {
  const auto code = static_cast<int16_t>(request.code);
  const int32_t argument = proto::decodeArgument(request.data());
  // Support is checked before any argument, so an unsupported function gets NotSupported even when
  // its argument is bad too.
  if (!supports(options_, code)) return error(request, proto::ErrorCode::NotSupported);

  // A set function with an argument in range; the reply carries no payload.
  const auto set = [&](auto& field, int32_t low, int32_t high) {
    // The range check must precede the cast: 256 narrowed to a uint8_t field would turn into 0 and
    // look valid.
    if (argument < low || argument > high) return error(request, proto::ErrorCode::BadArgument);
    field = static_cast<std::remove_reference_t<decltype(field)>>(argument);
    return reply(request, proto::FrameType::CallReply);
  };
  // Live reads between two status requests belong to the snapshot the first one began.
  const uint32_t step = statusRequests_ == 0 ? 0 : statusRequests_ - 1;

  switch (code) {
    case F::GetStatusWord:
      // The post-increment hands over the old count. The first status request uses step 0 and
      // leaves the counter at 1, from which later reads compute 1 - 1 = 0, the same step.
      return wordReply(request, liveValuesAt(statusRequests_++, options_).status);
    case F::GetErrorCode:
      return wordReply(request, liveValuesAt(step, options_).errorCode);
    case F::SetInputMode:
      return set(working_.inputMode, InputMode::kFirst, InputMode::kLast);
    case F::GetInputMode:
      return unsignedByteReply(request, working_.inputMode);
    case F::SetOutputMode:
      return set(working_.outputMode, OutputMode::kFirst, OutputMode::kLast);
    case F::GetOutputMode:
      return unsignedByteReply(request, working_.outputMode);
    case F::SetInputInvertMask:
      return set(working_.invertMask, 0, 255);
    case F::GetInputInvertMask:
      return unsignedByteReply(request, working_.invertMask);
    case F::GetInputChannels:
      return channelsReply(request, liveValuesAt(step, options_).inputs);
    case F::GetOutputChannels:
      return channelsReply(request, liveValuesAt(step, options_).outputs);
    case F::GetCh1Max:
      return byteReply(request, working_.ch1Max);
    case F::SetCh1Max:
      return set(working_.ch1Max, kLimitMin, kLimitMax);
    case F::GetCh2Max:
      return byteReply(request, working_.ch2Max);
    case F::SetCh2Max:
      return set(working_.ch2Max, kLimitMin, kLimitMax);
    case F::GetGear:
      return byteReply(request, liveValuesAt(step, options_).gear);
    case F::SaveSettings:
      // Argument 0 stores the working set; no other argument means anything.
      if (argument != 0) return error(request, proto::ErrorCode::BadArgument);
      // Reached only when the hook has succeeded or there is none, since carryOut returns
      // StoreFailed before calling this method.
      stored_ = working_;
      ++effects_.saves;
      return reply(request, proto::FrameType::CallReply);
    case F::GetBatteryVoltage:
      return byteReply(request, liveValuesAt(step, options_).battery);
    case F::GetRemainingCharge:
      return byteReply(request, liveValuesAt(step, options_).charge);
    case F::GetTempE:
      return byteReply(request, liveValuesAt(step, options_).tempE);
    case F::GetTempC:
      return byteReply(request, liveValuesAt(step, options_).tempC);
    case F::GetTempB:
      return byteReply(request, liveValuesAt(step, options_).tempB);
    // Catches a code that the model's profile answers but this switch has no case for.
    default:
      return error(request, proto::ErrorCode::NotSupported);
  }
}

}  // namespace sim
