// The module's device functions: every code the program sends through
// VZSerialDevice::FunExec, with its argument and where its reply lies in the buffer.
// Handlers name these constants; bare numbers never travel. The codes only: the simulator
// shares this header without the device library's interface.
#pragma once

#include <cstdint>

namespace DeviceFunction {

// Status and error: word replies (bytes 0..3, signed 32-bit).
// The two status codes are the only negative ones; they travel as these 16-bit patterns.
inline constexpr int16_t GetStatusWord = static_cast<int16_t>(0xFEFF);  // -257
inline constexpr int16_t GetErrorCode = static_cast<int16_t>(0xFEEF);   // -273

// Settings. Set functions carry the value in the argument; their reply is not used.
inline constexpr int16_t SetInputMode = 1;        // InputMode (device/model_profile.h)
inline constexpr int16_t GetInputMode = 2;        // byte, unsigned
inline constexpr int16_t SetOutputMode = 3;       // OutputMode (device/model_profile.h)
inline constexpr int16_t GetOutputMode = 4;       // byte, unsigned
inline constexpr int16_t SetInputInvertMask = 5;  // bit k = input channel k + 1 inverted
inline constexpr int16_t GetInputInvertMask = 6;  // byte, unsigned
inline constexpr int16_t GetCh1Max = 18;          // byte, signed
inline constexpr int16_t SetCh1Max = 19;          // 0 to 127
inline constexpr int16_t GetCh2Max = 20;          // byte, signed
inline constexpr int16_t SetCh2Max = 21;          // 0 to 127
inline constexpr int16_t SaveSettings = 25;       // argument 0: store the working settings

// Live values.
inline constexpr int16_t GetInputChannels = 9;     // eight bytes, signed, channel k + 1 at byte k
inline constexpr int16_t GetOutputChannels = 17;   // eight bytes, signed
inline constexpr int16_t GetGear = 22;             // byte, signed
inline constexpr int16_t GetBatteryVoltage = 26;   // byte, signed, raw
inline constexpr int16_t GetRemainingCharge = 27;  // byte, signed, raw
inline constexpr int16_t GetTempE = 28;            // byte, signed
inline constexpr int16_t GetTempC = 29;            // byte, signed
inline constexpr int16_t GetTempB = 30;            // byte, signed

}  // namespace DeviceFunction

// Bits of the GetStatusWord reply, in the order the status field shows them.
namespace StatusBit {
inline constexpr int32_t Init = 1;          // "IT "
inline constexpr int32_t ErrorPending = 2;  // read GetErrorCode, "ERROR(<code>) "
inline constexpr int32_t AP = 4;            // "AP "
inline constexpr int32_t CP = 8;            // "CP "
inline constexpr int32_t KC = 64;           // "KC " (tested before OC)
inline constexpr int32_t OC = 32;           // "OC "
}  // namespace StatusBit
