// The simulator's behaviour without a port: command line, model table, settings and live
// values. The EEPROM file: test_eeprom.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/commands.h"
#include "lib/protocol/utf8.h"
#include "tools/sim/module.h"
#include "tools/sim/options.h"
#include "tools/sim/simulator.h"

namespace F = DeviceFunction;
using sim::Module;
using sim::Options;
using sim::Settings;

namespace {

// Builds the argument vector main would get: the program name first, then the arguments, then a
// null pointer that the count leaves out. The name has to be inserted before the pointers are
// taken, since an insertion moves the strings and would leave earlier pointers dangling. `args` is
// taken by value so that the parser gets writable characters that live until it returns.
std::optional<Options> parse(std::vector<std::string> args, std::string& error) {
  args.insert(args.begin(), "tk4d9p-sim");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return sim::parseArguments(static_cast<int>(args.size()), argv.data(), error);
}

// ---- command line ----

struct GoodArgs {
  const char* name;
  std::vector<std::string> args;
  // Looks at the fields the case is about; a field it does not name can hold anything without
  // failing the case.
  std::function<bool(const Options&)> holds;
};

class ParsesGoodArguments : public ::testing::TestWithParam<GoodArgs> {};

TEST_P(ParsesGoodArguments, IntoTheOptions) {
  std::string error;
  const auto options = parse(GetParam().args, error);
  // Stops here on a refusal, because the next line dereferences the options; the parser's own
  // error text then says why.
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(GetParam().holds(*options));
}

// The last argument turns `name` into the test's name, so names must be unique within the table
// and hold only letters, digits and underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsesGoodArguments,
    ::testing::Values(
        GoodArgs{"Defaults",
                 {},
                 [](const Options& o) {
                   // `vanishAfter` is -1 when the option is absent, because 0 is a value a user
                   // can give, as the Faults case does. A default of 0 could not be told apart
                   // from it.
                   return o.model == "HX-TK4D9P" && o.baud == 115200 && o.pace && o.publish &&
                          o.eepromPath.empty() && o.status == 0 && o.errorCode == 0 &&
                          o.unsupported.empty() && o.noise == 0 && o.drop == 0 && o.delayMs == 0 &&
                          o.vanishAfter == -1 && o.replugMs == 1000 && o.seed == 1 &&
                          o.hostile == sim::Hostile::None && !o.help && !o.version;
                 }},
        GoodArgs{"ModelAndRate",
                 {"--model", "HX-TN7D9P", "--baud", "4800"},
                 [](const Options& o) { return o.model == "HX-TN7D9P" && o.baud == 4800; }},
        GoodArgs{"EqualsForm",
                 {"--baud=2000000", "--model=模块"},
                 [](const Options& o) { return o.baud == 2000000 && o.model == "模块"; }},
        GoodArgs{"EmptyModel", {"--model", ""}, [](const Options& o) { return o.model.empty(); }},
        GoodArgs{"Flags",
                 {"--no-pace", "--no-publish", "--help", "--version"},
                 [](const Options& o) { return !o.pace && !o.publish && o.help && o.version; }},
        GoodArgs{"StatusAsBitPattern",
                 {"--status", "0xFFFFFFFF", "--error-code", "-5"},
                 [](const Options& o) { return o.status == -1 && o.errorCode == -5; }},
        GoodArgs{
            "StatusExtremes",
            {"--status", "-2147483648", "--error-code", "2147483647"},
            [](const Options& o) { return o.status == INT32_MIN && o.errorCode == INT32_MAX; }},
        GoodArgs{"UnsupportedList",
                 {"--unsupported", "5,0xFEFF,-273,25"},
                 [](const Options& o) {
                   // 0xFEFF is 65279, too big for an int16_t, and is taken as a bit pattern: 65279
                   // - 65536 = -257. The same code can therefore be given in hexadecimal or as a
                   // signed decimal.
                   return o.unsupported == std::set<int16_t>{5, -257, -273, 25};
                 }},
        GoodArgs{"Faults",
                 {"--noise", "0.25", "--drop", "1", "--delay", "30", "--vanish-after", "0",
                  "--replug-after", "0", "--seed", "18446744073709551615"},
                 [](const Options& o) {
                   // Comparing doubles with == is exact here, since 0.25 and 1 have exact binary
                   // forms. The seed is the largest 64-bit value, so a parser that went through a
                   // signed or a floating type would lose it.
                   return o.noise == 0.25 && o.drop == 1 && o.delayMs == 30 && o.vanishAfter == 0 &&
                          o.replugMs == 0 && o.seed == UINT64_MAX;
                 }},
        GoodArgs{"Eeprom",
                 {"--eeprom", "/tmp/x.eeprom"},
                 [](const Options& o) { return o.eepromPath == "/tmp/x.eeprom"; }},
        GoodArgs{"Hostile",
                 {"--hostile", "half-reply"},
                 [](const Options& o) { return o.hostile == sim::Hostile::HalfReply; }},
        GoodArgs{"LastOneWins",
                 {"--baud", "9600", "--baud", "4800"},
                 [](const Options& o) { return o.baud == 4800; }}),
    [](const auto& row) { return std::string(row.param.name); });

