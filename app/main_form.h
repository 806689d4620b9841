// The program's only window: its controls, timers, message line and the handlers of its
// events. Everything runs on the GUI thread; device calls block it until they return.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>

#include "app/ui/main_form_ui.h"
#include "device/commands.h"
#include "device/library_guards.h"

class QTimer;

class MainForm : public QWidget, public MainFormUi {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDeviceScanInterval{2000};
  static constexpr std::chrono::milliseconds kValueUpdateInterval{500};
  static constexpr std::chrono::milliseconds kOneSecondInterval{1000};
  // Ticks of timerOneSecond for which a new message stays on the message line.
  static constexpr int64_t kMessageKeepTicks = 5;

  explicit MainForm(QWidget* parent = nullptr);
  ~MainForm() override;

  // The device object of the current or last connection attempt. Owned by the window; the
  // last one lives until the program ends.
  VZSerialDevice* m_selectedDevice = nullptr;
  // One-second ticks for which the message line keeps its text.
  int64_t m_errMsgKeep = 0;

  // Holds the timers, so that disposing it disposes them; disposed before the controls.
  QObject* components = nullptr;
  QTimer* timerDeviceScan = nullptr;
  QTimer* timerValueUpdate = nullptr;
  QTimer* timerOneSecond = nullptr;

  // Message line: shows the first line of `text`, and the whole of it in the line's tooltip.
  void setErrorMessage(const QString& text);

  // String bridging. StringToVZString's result is released with Recycle.
  VZString* StringToVZString(const QString& text);
  QString VZStringToString(VZString* str);
  static void Recycle(VZString** p);

  // Event handlers (app/ and operations/).
  void MainForm_Load();
  void timerOneSecond_Tick();
  void timerDeviceScan_Tick();
  void cobDevPath_SelectedIndexChanged();
  void Refersh();
  void timerValueUpdate_Tick();
  void btnUpdateIM_Click();
  void btnReset_Click();
  void tb_ch1Max_TextChanged();
  void tb_ch2Max_TextChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool loaded_ = false;
};

// A string made by MainForm::StringToVZString.
using FormStringRef = LibraryRef<VZString, &MainForm::Recycle>;
