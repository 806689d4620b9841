// Encoding, decoding, CRC, stuffing, argument encoding, the streaming decoder and the wire
// budget of a poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <random>
#include <string>

#include "frame_test_support.h"

namespace {

using proto::Decoder;
using proto::Frame;
using proto::FrameType;
using proto_test::Bytes;
using proto_test::decodeAll;
using proto_test::makeFrame;
using proto_test::wireOf;

// The braces pick the iterator-pair constructor, because a string iterator cannot convert to a
// byte and so cannot be read as a list of elements.
Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Crc16, MatchesTheCcittFalseCheckValueAndChains) {
  // The nine ASCII digits are the customary input for comparing CRC variants; 0x29B1 identifies
  // the one that starts at 0xFFFF and applies no final XOR.
  const Bytes check = bytesOf("123456789");
  EXPECT_EQ(proto::crc16(check), 0x29B1);
  // With no input the start value comes back unchanged. That is also what makes chaining possible:
  // a result can be handed in as the next start value without undoing anything.
  EXPECT_EQ(proto::crc16({}), 0xFFFF);
  EXPECT_EQ(proto::crc16(Bytes{0x00}), 0xE1F0);
  // Computing over two parts with the running value equals computing over the whole.
  const std::span<const uint8_t> all(check);
  // The CRC of "1234" is the start value for "56789", so the sum must come out as for the nine
  // digits in one go.
  EXPECT_EQ(proto::crc16(all.subspan(4), proto::crc16(all.first(4))), 0x29B1);
}

// Exact bytes, so that another implementation (or the documentation) can be checked
// against them. Code bytes: 0x87 = block of 6, 0xD2 = 1, 0xB1 = 0, 0xE4 = 3, 0x78 = 7.
TEST(Encode, WritesTheDocumentedBytes) {
  // The content 03 01 02 01 6F 5E is type, sequence number, function code with its low byte first,
  // and CRC. Argument 0 takes no payload byte, and without a zero in the content one block of 6
  // holds it all.
  EXPECT_EQ(wireOf(proto::makeCall(1, 0x0102, 0)),
            (Bytes{0x87, 0x03, 0x01, 0x02, 0x01, 0x6F, 0x5E, 0x00}));
  // The argument -2 travels as the single byte FE, which makes 7 content bytes and so the code
  // byte 0x78.
  EXPECT_EQ(wireOf(proto::makeCall(7, static_cast<int16_t>(0xFEFF), -2)),
            (Bytes{0x78, 0x03, 0x07, 0xFF, 0xFE, 0xFE, 0x8F, 0x5F, 0x00}));
  // The content is 01 00 00 00 01 7C AB. Each code byte but the last also stands for the zero
  // after its block: 01 and a zero, two empty blocks with a zero each, then the last block of 3
  // with no zero implied.
  EXPECT_EQ(wireOf(proto::makeHello(0)),
            (Bytes{0xD2, 0x01, 0xB1, 0xB1, 0xE4, 0x01, 0x7C, 0xAB, 0x00}));
}

// A payload of `length` bytes that mixes zeros, 0xFF and other values.
Bytes mixedPayload(size_t length) {
  Bytes payload(length);
  for (size_t i = 0; i < length; ++i) {
    // The zero is tested first, so it wins where both patterns meet, as at index 17. The payload
    // begins 31 32 00 FF 35 36 37 00.
    payload[i] = i % 5 == 2 ? 0x00 : i % 7 == 3 ? 0xFF : static_cast<uint8_t>(0x31 + i);
  }
  return payload;
}