struct BadArgs {
  const char* name;
  std::vector<std::string> args;
  const char* mentions;  // the error must name this
};

class RejectsBadArguments : public ::testing::TestWithParam<BadArgs> {};

TEST_P(RejectsBadArguments, WithOneLineNamingIt) {
  std::string error;
  EXPECT_FALSE(parse(GetParam().args, error));
  // The parser must fill in `error` whenever it returns nothing, and must do so on a single line,
  // even when the fault lies in a value and not in the option's name.
  EXPECT_NE(error.find(GetParam().mentions), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Several rows sit just past a limit: 65 bytes of model name, a noise of 1.5 where 1 is the top,
// -2 for --vanish-after. 40000 is above int16_t's 32767 and is refused in decimal, although the
// table of good arguments takes 0xFEFF. In the model that is not UTF-8, 0xC3 opens a two-byte
// character and 0x28 cannot continue it. "nan" needs its own row because a range check written as
// two comparisons lets it through.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectsBadArguments,
    ::testing::Values(BadArgs{"Unknown", {"--frobnicate"}, "--frobnicate"},
                      BadArgs{"Positional", {"extra"}, "extra"},
                      BadArgs{"MissingValue", {"--no-pace", "--baud"}, "--baud needs a value"},
                      BadArgs{"BaudNotANumber", {"--baud", "fast"}, "--baud"},
                      BadArgs{"BaudZero", {"--baud", "0"}, "--baud"},
                      BadArgs{"BaudTrailing", {"--baud", "9600x"}, "9600x"},
                      BadArgs{"BaudNegative", {"--baud", "-9600"}, "--baud"},
                      BadArgs{"ModelTooLong", {"--model", std::string(65, 'M')}, "--model"},
                      BadArgs{"ModelNotUtf8", {"--model", "HX-\xC3\x28"}, "--model"},
                      BadArgs{"StatusOutOfRange", {"--status", "99999999999"}, "--status"},
                      BadArgs{"ErrorCodeText", {"--error-code", "x"}, "--error-code"},
                      BadArgs{"UnsupportedEmptyItem", {"--unsupported", "5,,6"}, "--unsupported"},
                      BadArgs{"UnsupportedTooBig", {"--unsupported", "40000"}, "40000"},
                      BadArgs{"NoiseAboveOne", {"--noise", "1.5"}, "--noise"},
                      BadArgs{"NoiseNaN", {"--noise", "nan"}, "--noise"},
                      BadArgs{"DropNegative", {"--drop", "-0.1"}, "--drop"},
                      BadArgs{"DelayNegative", {"--delay", "-1"}, "--delay"},
                      BadArgs{"VanishNegative", {"--vanish-after", "-2"}, "--vanish-after"},
                      BadArgs{"ReplugText", {"--replug-after", "soon"}, "--replug-after"},
                      BadArgs{"SeedNegative", {"--seed", "-1"}, "--seed"},
                      BadArgs{"HostileUnknown", {"--hostile", "nice"}, "--hostile"},
                      BadArgs{"EepromEmpty", {"--eeprom="}, "--eeprom"},
                      BadArgs{"FlagWithValue", {"--no-pace=1"}, "--no-pace"}),
    [](const auto& row) { return std::string(row.param.name); });

// A long argument is cut in the error, at a character's start, with its length: a 4 KiB
// --model is not repeated whole on the terminal.
TEST(RejectsBadArguments, ALongArgumentIsCutInTheError) {
  // Ends at 4098 bytes: 1365 characters make 4095, still below 4096, so one more is added. A cut
  // at a byte count that is no multiple of three, counted from the value's start, would split a
  // character.
  std::string chinese;
  while (chinese.size() < 4096) chinese += "\xE6\xA8\xA1";  // U+6A21, three bytes each
  // The long text comes in as a value refused for its length, as a number, and as the option's
  // name itself (2 + 4094 = 4096 bytes), so every one of these error paths has to shorten what it
  // quotes.
  const std::vector<std::vector<std::string>> cases = {
      {"--model", std::string(4096, 'M')},
      {"--model", chinese},
      {"--baud", std::string(4096, '9')},
      {"--" + std::string(4094, 'x')},
  };
  for (const auto& args : cases) {
    std::string error;
    EXPECT_FALSE(parse(args, error));
    EXPECT_LT(error.size(), 200u) << error;
    EXPECT_NE(error.find("bytes)"), std::string::npos) << error;
    // Fails if the cut leaves part of a three-byte character behind, which the size check above
    // would not notice.
    EXPECT_TRUE(proto::utf8::isValid(error)) << error;
  }
}

// ---- protocol handling ----

Options withModel(const std::string& model) {
  // All other options keep their defaults, so a difference between two modules made this way comes
  // from the model name alone.
  Options o;
  o.model = model;
  return o;
}

// A valid argument for set functions, 0 for everything else.
int32_t validArgument(int16_t code) {
  // The arguments must be in range, or a BadArgument error would be mistaken for a refused
  // function. SaveSettings falls under the default because it accepts 0 and refuses 1. A new set
  // function needs a case here if 0 is not valid for it.
  switch (code) {
    case F::SetInputMode:
      return 1;
    case F::SetOutputMode:
      return 2;
    case F::SetInputInvertMask:
      return 0xA5;
    case F::SetCh1Max:
    case F::SetCh2Max:
      return 77;
    default:
      return 0;
  }
}

// Payload length of a successful reply.
uint8_t replyLength(int16_t code) {
  // The status word and the error code are 32-bit values, the channel reads give one byte for each
  // of eight channels, and sets and the save answer with an empty payload. What is left reads a
  // single byte, so a new function of another size needs its own case.
  switch (code) {
    case F::GetStatusWord:
    case F::GetErrorCode:
      return 4;
    case F::GetInputChannels:
    case F::GetOutputChannels:
      return 8;
    case F::SetInputMode:
    case F::SetOutputMode:
    case F::SetInputInvertMask:
    case F::SetCh1Max:
    case F::SetCh2Max:
    case F::SaveSettings:
      return 0;
    default:
      return 1;
  }
}

// The model test walks this list, so a function missing from it is not checked for any model. A
// code added here also has to fit the defaults of validArgument() and replyLength() or get a case
// there, and has to join the refused sets of the models that lack it.
const int16_t kAllCodes[] = {F::GetStatusWord,      F::GetErrorCode,       F::SetInputMode,
                             F::GetInputMode,       F::SetOutputMode,      F::GetOutputMode,
                             F::SetInputInvertMask, F::GetInputInvertMask, F::GetInputChannels,
                             F::GetOutputChannels,  F::GetCh1Max,          F::SetCh1Max,
                             F::GetCh2Max,          F::SetCh2Max,          F::GetGear,
                             F::SaveSettings,       F::GetBatteryVoltage,  F::GetRemainingCharge,
                             F::GetTempE,           F::GetTempC,           F::GetTempB};

struct ModelCase {
  const char* name;
  Options options;
  // Codes that must be answered with NotSupported. Every other code in kAllCodes must succeed, so
  // the set has to be complete for its model.
  std::set<int16_t> refused;
};

class ModelTable : public ::testing::TestWithParam<ModelCase> {};

// One module serves all the requests, and the sequence number rises with each so that none is
// taken for a resend. The 21 listed codes and the 11 unknown ones use numbers 1 to 32, far from
// the wrap of the 8-bit counter.
TEST_P(ModelTable, AnswersOrRefusesEachFunction) {
  Module module(GetParam().options);
  uint8_t seq = 0;
  for (int16_t code : kAllCodes) {
    const auto reply = module.handle(proto::makeCall(++seq, code, validArgument(code)));
    ASSERT_TRUE(reply) << code;
    EXPECT_EQ(reply->seq, seq) << code;
    EXPECT_EQ(reply->code, static_cast<uint16_t>(code)) << code;
    if (GetParam().refused.count(code) != 0) {
      ASSERT_EQ(reply->type, proto::FrameType::Error) << code;
      // An error frame carries its reason in the first payload byte, while `code` still names the
      // function that was called.
      EXPECT_EQ(reply->payload[0], static_cast<uint8_t>(proto::ErrorCode::NotSupported)) << code;
    } else {
      ASSERT_EQ(reply->type, proto::FrameType::CallReply) << code;
      EXPECT_EQ(reply->length, replyLength(code)) << code;
    }
  }
  // Codes outside the command set are refused by every model.
  for (const int code : {0, 7, 8, 10, 16, 23, 24, 31, 100, -1, -256}) {
    // Some of these lie right beside real codes: 8 and 10 around 9, and -256 next to -257. A range
    // check in place of an exact match would let them in.
    const auto reply = module.handle(proto::makeCall(++seq, static_cast<int16_t>(code), 0));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, proto::FrameType::Error) << code;
  }
}

