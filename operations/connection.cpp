// Connection and refresh: opening the module behind a picked device path with baud-rate
// probing, and loading its model id and settings into the window.
#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <utility>

#include "app/main_form.h"
#include "device/commands.h"
#include "device/device_buffer.h"
#include "device/library_guards.h"
#include "device/model_profile.h"
#include "operations/baud_rates.h"
#include "operations/library_failure.h"
#include "operations/model_controls.h"
#include "operations/probe_failure.h"

namespace {

// Reply time-out of every device call, set once per device object before it first connects.
constexpr std::chrono::milliseconds kDeviceReplyTimeout{500};

// Closes and deletes the previous device object (a failing Close does not keep it alive),
// then creates the next one and sets its time-out. m_selectedDevice never refers to a deleted
// object. Returns the failure of the old object's Close, if any; the failures of creating the
// new object or setting its time-out are raised.
ExceptionRef replaceDevice(MainForm& form) {
  ExceptionRef closeFailure;
  if (VZSerialDevice* previous = std::exchange(form.m_selectedDevice, nullptr)) {
    try {
      previous->Close();
    } catch (VZException* raised) {
      closeFailure = ExceptionRef(raised);
    }
    delete previous;
  }
  form.m_selectedDevice = new VZSerialDevice();
  form.m_selectedDevice->SetTimeout(static_cast<int>(kDeviceReplyTimeout.count()));
  return closeFailure;
}

// The wait cursor over the application while it lives: a pick blocks the window until the
// probe ends (an attempt per rate on a silent port). The toolkit applies the cursor at once,
// without running the event loop.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

QString everyRateFailedMessage(const QString& lastFailure) {
  const uint32_t count = DravikBaudRateList[0];
  QStringList rates;
  for (uint32_t i = count; i >= 1; --i) rates << QString::number(DravikBaudRateList[i]);
  const QStringList lines = {
      lastFailure,
      QStringLiteral("试过 %1 共 %2 种波特率，都没有得到模块的正常应答。")
          .arg(rates.join(QStringLiteral("、")))
          .arg(count),
      QStringLiteral("可能的原因：模块没有通电或没有接上；选的不是模块所接的端口；"),
      QStringLiteral("接线不对（TX 和 RX 要交叉相接，GND 要相连）；模块的波特率不在上面这些之中。"),
      QStringLiteral("请检查模块的电源和连接线，认准端口（拔下 USB 适配器时从列表中消失的那个），"),
      QStringLiteral("然后重新选择端口。"),
  };
  return lines.join(QLatin1Char('\n'));
}

void MainForm::cobDevPath_SelectedIndexChanged() {
  const WaitCursor busy;
  // Replacing the device object. A failure here ends the handler: the user picks again.
  try {
    ExceptionRef closeFailure = replaceDevice(*this);
    if (closeFailure) {
      showAndRelease(*this, closeFailure);
      return;
    }
  } catch (VZException* raised) {
    ExceptionRef failure(raised);
    showAndRelease(*this, failure);
    return;
  }

  // An older message vanishes at the next one-second tick unless the connection sets one.
  m_errMsgKeep = 0;

  // The failure of the latest attempt, kept until a later one replaces it or the probe ends.
  ExceptionRef lastFailure;
  try {
    bool connected = false;
    // A failure to open the port (missing, no right to open it, in use, no serial port,
    // refused by the system) ends the probe at once: every other rate would fail the same way,
    // and a port that blocks its open for seconds (a Bluetooth one) would block the window for
    // each. Its message is the one the last attempt would have shown. A rate the port refuses
    // is that rate's failure.
    bool portFailed = false;
    for (const uint32_t rate : kProbeOrder) {
      if (connected || portFailed) break;
      FormStringRef path;
      try {
        path = FormStringRef(StringToVZString(cobDevPath->currentText()));
        m_selectedDevice->Connect(path.get(), rate);
        path.Release();
        Refersh();
        labelBaud->setTextFitted(QString::number(rate));
        connected = true;
      } catch (VZException* raised) {
        ExceptionRef failure(raised);
        // A failing Close ends the probe at once; the guards release this attempt's failure,
        // the kept one and the path string on the way out.
        m_selectedDevice->Close();
        lastFailure.Release();
        lastFailure = std::move(failure);
        path.Release();
        portFailed = lastFailure->IsPortFailure();
      }
    }

    if (connected) {
      lastFailure.Release();
      Refersh();
    } else if (portFailed) {
      showAndRelease(*this, lastFailure);
    } else if (lastFailure) {
      // Every rate tried: the last attempt's message, and in the tooltip what trying them all
      // means.
      setErrorMessage(everyRateFailedMessage(VZStringToString(lastFailure->GetMsg())));
      releaseReportingFailure(*this, lastFailure);
    }
  } catch (VZException* raised) {
    ExceptionRef failure(raised);
    showAndRelease(*this, failure);
  }
}

void MainForm::Refersh() {
  // One reply area for the whole refresh, zero at start; the mode reads reuse it uncleared.
  VZSerialDeviceBuffer buffer;
  VZMemory::Clean(&buffer, kDeviceBufferSize);

  {
    DeviceStringRef model(m_selectedDevice->GetModel());
    txbModel->setText(VZStringToString(model.get()));
    model.Release();
  }
  const ModelProfile& profile = modelBoxProfile(*this);

  if (profile.inputMode != SettingAccess::Absent) {
    groupInput->setEnabled(profile.inputMode == SettingAccess::Editable);
    m_selectedDevice->FunExec(DeviceFunction::GetInputMode, 0, &buffer);
    checkModeButton(*this, kInputModeButtons, Reply::unsignedByte(buffer));
  } else {
    groupInput->setEnabled(false);
  }

  if (profile.outputMode != SettingAccess::Absent) {
    groupOutput->setEnabled(profile.outputMode == SettingAccess::Editable);
    m_selectedDevice->FunExec(DeviceFunction::GetOutputMode, 0, &buffer);
    checkModeButton(*this, kOutputModeButtons, Reply::unsignedByte(buffer));
  } else {
    groupOutput->setEnabled(false);
  }

  // Input inversion: every model.
  VZMemory::Clean(&buffer, kDeviceBufferSize);
  m_selectedDevice->FunExec(DeviceFunction::GetInputInvertMask, 0, &buffer);
  const int mask = Reply::unsignedByte(buffer);
  for (int channel = 1; channel <= kChannelCount; ++channel) {
    invertCheckBox(channel)->setChecked((mask & (1 << (channel - 1))) != 0);
  }

  // Setting the text runs the fields' limit check.
  const bool limitsEditable = profile.channelLimits == SettingAccess::Editable;
  tb_ch1Max->setEnabled(limitsEditable);
  tb_ch2Max->setEnabled(limitsEditable);
  if (profile.channelLimits != SettingAccess::Absent) {
    VZMemory::Clean(&buffer, kDeviceBufferSize);
    m_selectedDevice->FunExec(DeviceFunction::GetCh1Max, 0, &buffer);
    tb_ch1Max->setText(QString::number(Reply::signedByte(buffer)));
    VZMemory::Clean(&buffer, kDeviceBufferSize);
    m_selectedDevice->FunExec(DeviceFunction::GetCh2Max, 0, &buffer);
    tb_ch2Max->setText(QString::number(Reply::signedByte(buffer)));
  }

  setErrorMessage(QStringLiteral("Success."));
  // Enabled, never restarted: an already running poll keeps its phase.
  if (!timerValueUpdate->isActive()) timerValueUpdate->start();
}
