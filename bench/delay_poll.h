// The poll's reads through the device library's session straight over the serial transport,
// against a module whose replies come late (tk4d9p-sim --delay D, as a USB adapter that holds
// small replies does), with every copy of a request counted on its way out. Shared by the
// Linux benchmark (bench_delay) and the Windows one under Wine (bench_win32 delay).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/port/transport.h"
#include "lib/protocol/protocol.h"
#include "lib/vz/serial_session.h"
#include "tests/support/library_text.h"

namespace bench {

// The window's time-out of every call.
inline constexpr std::chrono::milliseconds kPollCallTimeout{500};

// Counts the frames the session writes, and among them the copies (a frame again with the
// seq of the one before: the session resends a request unchanged).
class CountingTransport final : public vz::Transport {
 public:
  explicit CountingTransport(std::unique_ptr<vz::Transport> inner) : inner_(std::move(inner)) {}

  uint32_t baud() const override { return inner_->baud(); }
  vz::Clock::time_point now() const override { return inner_->now(); }
  Io write(std::span<const uint8_t> bytes, vz::Clock::time_point deadline) override {
    for (const uint8_t byte : bytes) {
      proto::Frame frame;
      if (decoder_.feed(byte, frame) != proto::Decoder::Result::Frame) continue;
      ++frames;
      if (frames > 1 && frame.seq == lastSeq_) ++copies;
      lastSeq_ = frame.seq;
    }
    return inner_->write(bytes, deadline);
  }
  Io read(std::span<uint8_t> into, size_t& got, vz::Clock::time_point deadline) override {
    return inner_->read(into, got, deadline);
  }
  void discardInput() override { inner_->discardInput(); }
  void discardOutput() override { inner_->discardOutput(); }

  int64_t frames = 0;
  int64_t copies = 0;

 private:
  std::unique_ptr<vz::Transport> inner_;
  proto::Decoder decoder_;
  uint8_t lastSeq_ = 0;
};

struct DelayFigures {
  double medianTickMs = 0;
  double p99TickMs = 0;
  int64_t copies = 0;  // copies sent during the measured ticks
  int64_t requests = 0;
  std::string failure;  // empty when every call was answered
};

// Connects to `port` at `baud` and times `ticks` polls (after two to warm up).
inline DelayFigures delayedPoll(const std::string& port, uint32_t baud, int ticks) {
  DelayFigures figures;
  const vz::SerialContext context{port, baud, {}, {}, nullptr};
  try {
    auto counting = std::make_unique<CountingTransport>(vz::openTransport(port, baud, context));
    CountingTransport& counted = *counting;
    vz::SerialSession session;
    session.setTimeout(kPollCallTimeout);
    session.start(std::move(counting), context);
    std::vector<double> samples;
    int64_t framesBefore = 0;
    int64_t copiesBefore = 0;
    for (int i = 0; i < ticks + 2; ++i) {
      if (i == 2) {
        framesBefore = counted.frames;
        copiesBefore = counted.copies;
      }
      const auto start = Clock::now();
      for (const PollRead& read : pollReads()) {
        vz::SerialContext c = context;
        c.code = read.code;
        session.transact(proto::makeCall(0, read.code, 0), proto::FrameType::CallReply, c);
      }
      if (i >= 2) samples.push_back(millisSince(start));
    }
    figures.medianTickMs = median(samples);
    figures.p99TickMs = percentile(samples, 0.99);
    figures.copies = counted.copies - copiesBefore;
    figures.requests = counted.frames - framesBefore;
  } catch (VZException* e) {
    ExceptionRef guard(e);
    figures.failure = support::messageOf(e);
  }
  return figures;
}

// The rows of one delay: the tick beside its bound (wire time + 10 x D, 10 % over it
// allowed; with no delay the bound is the wire time alone, held to bench_tick's 1.2) and the
// copies beside 0. Under Wine (`informational`) the tick is shown beside its bound only, as
// every Wine figure is.
inline void delayRows(const char* prefix, uint32_t baud, int delayMs, const DelayFigures& f,
                      bool informational = false) {
  const std::string at = std::string(prefix) + "poll tick @" + std::to_string(baud) + ", replies " +
                         std::to_string(delayMs) + " ms late";
  const double bound = wireMillis(pollBytes(), baud) + 10.0 * delayMs;
  if (!f.failure.empty()) {  // no figure: a missed target, whatever it was
    std::printf("row|%s|failed|%.2f ms (wire time + 10 x delay)|-|MISSED\n", at.c_str(), bound);
  } else {
    const double ratio = informational ? kNoTarget : delayMs == 0 ? 1.2 : 1.1;
    row(at.c_str(), f.medianTickMs, "ms", bound, "wire time + 10 x delay", ratio);
  }
  const std::string copies = at + ": copies sent";
  boundRow(copies.c_str(), static_cast<double>(f.copies), "", 0, "none when nothing is lost",
           Bound::AtMost);
  std::printf(
      "delay %2d ms @%-7u tick median %7.2f ms  p99 %7.2f ms  requests %lld  copies %lld%s%s\n",
      delayMs, baud, f.medianTickMs, f.p99TickMs, static_cast<long long>(f.requests),
      static_cast<long long>(f.copies), f.failure.empty() ? "" : "  failed: ", f.failure.c_str());
  std::fflush(stdout);
}

}  // namespace bench