// Keeps the default model, HX-TK4D9P, which refuses none of the listed functions by itself. The
// refusals in this case therefore come from `unsupported` alone.
Options tk4WithUnsupported() {
  Options o;
  o.unsupported = {F::SetInputInvertMask, F::GetInputChannels, F::GetStatusWord};
  return o;
}

// NearlyTk4 differs from the real name just in its letter case and gets the same refusals as the
// unknown XY-1, so the model name is matched exactly. Tn7 answers 1 and 2, which an unknown model
// refuses.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelTable,
    ::testing::Values(ModelCase{"Tk4", withModel("HX-TK4D9P"), {}},
                      ModelCase{"Tn7", withModel("HX-TN7D9P"), {3, 4, 18, 19, 20, 21}},
                      ModelCase{"Other", withModel("XY-1"), {1, 2, 3, 4, 18, 19, 20, 21}},
                      ModelCase{"NearlyTk4", withModel("hx-tk4d9p"), {1, 2, 3, 4, 18, 19, 20, 21}},
                      ModelCase{"Tk4WithUnsupported", tk4WithUnsupported(), {5, 9, -257}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ModuleArguments, OutOfRangeSetsAreRefusedAndChangeNothing) {
  struct Case {
    int16_t code;
    int32_t argument;
  };
  // The values lie just outside the ranges: input mode up to 1, output mode up to 2, the mask up
  // to 255, the channel maxima up to 127, none below 0. The check must be made on the full 32-bit
  // argument: 256 cut to a byte would be 0 and pass as a valid mask.
  const Case cases[] = {
      {F::SetInputMode, 2},      {F::SetInputMode, -1},        {F::SetOutputMode, 3},
      {F::SetOutputMode, 255},   {F::SetInputInvertMask, 256}, {F::SetInputInvertMask, -1},
      {F::SetCh1Max, 128},       {F::SetCh1Max, -1},           {F::SetCh2Max, 128},
      {F::SetCh2Max, INT32_MIN}, {F::SaveSettings, 1}};
  Module module{Options{}};
  for (const Case& c : cases) {
    // The sequence number stays 9, yet no request counts as a resend, because its code or its
    // argument differs from the one before.
    const auto reply = module.handle(proto::makeCall(9, c.code, c.argument));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->type, proto::FrameType::Error) << c.code << " " << c.argument;
    EXPECT_EQ(reply->payload[0], static_cast<uint8_t>(proto::ErrorCode::BadArgument));
    // Checked after every case, so a set that is refused but still stored its value is caught at
    // once, before a later case could hide it.
    EXPECT_EQ(module.working(), Settings{});
    EXPECT_EQ(module.stored(), Settings{});
  }
}