// A payload that the encoder accepts for `type` at `length`, or nothing if no such payload.
std::optional<Bytes> payloadFor(FrameType type, size_t length) {
  // Lengths that break a type's rule give nullopt, which the round-trip test skips. A new frame
  // type needs a case here and an entry in that test's list of types, or it goes untested.
  switch (type) {
    case FrameType::Hello:
    case FrameType::HelloReply:
      return length == 1 ? std::optional<Bytes>(Bytes{proto::kVersion}) : std::nullopt;
    case FrameType::Error:
      // The last error code there is: the one after it is refused (DecodeBody below).
      return length == 1
                 ? std::optional<Bytes>(Bytes{static_cast<uint8_t>(proto::ErrorCode::StoreFailed)})
                 : std::nullopt;
    case FrameType::Call: {  // an argument that needs exactly `length` bytes
      const int32_t arguments[] = {0, -100, 300, -70000, INT32_MIN};
      // This must come before the lookup below, because the length is the index into a table that
      // ends with the four-byte argument.
      if (length > proto::kMaxArgumentBytes) return std::nullopt;
      std::array<uint8_t, proto::kMaxArgumentBytes> bytes{};
      // Guards the table itself: entry n must need exactly n bytes. For example 300 is 0x012C and
      // needs two, while -70000 lies below the two-byte minimum of -32768 and needs three.
      EXPECT_EQ(proto::encodeArgument(arguments[length], bytes), length);
      return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
    }
    case FrameType::CallReply:
      return length <= proto::kMaxReplyPayload ? std::optional(mixedPayload(length)) : std::nullopt;
    case FrameType::ModelReply:
      return std::optional(mixedPayload(length));
    case FrameType::GetModel:
    case FrameType::Init:
    case FrameType::InitReply:
      return length == 0 ? std::optional<Bytes>(Bytes{}) : std::nullopt;
  }
  // Reached only by a value that is none of the listed enumerators, which a cast can produce.
  return std::nullopt;
}

// The other types must have a code of 0; the encoder refuses a Hello with code 5, for instance, so
// the round-trip test tries several codes only for these three.
bool carriesFunctionCode(FrameType type) {
  return type == FrameType::Call || type == FrameType::CallReply || type == FrameType::Error;
}

// Runs each accepted combination through encode and then through both ways in: decodeBody on the
// whole body, and the byte-wise Decoder on the full wire form. Both must return the frame that was
// sent.
TEST(EncodeDecode, EveryTypeLengthCodeAndSeqRoundTrips) {
  const FrameType types[] = {FrameType::Hello,      FrameType::HelloReply, FrameType::Call,
                             FrameType::CallReply,  FrameType::Error,      FrameType::GetModel,
                             FrameType::ModelReply, FrameType::Init,       FrameType::InitReply};
  int cases = 0;
  for (FrameType type : types) {
    for (size_t length : {0, 1, 2, 3, 4, 8, 32, 64}) {
      const auto payload = payloadFor(type, length);
      if (!payload) continue;
      const std::vector<uint16_t> codes = carriesFunctionCode(type)
                                              ? std::vector<uint16_t>{0xFEFF, 0xFEEF, 0x0000}
                                              : std::vector<uint16_t>{0};
      // 0x0000 puts two zero bytes in the header for the stuffing to remove, and 0xFEFF puts an
      // 0xFF there, the value that also serves as the code byte of a full block.
      for (uint16_t code : codes) {
        for (uint8_t seq : {uint8_t{0}, uint8_t{1}, uint8_t{255}}) {
          const Frame frame = makeFrame(type, seq, code, *payload);
          SCOPED_TRACE(testing::PrintToString(frame));
          const Bytes wire = wireOf(frame);
          ASSERT_FALSE(wire.empty());
          EXPECT_EQ(wire.back(), 0x00);
          // A second zero would end the frame early at the receiver, so this is the property the
          // stuffing exists for.
          EXPECT_EQ(std::count(wire.begin(), wire.end(), 0x00), 1) << "only the delimiter";
          EXPECT_LE(wire.size(), proto::kMaxWireFrame);

          Frame direct;
          // decodeBody takes the body without its delimiter, hence the size less one.
          ASSERT_TRUE(proto::decodeBody({wire.data(), wire.size() - 1}, direct));
          EXPECT_EQ(direct, frame);
          Decoder decoder;
          const auto frames = decodeAll(decoder, wire);
          ASSERT_EQ(frames.size(), 1u);
          EXPECT_EQ(frames[0], frame);
          ++cases;
        }
      }
    }
  }
  // Skipped payloads count nothing, so a payloadFor that refused too much would otherwise pass
  // unnoticed. Call alone gives 5 lengths x 3 codes x 3 sequence numbers = 45 cases, so more than
  // one type has to contribute.
  EXPECT_GT(cases, 60);  // the table did not come out empty
}

