#include "tools/sim/language.h"

namespace sim {
namespace {

// The parts of a LANGID: the primary language in the low 10 bits, the sublanguage above.
constexpr uint16_t kPrimaryMask = 0x03FF;
constexpr int kSublanguageShift = 10;
constexpr uint16_t kChinese = 0x04;  // LANG_CHINESE
// SUBLANG_CHINESE_SIMPLIFIED (PRC), SUBLANG_CHINESE_SINGAPORE, and the neutral ids 0x0004
// (zh-Hans, SUBLANG_NEUTRAL) and 0x7804 (zh, which Windows writes in Simplified Chinese).
constexpr uint16_t kSimplified[] = {0x02, 0x04, 0x00, 0x1E};

}  // namespace

Language languageOfUiLanguage(uint16_t langId) {
  if ((langId & kPrimaryMask) != kChinese) return Language::English;
  const auto sublanguage = static_cast<uint16_t>(langId >> kSublanguageShift);
  for (const uint16_t simplified : kSimplified) {
    if (sublanguage == simplified) return Language::Chinese;
  }
  return Language::English;
}

}  // namespace sim