// Reads the byte as signed, so 0xFF comes back as -1. The -999 for a missing reply lies outside
// int8_t's range and cannot match an expected value. The sequence number is always 1: two
// identical calls in a row would be a resend and get the remembered reply, so other requests must
// come between them.
int readByte(Module& module, int16_t code) {
  const auto reply = module.handle(proto::makeCall(1, code, 0));
  EXPECT_TRUE(reply && reply->type == proto::FrameType::CallReply && reply->length == 1);
  return reply ? static_cast<int8_t>(reply->payload[0]) : -999;
}

// False for an error reply as well as for none. It shares sequence number 1 with readByte(), so
// the same rule about identical calls in a row holds.
bool callOk(Module& module, int16_t code, int32_t argument) {
  const auto reply = module.handle(proto::makeCall(1, code, argument));
  return reply && reply->type == proto::FrameType::CallReply;
}

// Sends the Init request that makes the module reload its stored settings, and checks that the
// reply carries the request's sequence number.
bool init(Module& module) {
  proto::Frame request;
  request.type = proto::FrameType::Init;
  request.seq = 7;
  const auto reply = module.handle(request);
  return reply && reply->type == proto::FrameType::InitReply && reply->seq == 7;
}

TEST(ModuleSettings, SetChangesWorkingSaveStoresInitReloads) {
  std::vector<Settings> hooked;
  // The hook stands for the permanent store: the module calls it on a save, and its return value
  // says whether the settings were written.
  Module module(Options{}, Settings{}, [&](const Settings& s) {
    hooked.push_back(s);
    return true;
  });
  ASSERT_TRUE(callOk(module, F::SetInputMode, 1));
  ASSERT_TRUE(callOk(module, F::SetOutputMode, 2));
  ASSERT_TRUE(callOk(module, F::SetInputInvertMask, 0xFF));
  ASSERT_TRUE(callOk(module, F::SetCh1Max, 127));
  ASSERT_TRUE(callOk(module, F::SetCh2Max, 0));
  // In the order input mode, output mode, invert mask, channel 1 maximum, channel 2 maximum. The
  // five sets above fill every field with a value at the top or bottom of its range.
  const Settings changed{1, 2, 0xFF, 127, 0};
  EXPECT_EQ(module.working(), changed);
  EXPECT_EQ(module.stored(), Settings{});
  EXPECT_EQ(readByte(module, F::GetInputMode), 1);
  EXPECT_EQ(readByte(module, F::GetOutputMode), 2);
  EXPECT_EQ(readByte(module, F::GetInputInvertMask), -1);  // 0xFF, read as a byte
  EXPECT_EQ(readByte(module, F::GetCh1Max), 127);
  EXPECT_EQ(readByte(module, F::GetCh2Max), 0);

  ASSERT_TRUE(init(module));  // not saved yet: back to the stored set
  EXPECT_EQ(module.working(), Settings{});
  // Neither the sets nor the init may reach the store; that takes a SaveSettings.
  EXPECT_TRUE(hooked.empty());

  ASSERT_TRUE(callOk(module, F::SetCh1Max, 33));
  ASSERT_TRUE(callOk(module, F::SaveSettings, 0));
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0].ch1Max, 33);
  EXPECT_EQ(module.stored().ch1Max, 33);
  // 44 is written but not saved, so the init must bring back 33. Getting 33 and not the default
  // shows that the init reloads the last saved set.
  ASSERT_TRUE(callOk(module, F::SetCh1Max, 44));
  ASSERT_TRUE(init(module));
  EXPECT_EQ(readByte(module, F::GetCh1Max), 33);
}