TEST(Encode, RefusesFramesTheReceiverWouldDrop) {
  // Each frame breaks one rule. The two Call entries with a sound length but a longer form than
  // needed matter because an argument has a single valid encoding: 0 is no byte at all and -1 is
  // one 0xFF.
  const struct {
    const char* what;
    Frame frame;
  } cases[] = {
      {"unknown type", makeFrame(static_cast<FrameType>(0x0A), 1, 0, {})},
      {"type 0", makeFrame(static_cast<FrameType>(0x00), 1, 0, {})},
      {"Hello without version", makeFrame(FrameType::Hello, 1, 0, {})},
      {"Hello with a code", makeFrame(FrameType::Hello, 1, 5, {proto::kVersion})},
      {"HelloReply of 2 bytes", makeFrame(FrameType::HelloReply, 1, 0, {1, 1})},
      {"Call argument of 5 bytes", makeFrame(FrameType::Call, 1, 0x10, {1, 2, 3, 4, 5})},
      {"Call argument 0 written out", makeFrame(FrameType::Call, 1, 0x10, {0x00})},
      {"Call argument -1 in two bytes", makeFrame(FrameType::Call, 1, 0x10, {0xFF, 0xFF})},
      {"CallReply of 33 bytes", makeFrame(FrameType::CallReply, 1, 0x10, Bytes(33, 7))},
      {"Error without error code", makeFrame(FrameType::Error, 1, 0x10, {})},
      {"Error with unknown error code", makeFrame(FrameType::Error, 1, 0x10, {9})},
      {"Error of 2 bytes", makeFrame(FrameType::Error, 1, 0x10, {1, 1})},
      {"GetModel with payload", makeFrame(FrameType::GetModel, 1, 0, {1})},
      {"ModelReply with a code", makeFrame(FrameType::ModelReply, 1, 0x10, bytesOf("HX"))},
      {"Init with payload", makeFrame(FrameType::Init, 1, 0, {1})},
      {"InitReply with a code", makeFrame(FrameType::InitReply, 1, 3, {})},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, proto::kMaxWireFrame> wire{};
    EXPECT_EQ(proto::encode(c.frame, wire), 0u) << c.what;
  }

  Frame tooLong = makeFrame(FrameType::ModelReply, 1, 0, {});
  // The length is set by hand to claim one byte more than the largest payload. The encoder has to
  // refuse on the length before it copies any payload.
  tooLong.length = proto::kMaxPayload + 1;
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  EXPECT_EQ(proto::encode(tooLong, wire), 0u) << "payload beyond the buffer";

  const Frame fine = proto::makeCall(1, 0x10, 5);
  // Header 4, argument 1 and CRC 2 make 7 content bytes; one code byte and the delimiter bring the
  // frame to 9. A buffer of 8 must give 0 and one of 9 must be enough.
  std::array<uint8_t, 8> small{};
  EXPECT_EQ(proto::encode(fine, small), 0u) << "output one byte short";
  std::array<uint8_t, 9> exact{};
  EXPECT_EQ(proto::encode(fine, exact), 9u);
}

// Frames that carry a correct CRC but break a rule of the frame layout.
TEST(DecodeBody, RejectsWellFramedContentThatBreaksTheLayout) {
  // The bytes run from the type to the end of the payload, with the function code low byte first.
  // encodeContent adds CRC and stuffing without judging the layout, so a refusal must come from
  // the layout rules.
  const struct {
    const char* what;
    Bytes typeToPayload;
  } cases[] = {
      {"no header", {}},
      {"header cut short", {0x03, 0x01, 0x10}},
      {"unknown type", {0x0A, 0x01, 0x00, 0x00}},
      {"type 0xFF", {0xFF, 0x01, 0x00, 0x00}},
      {"Hello without version", {0x01, 0x01, 0x00, 0x00}},
      {"Hello with a code", {0x01, 0x01, 0x01, 0x00, proto::kVersion}},
      {"Call argument of 5 bytes", {0x03, 0x01, 0x10, 0x00, 1, 2, 3, 4, 5}},
      {"Call argument not in shortest form", {0x03, 0x01, 0x10, 0x00, 0x05, 0x00}},
      {"Error of 2 bytes", {0x05, 0x01, 0x10, 0x00, 1, 1}},
      {"Error with error code 0", {0x05, 0x01, 0x10, 0x00, 0}},
      {"Error with the code after the last", {0x05, 0x01, 0x10, 0x00, 6}},
      {"GetModel with payload", {0x06, 0x01, 0x00, 0x00, 1}},
      {"ModelReply with a code", {0x07, 0x01, 0x00, 0x01, 'H'}},
      {"InitReply with payload", {0x09, 0x01, 0x00, 0x00, 1}},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, proto::kMaxWireFrame> wire{};
    const size_t size = proto::encodeContent(c.typeToPayload, wire);
    // Without this, a failed encode would make the size less one below wrap round to a huge
    // length. Even the empty entry yields a body, since its CRC is still sent.
    ASSERT_GT(size, 0u) << c.what;
    Frame frame;
    EXPECT_FALSE(proto::decodeBody({wire.data(), size - 1}, frame)) << c.what;
    Decoder decoder;
    Frame out;
    Decoder::Result last = Decoder::Result::NeedMore;
    // The loop includes the delimiter, and a body is judged only there, so the last result is the
    // verdict on the frame.
    for (size_t i = 0; i < size; ++i) last = decoder.feed(wire[i], out);
    EXPECT_EQ(last, Decoder::Result::Bad) << c.what;
  }

  Bytes callReply33 = {0x04, 0x01, 0x10, 0x00};
  // Four header bytes plus 33 of payload, one more than a CallReply may carry. ModelReply accepts
  // longer payloads, so this checks a limit of the type and not the size of the payload buffer.
  callReply33.resize(4 + 33, 0x42);
  std::array<uint8_t, proto::kMaxWireFrame> wire{};
  const size_t size = proto::encodeContent(callReply33, wire);
  Frame frame;
  EXPECT_FALSE(proto::decodeBody({wire.data(), size - 1}, frame)) << "CallReply of 33 bytes";
}

