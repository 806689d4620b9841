// Live telemetry: on every tick of timerValueUpdate, read the module's status word, channel
// values, gear, battery, charge and temperatures into their labels.
#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <array>
#include <charconv>
#include <iterator>

#include "app/main_form.h"
#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/model_profile.h"
#include "operations/library_failure.h"

namespace {

// Enough for every status token at once, so composing the status text allocates once.
constexpr qsizetype kStatusTextCapacity = 40;

constexpr std::array<QStringView, kChannelCount> kChannelPrefix = {
    u"通道1:", u"通道2:", u"通道3:", u"通道4:", u"通道5:", u"通道6:", u"通道7:", u"通道8:"};

// `prefix` followed by `value` in signed decimal, built with a single allocation.
QString prefixedValue(QStringView prefix, int value) {
  char digits[12];  // "-2147483648" fits
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  const auto digitCount = static_cast<qsizetype>(result.ptr - digits);
  QString text;
  text.reserve(prefix.size() + digitCount);
  text.append(prefix);
  text.append(QLatin1String(digits, digitCount));
  return text;
}

// The one-byte live values, read and shown in this order after the channels.
struct ByteValue {
  int16_t code;
  AutoSizeLabel* MainFormUi::*label;
  QStringView prefix;
};
constexpr std::array<ByteValue, 6> kByteValues = {{
    {DeviceFunction::GetGear, &MainFormUi::l_gear, u"档位："},
    {DeviceFunction::GetBatteryVoltage, &MainFormUi::l_batvol, u"电池电压："},
    {DeviceFunction::GetRemainingCharge, &MainFormUi::l_elec, u"剩余电量："},
    {DeviceFunction::GetTempE, &MainFormUi::l_tempe, u"TEMPE："},
    {DeviceFunction::GetTempC, &MainFormUi::l_tempc, u"TEMPC："},
    {DeviceFunction::GetTempB, &MainFormUi::l_tempb, u"TEMPB："},
}};

// Runs `code` on a cleared buffer.
void readInto(VZSerialDevice& device, int16_t code, VZSerialDeviceBuffer& buffer) {
  VZMemory::Clean(&buffer, kDeviceBufferSize);
  device.FunExec(code, 0, &buffer);
}

// The status field's text for status word `status`. The error code is read into `buffer`
// as it is, without clearing it first: the module's reply overwrites the bytes it carries.
QString statusText(VZSerialDevice& device, int32_t status, VZSerialDeviceBuffer& buffer) {
  QString text;
  text.reserve(kStatusTextCapacity);
  if (status & StatusBit::Init) text.append(u"IT ");
  if (status & StatusBit::ErrorPending) {
    device.FunExec(DeviceFunction::GetErrorCode, 0, &buffer);
    text.append(prefixedValue(u"ERROR(", Reply::word(buffer)));
    text.append(u") ");
  }
  if (status & StatusBit::AP) text.append(u"AP ");
  if (status & StatusBit::CP) text.append(u"CP ");
  if (status & StatusBit::KC) text.append(u"KC ");
  if (status & StatusBit::OC) text.append(u"OC ");
  return text;
}

// One tick's reading. Each label is written only after its call has returned, so a raised
// VZException leaves the labels of the failing call and of every later one as they were.
void readLiveValues(MainForm& form, VZSerialDevice& device) {
  VZSerialDeviceBuffer buffer;

  readInto(device, DeviceFunction::GetStatusWord, buffer);
  form.labelStatus->setTextFitted(statusText(device, Reply::word(buffer), buffer));

  readInto(device, DeviceFunction::GetInputChannels, buffer);
  for (int channel = 1; channel <= kChannelCount; ++channel) {
    form.inputChannelLabel(channel)->setTextFitted(
        prefixedValue(kChannelPrefix[channel - 1], Reply::channel(buffer, channel)));
  }

  readInto(device, DeviceFunction::GetOutputChannels, buffer);
  for (int channel = 1; channel <= kChannelCount; ++channel) {
    form.outputChannelLabel(channel)->setTextFitted(
        prefixedValue(kChannelPrefix[channel - 1], Reply::channel(buffer, channel)));
  }

  for (const ByteValue& value : kByteValues) {
    readInto(device, value.code, buffer);
    (form.*value.label)->setTextFitted(prefixedValue(value.prefix, Reply::signedByte(buffer)));
  }
}

}  // namespace

// Blocks the window for up to ten device calls. A failing call shows "NOT SUPPORT" in the
// status field and leaves the message line alone; the next tick starts over. Screen readers
// hear the status field when polls start failing and when one succeeds again.
void MainForm::timerValueUpdate_Tick() {
  // The timer keeps running once a refresh has started it, also after a later pick failed to
  // create its device object.
  if (m_selectedDevice == nullptr) return;
  try {
    readLiveValues(*this, *m_selectedDevice);
    labelStatus->setAnswering(true);
  } catch (VZException* raised) {
    ExceptionRef failure(raised);
    labelStatus->setTextFitted(QStringLiteral("NOT SUPPORT"));
    labelStatus->setAnswering(false);
    releaseReportingFailure(*this, failure);
  }
}