TEST(ModuleSettings, StartsFromTheGivenStoredSet) {
  // The two channel maxima differ, 5 and 6, so a mix-up of the channels would show in the read
  // below.
  const Settings stored{1, 1, 0x81, 5, 6};
  Module module(Options{}, stored);
  EXPECT_EQ(module.working(), stored);
  EXPECT_EQ(readByte(module, F::GetCh2Max), 6);
}

// The stored set may change only once the hook has succeeded; otherwise a later init would load
// settings that were never written. The working set keeps its 9, so the save can be tried again.
TEST(ModuleSettings, AFailedStoreAnswersStoreFailedAndKeepsTheStoredSet) {
  Module module(Options{}, Settings{}, [](const Settings&) { return false; });
  ASSERT_TRUE(callOk(module, F::SetCh1Max, 9));
  const auto reply = module.handle(proto::makeCall(1, F::SaveSettings, 0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, proto::FrameType::Error);
  EXPECT_EQ(reply->payload[0], static_cast<uint8_t>(proto::ErrorCode::StoreFailed));
  EXPECT_EQ(reply->seq, 1);
  EXPECT_EQ(reply->code, static_cast<uint16_t>(F::SaveSettings));
  EXPECT_EQ(module.stored(), Settings{});
  EXPECT_EQ(module.working().ch1Max, 9);
}

// ---- resent requests ----

bool sameReply(const std::optional<proto::Frame>& a, const std::optional<proto::Frame>& b) {
  // Two missing replies do not count as the same. The lengths are compared before the bytes, which
  // std::equal relies on: it is given no end for the second range.
  return a && b && a->type == b->type && a->seq == b->seq && a->code == b->code &&
         a->length == b->length &&
         std::equal(a->data().begin(), a->data().end(), b->data().begin());
}

// Everything a request can change in the module, beside the count of repeats.
struct ModuleState {
  Settings working;
  Settings stored;
  int64_t saves;
  int64_t inits;
  uint32_t statusRequests;
  // Calls of the store hook as the test counts them, apart from the module's own count in `saves`.
  int stores;

  // Compares all the fields, so one added later is covered without a change here.
  bool operator==(const ModuleState&) const = default;
};

struct ResendCase {
  const char* name;
  proto::Frame request;
};

// gtest finds this by the parameter's type and prints the case's name; without it a failure would
// show the raw bytes of the struct.
[[maybe_unused]] void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.name; }