TEST(DecodeBody, RejectsBrokenStuffingAndCrc) {
  const Bytes good = wireOf(proto::makeCall(1, 0x0102, 0));  // 87 03 01 02 01 6F 5E 00
  const auto decodes = [](Bytes body) {
    Frame frame;
    return proto::decodeBody(body, frame);
  };
  const Bytes body(good.begin(), good.end() - 1);
  // Every case below changes a copy of this body, so it must decode before any damage; otherwise
  // the refusals would prove nothing.
  ASSERT_TRUE(decodes(body));

  Bytes badCrc = body;
  // Index 6 is the last CRC byte, 5E, which becomes 5F; the stuffing stays intact, so only the CRC
  // comparison can refuse it.
  badCrc[6] ^= 0x01;
  EXPECT_FALSE(decodes(badCrc)) << "CRC";
  Bytes plainCobs = body;
  plainCobs[0] = 0x07;  // what plain COBS would write
  EXPECT_FALSE(decodes(plainCobs)) << "code byte that is not a codeword";
  Bytes blockTooLong = body;
  blockTooLong[0] = 0x78;  // block of 7 in a body with 6 data bytes
  EXPECT_FALSE(decodes(blockTooLong)) << "block past the end";
  Bytes withZero = body;
  withZero[3] = 0x00;
  EXPECT_FALSE(decodes(withZero)) << "zero inside a body";
  EXPECT_FALSE(decodes({})) << "empty body";
  // kMaxWireFrame counts the delimiter, so a body of that many bytes is already one too long.
  EXPECT_FALSE(decodes(Bytes(proto::kMaxWireFrame, 0x87))) << "longer than any frame";
}

// A CallReply whose content (header, payload and CRC) has no zero byte at all, so that every
// block but the last is a full one.
Frame zeroFreeReply(size_t payloadLength) {
  Bytes payload(payloadLength, 0x5A);
  for (uint8_t tweak = 1;; ++tweak) {
    // Only the last payload byte varies, starting at 1 so that it does not bring in a zero itself,
    // until neither byte of the CRC is zero.
    if (payloadLength > 0) payload.back() = tweak;
    const Frame frame = makeFrame(FrameType::CallReply, 0x11, 0x2233, payload);
    // Must match what the encoder sends for this frame: type 04, sequence number 11, then code
    // 0x2233 low byte first. If the header layout changes, the CRC tested here would no longer be
    // the one on the wire.
    Bytes content = {0x04, 0x11, 0x33, 0x22};
    content.insert(content.end(), payload.begin(), payload.end());
    const uint16_t crc = proto::crc16(content);
    if ((crc & 0xFF) != 0 && (crc >> 8) != 0) return frame;
  }
}

