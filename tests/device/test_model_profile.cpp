// The model table: which profile a reported model id gets, in the window's UTF-16 and the
// simulator's UTF-8, and what each profile makes the module answer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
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

// What each model offers, as its documentation lists it: HX-TK4D9P every setting; HX-TN7D9P
// the input mode shown but not changeable and the inversion; any other model the inversion
// only. What the window leaves out, the module refuses as not supported; the live values, the
// inversion and the save every model answers.
TEST(ModelProfile, EachModelOffersWhatItsDocumentationLists) {
  using enum SettingAccess;
  using namespace DeviceFunction;
  const std::vector<int16_t> everyFunction = {
      GetStatusWord, GetErrorCode,       SetInputMode,       GetInputMode,     SetOutputMode,
      GetOutputMode, SetInputInvertMask, GetInputInvertMask, GetCh1Max,        SetCh1Max,
      GetCh2Max,     SetCh2Max,          SaveSettings,       GetInputChannels, GetOutputChannels,
      GetGear,       GetBatteryVoltage,  GetRemainingCharge, GetTempE,         GetTempC,
      GetTempB};
  const struct {
    std::string_view id;
    SettingAccess inputMode;
    SettingAccess outputMode;
    SettingAccess channelLimits;
    std::set<int16_t> refused;
  } models[] = {
      {"HX-TK4D9P", Editable, Editable, Editable, {}},
      // The shown input mode stays settable on the module; the window only leaves it alone.
      {"HX-TN7D9P",
       Shown,
       Absent,
       Absent,
       {SetOutputMode, GetOutputMode, GetCh1Max, SetCh1Max, GetCh2Max, SetCh2Max}},
      {"HX-TX1000",
       Absent,
       Absent,
       Absent,
       {SetInputMode, GetInputMode, SetOutputMode, GetOutputMode, GetCh1Max, SetCh1Max, GetCh2Max,
        SetCh2Max}},
      {"",
       Absent,
       Absent,
       Absent,
       {SetInputMode, GetInputMode, SetOutputMode, GetOutputMode, GetCh1Max, SetCh1Max, GetCh2Max,
        SetCh2Max}},
  };
  for (const auto& model : models) {
    SCOPED_TRACE(std::string(model.id));
    const ModelProfile& profile = modelProfile(model.id);
    EXPECT_EQ(profile.inputMode, model.inputMode);
    EXPECT_EQ(profile.outputMode, model.outputMode);
    EXPECT_EQ(profile.channelLimits, model.channelLimits);
    for (const int16_t code : everyFunction) {
      EXPECT_EQ(modelAnswers(profile, code), model.refused.count(code) == 0) << "function " << code;
    }
  }
}

}  // namespace