class ResentRequest : public ::testing::TestWithParam<ResendCase> {};

// The tool resends a request with its sequence number when the reply was lost: the second copy
// gets the reply of the first, and the module does nothing again. The same request with a new
// sequence number is carried out again.
TEST_P(ResentRequest, GetsTheSameReplyAndActsOnce) {
  int stores = 0;
  // Counts the call and reports success, since the count is above 0 after the increment.
  Module module(Options{}, Settings{}, [&](const Settings&) { return ++stores > 0; });
  // Reads the module at the moment it is called. The count of repeats is left out because a resend
  // is meant to change it.
  const auto state = [&] {
    return ModuleState{module.working(),       module.stored(),         module.effects().saves,
                       module.effects().inits, module.statusRequests(), stores};
  };
  ASSERT_TRUE(callOk(module, F::SetCh1Max, 9));  // unsaved, so a save or an init changes things
  proto::Frame request = GetParam().request;
  // Replaces the 0 from the table. It must differ from the 1 that callOk() just used, so that the
  // first copy cannot be taken for a repeat of the setup.
  request.seq = 200;

  const auto first = module.handle(request);
  ASSERT_TRUE(first);
  const ModuleState after = state();
  const auto again = module.handle(request);
  EXPECT_TRUE(sameReply(first, again));
  EXPECT_EQ(state(), after) << "a resent request was carried out again";
  EXPECT_EQ(module.effects().repeats, 1);

  request.seq = 201;
  // The state is not compared this time, because carrying the request out again may change it: a
  // second save, init or status request is counted.
  const auto next = module.handle(request);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->seq, 201);
  EXPECT_EQ(module.effects().repeats, 1) << "a new sequence number is a new request";
}

// The sequence number is left for the caller to set.
proto::Frame requestOf(proto::FrameType type) {
  proto::Frame frame;
  frame.type = type;
  return frame;
}

// Refusals are remembered like successes: 300 is above the channel maximum of 127, and 100 is no
// known function. For the status word, a resend that was carried out would advance the live values
// by one step and the host would skip a snapshot.
INSTANTIATE_TEST_SUITE_P(
    Requests, ResentRequest,
    ::testing::Values(ResendCase{"Save", proto::makeCall(0, F::SaveSettings, 0)},
                      ResendCase{"Init", requestOf(proto::FrameType::Init)},
                      ResendCase{"StatusWordStepsOnce", proto::makeCall(0, F::GetStatusWord, 0)},
                      ResendCase{"Write", proto::makeCall(0, F::SetCh2Max, 17)},
                      ResendCase{"BadArgument", proto::makeCall(0, F::SetCh2Max, 300)},
                      ResendCase{"NotSupported", proto::makeCall(0, 100, 0)},
                      ResendCase{"Model", requestOf(proto::FrameType::GetModel)},
                      ResendCase{"Hello", proto::makeHello(0)}),
    [](const auto& row) { return std::string(row.param.name); });

