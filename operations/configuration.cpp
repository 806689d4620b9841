// Configuration: the save button, the reset button and the two limit fields.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <stdexcept>

#include "app/main_form.h"
#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/model_profile.h"
#include "operations/library_failure.h"
#include "operations/model_controls.h"
#include "operations/whole_number.h"

namespace {

// Bit k set for a checked cb_invert_chin<k+1>.
int32_t inversionMask(const MainFormUi& ui) {
  int32_t mask = 0;
  for (int channel = 1; channel <= kChannelCount; ++channel) {
    if (ui.invertCheckBox(channel)->isChecked()) mask |= 1 << (channel - 1);
  }
  return mask;
}

// Writes the settings the model supports, in order, then stores them on the module. A raised
// failure (a VZException, or the parse failure of a limit field) ends it where it occurs;
// what was sent before stays sent.
void writeSettings(const MainForm& form, VZSerialDevice& device) {
  using namespace DeviceFunction;
  // The replies of the set functions are not used; the buffer only receives them.
  VZSerialDeviceBuffer buffer;
  VZMemory::Clean(&buffer, kDeviceBufferSize);

  const ModelProfile& profile = modelBoxProfile(form);
  if (profile.inputMode == SettingAccess::Editable) {
    if (const ModeButton* checked = checkedModeButton(form, kInputModeButtons)) {
      device.FunExec(SetInputMode, checked->mode, &buffer);
    }
  }
  if (profile.outputMode == SettingAccess::Editable) {
    if (const ModeButton* checked = checkedModeButton(form, kOutputModeButtons)) {
      device.FunExec(SetOutputMode, checked->mode, &buffer);
    }
  }

  device.FunExec(SetInputInvertMask, inversionMask(form), &buffer);

  if (profile.channelLimits == SettingAccess::Editable) {
    device.FunExec(SetCh1Max, parseWholeNumber(form.tb_ch1Max->text()), &buffer);
    device.FunExec(SetCh2Max, parseWholeNumber(form.tb_ch2Max->text()), &buffer);
  }

  device.FunExec(SaveSettings, 0, &buffer);
}

// Keeps `field` empty or at a whole number from kLimitMin to kLimitMax. Setting the text runs
// this check again on the new text (the field's textChanged); a text equal to the current one
// changes nothing and runs nothing, so the nesting ends after one level.
void keepLimitInRange(QLineEdit& field) {
  try {
    if (parseWholeNumber(field.text()) > kLimitMax) field.setText(QString::number(kLimitMax));
    if (parseWholeNumber(field.text()) < kLimitMin) field.setText(QString::number(kLimitMin));
  } catch (const std::invalid_argument&) {
    field.setText(QString());
  } catch (const std::out_of_range&) {
    field.setText(QString());
  }
}

}  // namespace

void MainForm::btnUpdateIM_Click() {
  if (m_selectedDevice == nullptr) {
    setErrorMessage(QStringLiteral("请选择要连接的设备."));
    return;
  }
  try {
    writeSettings(*this, *m_selectedDevice);
    setErrorMessage(QStringLiteral("Success."));
  } catch (VZException* raised) {
    ExceptionRef failure(raised);
    showAndRelease(*this, failure);
  } catch (const std::exception& failure) {
    // Chiefly a limit field that does not parse; the parser's message says why.
    setErrorMessage(QString::fromUtf8(failure.what()));
  }
}

// Re-initialises the module, then reloads the window from it at once. Only library failures
// are caught: Refersh raises nothing else, so nothing else can leave this handler.
void MainForm::btnReset_Click() {
  if (m_selectedDevice == nullptr) {
    setErrorMessage(QStringLiteral("请连接设备"));
    return;
  }
  try {
    m_selectedDevice->InitDevice();
    Refersh();
  } catch (VZException* raised) {
    ExceptionRef failure(raised);
    showAndRelease(*this, failure);
  }
}

void MainForm::tb_ch1Max_TextChanged() { keepLimitInRange(*tb_ch1Max); }

void MainForm::tb_ch2Max_TextChanged() { keepLimitInRange(*tb_ch2Max); }