TEST(Stuffing, LongRunsSplitIntoFullBlocksAndRoundTrip) {
  // The lengths sit around the block limits. With 4 header and 2 CRC bytes, payloads of 8 and 22
  // give 14 and 28 content bytes, exactly one and two full blocks.
  for (size_t payloadLength : {7, 8, 9, 21, 22, 23, 32}) {
    const Frame frame = zeroFreeReply(payloadLength);
    const size_t content = proto::kHeaderSize + payloadLength + proto::kCrcSize;
    // Counts the full blocks that have another block after them. The subtraction keeps content
    // that ends on a block limit from counting one too many: 14 bytes give 13 / 14 = 0 and a frame
    // of 16, while 15 bytes give 1 and a frame of 18.
    const size_t fullBlocks = (content - 1) / proto::kMaxBlockData;
    const Bytes wire = wireOf(frame);
    EXPECT_EQ(wire.size(), content + 1 + fullBlocks + 1) << payloadLength;
    Decoder decoder;
    const auto frames = decodeAll(decoder, wire);
    ASSERT_EQ(frames.size(), 1u) << payloadLength;
    EXPECT_EQ(frames[0], frame);
  }
  // The largest frame there is still fits kMaxWireFrame.
  Bytes model(proto::kMaxPayload, 'M');
  EXPECT_LE(wireOf(makeFrame(FrameType::ModelReply, 0xFF, 0, model)).size(), proto::kMaxWireFrame);
}

TEST(Stuffing, OnlyTheEncodersFormIsAccepted) {
  // 14 content bytes without a zero: one full block and nothing after it.
  const Bytes wire = wireOf(zeroFreeReply(8));
  ASSERT_EQ(wire.size(), 16u);
  ASSERT_EQ(wire[0], 0xFF);  // code byte of a full block
  Bytes body(wire.begin(), wire.end() - 1);
  Frame frame;
  // The unchanged body has to pass first, so that the refusal below can only come from the added
  // byte.
  ASSERT_TRUE(proto::decodeBody(body, frame));
  body.push_back(0xB1);  // an empty last block adds nothing, but the encoder never writes it
  EXPECT_FALSE(proto::decodeBody(body, frame));
}

// Content of any length, as fault injection sends it: within its bound, no zero but the
// delimiter, and a buffer one byte short of the result is refused rather than overrun.
TEST(Stuffing, AnyLengthFitsItsBoundAndAShortBufferIsRefused) {
  const struct {
    const char* name;
    Bytes content;
  } cases[] = {
      {"empty", {}},
      {"one zero", {0}},
      {"a full block", Bytes(proto::kMaxBlockData, 0x4D)},
      {"a full block and a zero",
       [] {
         Bytes b(proto::kMaxBlockData, 0x4D);
         b.push_back(0);
         return b;
       }()},
      {"zeros only", Bytes(40, 0)},
      {"far longer than a frame", Bytes(1000, 0x4D)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 8 spare bytes keep out[size] inside the buffer even when the result reaches its bound,
    // and their 0xEE shows whether anything was written past the end.
    Bytes out(proto::stuffedSizeBound(c.content.size()) + 8, 0xEE);
    const size_t size = proto::stuff(c.content, out);
    ASSERT_GT(size, 0u);
    EXPECT_LE(size, proto::stuffedSizeBound(c.content.size()));
    EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<ptrdiff_t>(size), 0), 1);
    EXPECT_EQ(out[size - 1], 0);
    EXPECT_EQ(out[size], 0xEE) << "wrote past its result";

    Bytes exact(size);
    EXPECT_EQ(proto::stuff(c.content, exact), size);
    Bytes shortByOne(size - 1, 0xEE);
    // A result of 0 can mean refusal because even empty content stuffs to at least one byte, as
    // asserted above.
    EXPECT_EQ(proto::stuff(c.content, shortByOne), 0u);
  }
}

TEST(Argument, ShortestTwosComplementRoundTrips) {
  // Bytes go lowest first and the top bit of the last one is the sign. That is why 128 needs a 00
  // after its 0x80, which alone would read as -128, and why -129 is 7F FF. The values sit on both
  // sides of each change of length.
  const struct {
    int32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {}},
      {1, {0x01}},
      {-1, {0xFF}},
      {127, {0x7F}},
      {128, {0x80, 0x00}},
      {-128, {0x80}},
      {-129, {0x7F, 0xFF}},
      {255, {0xFF, 0x00}},
      {32767, {0xFF, 0x7F}},
      {32768, {0x00, 0x80, 0x00}},
      {-32768, {0x00, 0x80}},
      {-32769, {0xFF, 0x7F, 0xFF}},
      {8388607, {0xFF, 0xFF, 0x7F}},
      {8388608, {0x00, 0x00, 0x80, 0x00}},
      {INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F}},
      {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, proto::kMaxArgumentBytes> out{};
    const uint8_t count = proto::encodeArgument(c.value, out);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + count), c.bytes) << c.value;
    EXPECT_EQ(proto::decodeArgument(c.bytes), c.value) << c.value;

    // The same value again as part of a whole frame, where its zero bytes pass through the
    // stuffing and the payload length is all that tells the receiver how wide the argument is.
    Frame call = proto::makeCall(9, 0x0042, c.value);
    EXPECT_EQ(call.length, c.bytes.size());
    Decoder decoder;
    const auto frames = decodeAll(decoder, wireOf(call));
    ASSERT_EQ(frames.size(), 1u) << c.value;
    EXPECT_EQ(proto::decodeArgument(frames[0].data()), c.value);
  }
}