// All requests here carry sequence number 5, so only their type, code or argument can tell them
// apart.
TEST(ResentRequests, CountAsNewWhenAnythingButTheSequenceNumberDiffers) {
  Module module{Options{}};
  ASSERT_TRUE(module.handle(proto::makeCall(5, F::SaveSettings, 0)));
  ASSERT_TRUE(module.handle(proto::makeCall(5, F::SetCh1Max, 3)));  // another code
  ASSERT_TRUE(module.handle(proto::makeCall(5, F::SetCh1Max, 4)));  // another argument
  proto::Frame init = requestOf(proto::FrameType::Init);
  init.seq = 5;
  ASSERT_TRUE(module.handle(init));  // another type
  EXPECT_EQ(module.effects().repeats, 0);
  EXPECT_EQ(module.effects().inits, 1);
  // The save at the start stored the default channel maximum, 100. The writes then set 3 and 4,
  // and the init puts 100 back. Had it been taken for a repeat, 4 would still be there.
  EXPECT_EQ(module.working().ch1Max, 100) << "the init after the write did not happen";
  // Only the request just answered is remembered: an older one is carried out again.
  ASSERT_TRUE(module.handle(proto::makeCall(5, F::SaveSettings, 0)));
  // The last request equals the first one exactly, but three others were answered in between, so
  // it is a second save and not a repeat.
  EXPECT_EQ(module.effects().saves, 2);
}

TEST(ResentRequests, ASaveThatCouldNotStoreIsTriedAgain) {
  int attempts = 0;
  // Fails on the first attempt (1 > 1 is false) and succeeds on the second (2 > 1).
  Module module(Options{}, Settings{}, [&](const Settings&) { return ++attempts > 1; });
  ASSERT_TRUE(callOk(module, F::SetCh1Max, 9));
  const proto::Frame save = proto::makeCall(6, F::SaveSettings, 0);
  const auto failed = module.handle(save);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->type, proto::FrameType::Error);
  // The very same frame, sequence number included. A StoreFailed reply must not be remembered like
  // other errors, or a host that resends would get the old failure back although the store now
  // works.
  const auto reply = module.handle(save);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, proto::FrameType::CallReply);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(module.stored().ch1Max, 9);
  // Two attempts, one save: `saves` counts those that reached the store, and the retry is no
  // repeat.
  EXPECT_EQ(module.effects().saves, 1);
  EXPECT_EQ(module.effects().repeats, 0);
}

TEST(ModuleFrames, HelloModelAndFramesThatAreNotRequests) {
  Module module(withModel("HX-TN7D9P"));
  auto reply = module.handle(proto::makeHello(42));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, proto::FrameType::HelloReply);
  EXPECT_EQ(reply->seq, 42);
  ASSERT_EQ(reply->length, 1);
  EXPECT_EQ(reply->payload[0], proto::kVersion);

  proto::Frame future = proto::makeHello(43);
  // A hello carries the host's protocol version in its first payload byte; one version higher must
  // be refused with BadVersion, not answered with a HelloReply.
  future.payload[0] = proto::kVersion + 1;
  reply = module.handle(future);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, proto::FrameType::Error);
  EXPECT_EQ(reply->seq, 43);
  EXPECT_EQ(reply->payload[0], static_cast<uint8_t>(proto::ErrorCode::BadVersion));

  proto::Frame getModel;
  getModel.type = proto::FrameType::GetModel;
  getModel.seq = 44;
  reply = module.handle(getModel);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, proto::FrameType::ModelReply);
  EXPECT_EQ(reply->seq, 44);
  // The name's end is given by `length` alone, so the string is built from exactly that many
  // bytes.
  EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.begin() + reply->length),
            "HX-TN7D9P");

  // These are types the module itself sends. Received as requests, they get an error with their
  // own sequence number, not silence. The number 45 can be reused because the type differs each
  // time.
  for (auto type :
       {proto::FrameType::HelloReply, proto::FrameType::CallReply, proto::FrameType::Error,
        proto::FrameType::ModelReply, proto::FrameType::InitReply}) {
    proto::Frame stray;
    stray.type = type;
    stray.seq = 45;
    reply = module.handle(stray);
    ASSERT_TRUE(reply) << static_cast<int>(type);
    EXPECT_EQ(reply->type, proto::FrameType::Error);
    EXPECT_EQ(reply->seq, 45);
    EXPECT_EQ(reply->payload[0], static_cast<uint8_t>(proto::ErrorCode::MalformedRequest));
  }
}

// ---- live values ----

