// The simulator's EEPROM text: arbitrary bytes must parse or be refused with a reason, never
// crash; what parses is in range and survives a render and a parse; and every settings set
// in range (made from the input's first bytes) comes back from its own text unchanged.
// Each input is also tried with a correct checksum line in place of its last line, so that
// the fuzzer reaches the field checks behind the checksum.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/protocol/protocol.h"
#include "tools/sim/eeprom.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool inRange(const sim::Settings& s) {
  return s.inputMode <= 1 && s.outputMode <= 2 && s.ch1Max >= 0 && s.ch2Max >= 0;
}

void checkParse(std::string_view text) {
  std::string fault;
  const auto parsed = sim::parseSettings(text, fault);
  if (parsed) {
    check(inRange(*parsed));
    std::string again;
    check(sim::parseSettings(sim::renderSettings(*parsed), again) == parsed);
  } else {
    check(!fault.empty());
  }
}

// `text` with its last line (if any) replaced by the checksum line of everything before it.
std::string withChecksum(std::string_view text) {
  std::string body(text);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  const size_t lastLine = body.rfind('\n');
  body.resize(lastLine == std::string::npos ? 0 : lastLine + 1);
  char line[16];
  std::snprintf(line, sizeof line, "crc %04x\n",
                proto::crc16({reinterpret_cast<const uint8_t*>(body.data()), body.size()}));
  return body + line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkParse(input);
  checkParse(withChecksum(input));

  if (size >= 5) {
    sim::Settings made;
    made.inputMode = static_cast<uint8_t>(data[0] % 2);
    made.outputMode = static_cast<uint8_t>(data[1] % 3);
    made.invertMask = data[2];
    made.ch1Max = static_cast<int8_t>(data[3] % 128);
    made.ch2Max = static_cast<int8_t>(data[4] % 128);
    const std::string text = sim::renderSettings(made);
    std::string madeFault;
    check(sim::parseSettings(text, madeFault) == made);
  }
  return 0;
}