TEST(Frames, BuildersFillTheDocumentedFields) {
  const Frame hello = proto::makeHello(42);
  EXPECT_EQ(hello.type, FrameType::Hello);
  EXPECT_EQ(hello.seq, 42);
  EXPECT_EQ(hello.code, 0);
  EXPECT_EQ(hello.data().size(), 1u);
  EXPECT_EQ(hello.payload[0], proto::kVersion);

  // The code goes in as a signed 16-bit number, here -273, and must be stored as the same bit
  // pattern, 0xFEEF.
  const Frame call = proto::makeCall(3, static_cast<int16_t>(0xFEEF), 0);
  EXPECT_EQ(call.type, FrameType::Call);
  EXPECT_EQ(call.code, 0xFEEF);
  EXPECT_EQ(call.length, 0);

  const Frame error = proto::makeError(4, 0xFEFF, proto::ErrorCode::BadArgument);
  EXPECT_EQ(error.type, FrameType::Error);
  EXPECT_EQ(error.seq, 4);
  EXPECT_EQ(error.code, 0xFEFF);
  EXPECT_EQ(error.data().size(), 1u);
  EXPECT_EQ(error.payload[0], static_cast<uint8_t>(proto::ErrorCode::BadArgument));
}

TEST(Decoder, EverySequenceNumberSurvivesBackToBackFrames) {
  Bytes stream;
  std::vector<Frame> sent;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop. The
  // arguments run from -128 to 127, so the frames carry one payload byte, or none at sequence
  // number 128.
  for (int seq = 0; seq < 256; ++seq) {
    sent.push_back(proto::makeCall(static_cast<uint8_t>(seq), 0x0100, seq - 128));
    const Bytes wire = wireOf(sent.back());
    stream.insert(stream.end(), wire.begin(), wire.end());
  }
  // One decoder takes the whole stream, so state left over from a frame would show up in the next.
  Decoder decoder;
  EXPECT_EQ(decodeAll(decoder, stream), sent);
}

TEST(Decoder, EmptyBodiesAreIgnored) {
  const Frame frame = proto::makeHello(5);
  Bytes stream = {0x00, 0x00, 0x00};
  const Bytes wire = wireOf(frame);
  stream.insert(stream.end(), wire.begin(), wire.end());
  stream.insert(stream.end(), {0x00, 0x00});
  Decoder decoder;
  for (size_t i = 0; i < stream.size(); ++i) {
    Frame out;
    const auto result = decoder.feed(stream[i], out);
    // Three leading zeros and the 9 bytes of a Hello put the frame's delimiter at index 11.
    // Everywhere else, the empty bodies before and after included, the decoder must report
    // NeedMore and neither Frame nor Bad.
    const bool delimiterOfFrame = i == 3 + wire.size() - 1;
    EXPECT_EQ(result, delimiterOfFrame ? Decoder::Result::Frame : Decoder::Result::NeedMore) << i;
    if (delimiterOfFrame) {
      EXPECT_EQ(out, frame);
    }
  }
}

TEST(Decoder, ResynchronisesAtTheDelimiterAfterRandomJunk) {
  const Frame frame = makeFrame(FrameType::CallReply, 77, 0xFEFF, {1, 0, 0, 0x80});
  const Bytes wire = wireOf(frame);
  std::mt19937 random(20240501);
  for (int round = 0; round < 200; ++round) {
    // The length may be 0, and the junk may hold zeros of its own, so the decoder meets anything
    // from an empty body to several broken ones before the real frame.
    Bytes stream(random() % 300);
    for (auto& byte : stream) byte = static_cast<uint8_t>(random());
    stream.push_back(0x00);  // the end of whatever frame the junk was part of
    stream.insert(stream.end(), wire.begin(), wire.end());
    Decoder decoder;
    const auto frames = decodeAll(decoder, stream);
    ASSERT_FALSE(frames.empty()) << round;
    // Only the last frame is compared, because random bytes could by chance form a valid frame
    // earlier in the stream.
    EXPECT_EQ(frames.back(), frame) << round;
  }
}

