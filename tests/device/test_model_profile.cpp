// The model table: which profile a reported model id gets, in the window's UTF-16 and the
// simulator's UTF-8, and what each profile makes the module answer.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/model_profile.h"

namespace {

using namespace std::string_view_literals;

// Exact, case-sensitive, whole-text comparison; everything else is "another model".
TEST(ModelProfile, TheIdMustMatchExactlyInEitherEncoding) {
  const struct {
    const char* name;
    std::u16string_view utf16;
    std::string_view utf8;
    const ModelProfile* expected;
  } cases[] = {
      {"full model", u"HX-TK4D9P", "HX-TK4D9P", &kModelProfiles[0]},
      {"input mode shown", u"HX-TN7D9P", "HX-TN7D9P", &kModelProfiles[1]},
      {"lower case", u"hx-tk4d9p", "hx-tk4d9p", &kOtherModel},
      {"cut short", u"HX-TK4D9", "HX-TK4D9", &kOtherModel},
      {"trailing space", u"HX-TK4D9P ", "HX-TK4D9P ", &kOtherModel},
      {"trailing NUL", u"HX-TK4D9P\0"sv, "HX-TK4D9P\0"sv, &kOtherModel},
      {"empty", u"", "", &kOtherModel},
      // U+0148 and U+0158 have the low bytes of 'H' and 'X': a comparison of truncated
      // code units would take them for the full model.
      {"wide look-alike", u"\u0148\u0158-TK4D9P", "\xC5\x88\xC5\x98-TK4D9P", &kOtherModel},
      // Full-width letters, as a module with a different firmware might report.
      {"full-width", u"\uFF28\uFF38-TK4D9P", "\xEF\xBC\xA8\xEF\xBC\xB8-TK4D9P", &kOtherModel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(&modelProfile(c.utf16), c.expected);
    EXPECT_EQ(&modelProfile(c.utf8), c.expected);
  }
}

// What the window reads or writes of a model, the module answers; what it leaves, the
// module refuses; and the live values, the inversion and the save every model answers.
TEST(ModelProfile, TheModuleAnswersWhatTheProfileHas) {
  using namespace DeviceFunction;
  const auto settingCodes = [](const ModelProfile& p) {
    return std::array<std::pair<SettingAccess, int16_t>, 8>{{
        {p.inputMode, SetInputMode},
        {p.inputMode, GetInputMode},
        {p.outputMode, SetOutputMode},
        {p.outputMode, GetOutputMode},
        {p.channelLimits, GetCh1Max},
        {p.channelLimits, SetCh1Max},
        {p.channelLimits, GetCh2Max},
        {p.channelLimits, SetCh2Max},
    }};
  };
  std::vector<const ModelProfile*> all{&kOtherModel};
  for (const ModelProfile& profile : kModelProfiles) all.push_back(&profile);
  for (const ModelProfile* profile : all) {
    SCOPED_TRACE(std::string(profile->id));
    for (const auto& [access, code] : settingCodes(*profile)) {
      EXPECT_EQ(modelAnswers(*profile, code), access != SettingAccess::Absent) << code;
    }
    for (int16_t code : {GetStatusWord, GetErrorCode, SetInputInvertMask, GetInputInvertMask,
                         GetInputChannels, GetOutputChannels, GetGear, SaveSettings,
                         GetBatteryVoltage, GetRemainingCharge, GetTempE, GetTempC, GetTempB}) {
      EXPECT_TRUE(modelAnswers(*profile, code)) << code;
    }
  }
  // The shown input mode stays settable on the module; the window only leaves it alone.
  EXPECT_TRUE(modelAnswers(modelProfile("HX-TN7D9P"sv), SetInputMode));
}

}  // namespace
