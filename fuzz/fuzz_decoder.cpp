// Feeds arbitrary bytes to the streaming decoder and to decodeBody. Every frame that comes out
// must re-encode to the very body it was decoded from (the decoder accepts only the canonical
// form) and decode again to the same frame. Sanitizers catch any access outside the buffers.
#include <cstdlib>
#include <cstring>

#include "lib/protocol/protocol.h"

namespace {

bool sameFrame(const proto::Frame& a, const proto::Frame& b) {
  return a.type == b.type && a.seq == b.seq && a.code == b.code && a.length == b.length &&
         std::memcmp(a.payload.data(), b.payload.data(), a.length) == 0;
}

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// `body` decoded to `frame`: the wire form of `frame` must be `body` plus the delimiter.
void checkReencodes(const proto::Frame& frame, std::span<const uint8_t> body) {
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  const size_t size = proto::encode(frame, wire);
  check(size == body.size() + 1);
  check(std::memcmp(wire.data(), body.data(), body.size()) == 0 && wire[size - 1] == 0);

  proto::Frame again;
  check(proto::decodeBody({wire.data(), size - 1}, again));
  check(sameFrame(frame, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  proto::Frame whole;
  if (proto::decodeBody(input, whole)) {
    checkReencodes(whole, input);
  }

  proto::Decoder decoder;
  size_t bodyStart = 0;
  for (size_t i = 0; i < size; ++i) {
    proto::Frame frame;
    const auto result = decoder.feed(data[i], frame);
    if (data[i] != 0) {
      check(result == proto::Decoder::Result::NeedMore ||
            result == proto::Decoder::Result::Overflow);
      continue;
    }
    // A delimiter: the decoder's verdict must agree with decodeBody on the same body.
    const std::span<const uint8_t> body = input.subspan(bodyStart, i - bodyStart);
    bodyStart = i + 1;
    proto::Frame direct;
    const bool valid = proto::decodeBody(body, direct);
    check(valid == (result == proto::Decoder::Result::Frame));
    if (valid) {
      check(sameFrame(frame, direct));
      checkReencodes(frame, body);
    }
  }
  return 0;
}