TEST(Decoder, JunkWithoutDelimiterCostsOnlyTheFrameItRunsInto) {
  const Frame first = proto::makeCall(1, 0x0010, 0);
  const Frame second = proto::makeCall(2, 0x0010, 0);
  Bytes stream = {0x13, 0x37, 0x42};  // noise on the line just before a frame
  for (const Frame& f : {first, second}) {
    const Bytes wire = wireOf(f);
    stream.insert(stream.end(), wire.begin(), wire.end());
  }
  Decoder decoder;
  // The noise and the first frame share one body, which is refused at the first frame's delimiter.
  // That same delimiter gives the second frame a fresh start.
  EXPECT_EQ(decodeAll(decoder, stream), std::vector<Frame>{second});
}

TEST(Decoder, OverflowIsReportedOnceAndTheNextFrameDecodes) {
  Decoder decoder;
  Frame out;
  int overflows = 0;
  // Three times the longest frame without a zero shows that after the single Overflow the rest of
  // the body is swallowed as NeedMore.
  for (size_t i = 0; i < 3 * proto::kMaxWireFrame; ++i) {
    const auto result = decoder.feed(0x5A, out);
    ASSERT_NE(result, Decoder::Result::Frame);
    ASSERT_NE(result, Decoder::Result::Bad);
    overflows += result == Decoder::Result::Overflow;
  }
  EXPECT_EQ(overflows, 1);
  // The body was already reported as an overflow, so its delimiter must not report it again as
  // Bad; it only ends the dropping.
  EXPECT_EQ(decoder.feed(0x00, out), Decoder::Result::NeedMore) << "end of the dropped body";
  const Frame frame = proto::makeHello(9);
  EXPECT_EQ(decodeAll(decoder, wireOf(frame)), std::vector<Frame>{frame});

  // The longest body a frame may have is not an overflow, just a bad frame.
  Decoder fresh;
  // Feeds kMaxWireFrame - 1 bytes, which leaves room for just the delimiter that follows.
  for (size_t i = 0; i + 1 < proto::kMaxWireFrame; ++i) {
    ASSERT_EQ(fresh.feed(0x5A, out), Decoder::Result::NeedMore);
  }
  EXPECT_EQ(fresh.feed(0x00, out), Decoder::Result::Bad);
}

