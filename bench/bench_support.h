// Small helpers shared by the benchmark programs: medians, resident memory, wire sizes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "device/commands.h"
#include "lib/protocol/protocol.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// Resident set size of this process in KiB (Linux), 0 elsewhere.
inline long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    std::getline(status, key);
  }
  return 0;
}

// Bytes on the wire of one frame.
inline size_t wireBytes(const proto::Frame& frame) {
  uint8_t out[proto::kMaxWireFrame];
  return proto::encode(frame, out);
}

inline proto::Frame replyFrame(proto::FrameType type, uint16_t code, size_t payloadBytes) {
  proto::Frame f;
  f.type = type;
  f.code = code;
  f.length = static_cast<uint8_t>(payloadBytes);
  return f;
}

// Request and reply bytes of one read call whose reply carries `replyBytes` bytes.
inline size_t readCallBytes(int16_t code, size_t replyBytes) {
  return wireBytes(proto::makeCall(0, code, 0)) +
         wireBytes(
             replyFrame(proto::FrameType::CallReply, static_cast<uint16_t>(code), replyBytes));
}

// The reads of one poll without the error bit, with the bytes each reply carries.
struct PollRead {
  int16_t code;
  size_t replyBytes;
};
inline std::vector<PollRead> pollReads() {
  using namespace DeviceFunction;
  return {{GetStatusWord, 4}, {GetInputChannels, 8},  {GetOutputChannels, 8},
          {GetGear, 1},       {GetBatteryVoltage, 1}, {GetRemainingCharge, 1},
          {GetTempE, 1},      {GetTempC, 1},          {GetTempB, 1}};
}

// One poll without the error bit: the status word, inputs, outputs and six one-byte reads.
inline size_t pollBytes() {
  size_t total = 0;
  for (const PollRead& read : pollReads()) total += readCallBytes(read.code, read.replyBytes);
  return total;
}

// The Connect handshake: Hello and its reply.
inline size_t handshakeBytes() {
  proto::Frame reply = replyFrame(proto::FrameType::HelloReply, 0, 1);
  return wireBytes(proto::makeHello(0)) + wireBytes(reply);
}

// The five one-byte settings reads of a refresh of a "HX-TK4D9P" module, after the model id.
inline std::vector<int16_t> refreshCodes() {
  using namespace DeviceFunction;
  return {GetInputMode, GetOutputMode, GetInputInvertMask, GetCh1Max, GetCh2Max};
}

// One refresh of a "HX-TK4D9P" module: the model id and five one-byte reads.
inline size_t refreshBytes(size_t modelBytes) {
  proto::Frame request;
  request.type = proto::FrameType::GetModel;
  size_t total =
      wireBytes(request) + wireBytes(replyFrame(proto::FrameType::ModelReply, 0, modelBytes));
  for (int16_t code : refreshCodes()) total += readCallBytes(code, 1);
  return total;
}

inline double wireMillis(size_t bytes, uint32_t baud) {
  return static_cast<double>(proto::wireTimeMicros(bytes, baud)) / 1000.0;
}

}  // namespace bench

namespace bench {

// One row of the summary table that bench/run prints: a figure, its floor or reference from
// the same run, and the largest ratio that the target allows (0 = no ratio target; the
// reference is then a plain bound the value must stay under, or nothing when it is 0 too;
// kNoTarget = shown beside its reference only).
inline constexpr double kNoTarget = -1;

inline void row(const char* figure, double value, const char* unit, double reference,
                const char* referenceName, double maxRatio) {
  std::printf("row|%s|%.2f %s|%.2f %s (%s)|%.2f|%s\n", figure, value, unit, reference, unit,
              referenceName, reference > 0 ? value / reference : 0.0,
              maxRatio < 0    ? "-"
              : maxRatio > 0  ? (value / reference <= maxRatio ? "ok" : "MISSED")
              : reference > 0 ? (value <= reference ? "ok" : "MISSED")
                              : "-");
  std::fflush(stdout);
}

// A row whose target is a plain bound of the figure's own unit: the value must be at least
// (a share that must come through) or at most (a count or a time that must stay under) it.
enum class Bound { AtLeast, AtMost };

inline void boundRow(const char* figure, double value, const char* unit, double bound,
                     const char* boundName, Bound kind) {
  const bool ok = kind == Bound::AtLeast ? value >= bound : value <= bound;
  std::printf("row|%s|%.2f %s|%.2f %s (%s)|%.2f|%s\n", figure, value, unit, bound, unit, boundName,
              bound > 0 ? value / bound : 0.0, ok ? "ok" : "MISSED");
  std::fflush(stdout);
}

}  // namespace bench