bool sameValues(const sim::LiveValues& a, const sim::LiveValues& b) {
  // Compared field by field, since a memcmp over the whole struct would also take in any padding
  // bytes. The eight channels of each array are plain bytes and can be compared that way.
  return a.status == b.status && a.errorCode == b.errorCode &&
         std::memcmp(a.inputs, b.inputs, 8) == 0 && std::memcmp(a.outputs, b.outputs, 8) == 0 &&
         a.gear == b.gear && a.battery == b.battery && a.charge == b.charge && a.tempE == b.tempE &&
         a.tempC == b.tempC && a.tempB == b.tempB;
}

TEST(LiveValues, AreAPureFunctionOfTheStepThatMoves) {
  Options options;
  options.status = 0x45;
  options.errorCode = -5;
  // Takes in step 0 and the largest 32-bit step, where arithmetic on the step could overflow. The
  // status and error code must come through from the options unchanged at every step.
  for (uint32_t step : {0u, 1u, 99u, 100000u, UINT32_MAX}) {
    const sim::LiveValues a = sim::liveValuesAt(step, options);
    const sim::LiveValues b = sim::liveValuesAt(step, options);
    EXPECT_TRUE(sameValues(a, b)) << step;
    EXPECT_EQ(a.status, 0x45);
    EXPECT_EQ(a.errorCode, -5);
  }
  for (uint32_t step = 0; step < 200; ++step) {
    const sim::LiveValues a = sim::liveValuesAt(step, options);
    const sim::LiveValues b = sim::liveValuesAt(step + 1, options);
    // The first input and the first output have to move at every single step, so that a snapshot
    // which is repeated or stuck can be seen from one channel.
    EXPECT_NE(a.inputs[0], b.inputs[0]) << step;
    EXPECT_NE(a.outputs[0], b.outputs[0]) << step;
  }
}

// Returns exactly the bytes the reply declares, or none when there is no reply, so callers check
// the size before they index.
std::vector<uint8_t> callPayload(Module& module, int16_t code) {
  const auto reply = module.handle(proto::makeCall(1, code, 0));
  EXPECT_TRUE(reply && reply->type == proto::FrameType::CallReply) << code;
  if (!reply) return {};
  return {reply->payload.begin(), reply->payload.begin() + reply->length};
}

// Puts the bytes together lowest first: EF FE FF FF becomes 0xFFFFFEEF, which is -273. The shifts
// are done unsigned so that the top byte does not run into a sign bit. Fewer than four bytes leave
// the upper ones 0.
int32_t word(const std::vector<uint8_t>& bytes) {
  uint32_t bits = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i) bits |= uint32_t{bytes[i]} << (8 * i);
  return static_cast<int32_t>(bits);
}

// A status request begins a new snapshot and the other reads take their values from it, so the
// status word has to be read first in each round. The first one gives step 0, the next step 1.
TEST(LiveValues, EachPollTickReadsTheSnapshotItsStatusRequestBegan) {
  Options options;
  options.status = 3;
  options.errorCode = -273;
  Module module(options);
  for (uint32_t tick = 0; tick < 6; ++tick) {
    const sim::LiveValues expected = sim::liveValuesAt(tick, options);
    EXPECT_EQ(word(callPayload(module, F::GetStatusWord)), 3);
    EXPECT_EQ(word(callPayload(module, F::GetErrorCode)), -273);
    const auto inputs = callPayload(module, F::GetInputChannels);
    const auto outputs = callPayload(module, F::GetOutputChannels);
    ASSERT_EQ(inputs.size(), 8u);
    ASSERT_EQ(outputs.size(), 8u);
    for (size_t k = 0; k < 8; ++k) {
      EXPECT_EQ(static_cast<int8_t>(inputs[k]), expected.inputs[k]) << tick << " " << k;
      EXPECT_EQ(static_cast<int8_t>(outputs[k]), expected.outputs[k]) << tick << " " << k;
    }
    EXPECT_EQ(readByte(module, F::GetGear), expected.gear);
    EXPECT_EQ(readByte(module, F::GetBatteryVoltage), expected.battery);
    EXPECT_EQ(readByte(module, F::GetRemainingCharge), expected.charge);
    EXPECT_EQ(readByte(module, F::GetTempE), expected.tempE);
    EXPECT_EQ(readByte(module, F::GetTempC), expected.tempC);
    EXPECT_EQ(readByte(module, F::GetTempB), expected.tempB);
    // Of the ten reads in a round, just the status word is counted. If another read moved the step
    // as well, the values of one round would come from different snapshots.
    EXPECT_EQ(module.statusRequests(), tick + 1);
  }
}

}  // namespace