// The overflow comes with the first byte that no frame can have, not one later: a body of
// kMaxWireFrame - 1 bytes (the delimiter makes the frame) is the longest one that is only bad.
TEST(Decoder, OverflowAtTheFirstByteBeyondTheLongestFrame) {
  constexpr size_t kLongestBody = proto::kMaxWireFrame - 1;
  struct Case {
    const char* name;
    size_t body;
    std::optional<size_t> overflowAt;  // 1-based byte that reports it
    Decoder::Result atDelimiter;
  };
  // In the last row the overflow comes one byte before the body ends, so the final byte is
  // swallowed quietly, and so is the delimiter.
  const Case cases[] = {
      {"one byte short of the longest", kLongestBody - 1, std::nullopt, Decoder::Result::Bad},
      {"the longest", kLongestBody, std::nullopt, Decoder::Result::Bad},
      {"one byte longer", kLongestBody + 1, kLongestBody + 1, Decoder::Result::NeedMore},
      {"two bytes longer", kLongestBody + 2, kLongestBody + 1, Decoder::Result::NeedMore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder decoder;
    Frame out;
    std::optional<size_t> overflowAt;
    // Counts from 1 so that i is the number of bytes fed so far and can be compared with
    // overflowAt directly.
    for (size_t i = 1; i <= c.body; ++i) {
      const Decoder::Result result = decoder.feed(0x5A, out);
      if (result == Decoder::Result::Overflow) {
        EXPECT_FALSE(overflowAt) << "reported twice";
        overflowAt = i;
      } else {
        ASSERT_EQ(result, Decoder::Result::NeedMore) << "byte " << i;
      }
    }
    EXPECT_EQ(overflowAt, c.overflowAt);
    EXPECT_EQ(decoder.feed(0x00, out), c.atDelimiter);
  }
}

TEST(Decoder, ReportsABadFrameAndCarriesOn) {
  const Frame frame = proto::makeCall(3, 0x0010, 1);
  Bytes damaged = wireOf(frame);
  // Index 3 holds the low byte of the code, 0x10, so this flip makes it 0x00, which the decoder
  // takes for a delimiter. The frame is cut in two, and the result kept in last is the one for the
  // second part.
  damaged[3] ^= 0x10;
  Decoder decoder;
  Frame out;
  Decoder::Result last = Decoder::Result::NeedMore;
  for (uint8_t byte : damaged) last = decoder.feed(byte, out);
  EXPECT_EQ(last, Decoder::Result::Bad);
  EXPECT_EQ(decodeAll(decoder, wireOf(frame)), std::vector<Frame>{frame});
}

TEST(Decoder, ResetForgetsAPartialFrame) {
  const Bytes wire = wireOf(proto::makeCall(1, 0x0010, 0));
  Decoder decoder;
  Frame out;
  // These four bytes hold no zero, so the decoder is left in the middle of a body. Without the
  // reset they would run into the next frame and spoil it, as the noise does in the junk test
  // above.
  for (size_t i = 0; i < 4; ++i) decoder.feed(wire[i], out);
  decoder.reset();
  const Frame frame = proto::makeCall(2, 0x0020, 0);
  EXPECT_EQ(decodeAll(decoder, wireOf(frame)), std::vector<Frame>{frame});
}

// Bytes on the wire of one poll: 9 function calls, each a request without argument and a
// reply. The figures are the ones docs/protocol.md gives.
TEST(WireBudget, PollAndHandshakeSizesAreAsDocumented) {
  // Content of up to kMaxBlockData bytes always takes content + 2 bytes on the wire, whatever
  // the values: one code byte and the delimiter.
  std::mt19937 random(7);
  // A payload of 8 with 4 header and 2 CRC bytes makes 14, the most a single block can hold; a
  // longer payload could need a second code byte.
  for (size_t length = 0; length <= 8; ++length) {
    for (int round = 0; round < 200; ++round) {
      Bytes payload(length);
      // About a third of the bytes are forced to zero, since a zero costs nothing extra: the code
      // byte of the next block takes its place.
      for (auto& byte : payload) byte = random() % 3 == 0 ? 0 : static_cast<uint8_t>(random());
      const Frame reply = makeFrame(FrameType::CallReply, static_cast<uint8_t>(random()),
                                    static_cast<uint16_t>(random()), payload);
      ASSERT_EQ(wireOf(reply).size(), proto::kHeaderSize + length + proto::kCrcSize + 2);
    }
  }

  const size_t request = wireOf(proto::makeCall(0xFF, static_cast<int16_t>(0xFEFF), 0)).size();
  const auto reply = [](size_t bytes) {
    return wireOf(makeFrame(FrameType::CallReply, 0xFF, 0xFEFF, Bytes(bytes, 0x7F))).size();
  };
  EXPECT_EQ(request, 8u);
  EXPECT_EQ(reply(1), 9u);
  EXPECT_EQ(reply(4), 12u);
  EXPECT_EQ(reply(8), 16u);

  // GetStatusWord (4-byte reply), GetInputChannels and GetOutputChannels (8 bytes each),
  // and six reads of one byte.
  const size_t poll = (request + reply(4)) + 2 * (request + reply(8)) + 6 * (request + reply(1));
  EXPECT_EQ(poll, 170u);
  EXPECT_LE(poll, 180u);
  // A byte takes 10 bit times with its start and stop bits, so 1700 bits at 4800 baud last
  // 354166.67 microseconds, and the fraction is dropped.
  EXPECT_EQ(proto::wireTimeMicros(poll, 4800), 354'166);
  EXPECT_LT(proto::wireTimeMicros(poll, 4800), 500'000);

  const size_t hello = wireOf(proto::makeHello(0)).size();
  const size_t helloReply =
      wireOf(makeFrame(FrameType::HelloReply, 0, 0, {proto::kVersion})).size();
  EXPECT_EQ(hello, 9u);
  EXPECT_EQ(helloReply, 9u);
  // Two frames of 9 bytes are 180 bit times, which at 4800 baud is exactly 37.5 ms.
  EXPECT_EQ(proto::wireTimeMicros(hello + helloReply, 4800), 37'500);
}

}  // namespace
