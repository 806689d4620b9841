// What each model of the module has, in one table: the window reads and writes what the
// profile of the reported model id says, and the simulator answers what it says. Model ids
// are compared exactly (case-sensitive, whole text); any other id gets kOtherModel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "device/commands.h"

// Input and output channels of every model, numbered 1..kChannelCount.
inline constexpr int kChannelCount = 8;

// Argument values of SetInputMode (and values of GetInputMode's reply), in the order of their
// radio buttons.
namespace InputMode {
inline constexpr int32_t Handle = 0;     // 手柄模式, rb_in0
inline constexpr int32_t GearLever = 1;  // 档杆换挡, rb_in2
inline constexpr int32_t kFirst = Handle;
inline constexpr int32_t kLast = GearLever;
}  // namespace InputMode

// Argument values of SetOutputMode (and of GetOutputMode's reply), in the order of their
// radio buttons.
namespace OutputMode {
inline constexpr int32_t ServoSteering = 0;   // 舵机转向, rb_out0
inline constexpr int32_t Tank = 1;            // 坦克模式, rb_out1
inline constexpr int32_t TankNoRotation = 2;  // 坦克模式(无旋转), rb_out2
inline constexpr int32_t kFirst = ServoSteering;
inline constexpr int32_t kLast = TankNoRotation;
}  // namespace OutputMode

// What a channel limit (SetCh1Max, SetCh2Max) may be.
inline constexpr int32_t kLimitMin = 0;
inline constexpr int32_t kLimitMax = 127;

// How a setting appears in the window.
enum class SettingAccess {
  Absent,    // not read, not written, its controls disabled
  Shown,     // read into its controls, which stay disabled; never written
  Editable,  // read and written
};

struct ModelProfile {
  std::string_view id;  // as the module reports it; empty for kOtherModel
  SettingAccess inputMode;
  SettingAccess outputMode;
  SettingAccess channelLimits;  // both limits, tb_ch1Max and tb_ch2Max
  // The input inversion is editable on every model.
};

inline constexpr std::string_view kModelTK4D9P = "HX-TK4D9P";
inline constexpr std::string_view kModelTN7D9P = "HX-TN7D9P";

inline constexpr std::array kModelProfiles{
    // Every setting.
    ModelProfile{kModelTK4D9P, SettingAccess::Editable, SettingAccess::Editable,
                 SettingAccess::Editable},
    // Input mode shown but not changeable.
    ModelProfile{kModelTN7D9P, SettingAccess::Shown, SettingAccess::Absent, SettingAccess::Absent},
};
// Any other model: the input inversion only.
inline constexpr ModelProfile kOtherModel{
    {}, SettingAccess::Absent, SettingAccess::Absent, SettingAccess::Absent};

// The profile of model id `id`, in any character type whose values are Unicode code points
// (char for UTF-8, char16_t for UTF-16).
template <typename Char>
constexpr const ModelProfile& modelProfile(std::basic_string_view<Char> id) {
  for (const ModelProfile& profile : kModelProfiles) {
    if (id.size() != profile.id.size()) continue;
    bool same = true;
    for (size_t i = 0; i < id.size() && same; ++i) {
      const auto unit = static_cast<std::make_unsigned_t<Char>>(id[i]);
      same = static_cast<uint32_t>(unit) == static_cast<uint8_t>(profile.id[i]);
    }
    if (same) return profile;
  }
  return kOtherModel;
}

// Whether a module of this profile answers function `code` (rather than refusing it as not
// supported). A shown setting is still settable on the module; only the window leaves it.
constexpr bool modelAnswers(const ModelProfile& profile, int16_t code) {
  using namespace DeviceFunction;
  switch (code) {
    case SetInputMode:
    case GetInputMode:
      return profile.inputMode != SettingAccess::Absent;
    case SetOutputMode:
    case GetOutputMode:
      return profile.outputMode != SettingAccess::Absent;
    case GetCh1Max:
    case SetCh1Max:
    case GetCh2Max:
    case SetCh2Max:
      return profile.channelLimits != SettingAccess::Absent;
    default:
      return true;
  }
}
