// The program's only window: its controls, timers, message line and the handlers of its
// events. Everything runs on the GUI thread; device calls block it until they return.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/ui/main_form_ui.h"
#include "device/commands.h"
#include "device/library_guards.h"

class QTimer;

// Names and steps kept on purpose.
//
// The window's members, handlers and controls keep the names the window has always had,
// oddities included: `Refersh` (the refresh after a connection or a reset), `rb_in2` (the
// radio button of input mode 1; there is no rb_in1), `label14` (the "状态：" label),
// `DravikBaudRateList` (the probe's rates, whose first element is their count; in
// operations/baud_rates.h), `btnUpdateIM_Click` (the save button's handler), the other
// `<control>_<Event>` handlers, the `m_` members and the controls' names (`l_gear`,
// `cb_invert_chin1`, `tb_ch1Max`, ...). Some steps look redundant and are kept as well: the
// constructor sets m_selectedDevice, already null, to null once more, and the destructor
// nulls the timer pointers after deleting the object that owns them.
//
// They are the window's established names and steps; its tests and its users' notes refer
// to them. Do not rename or "fix" them. clang-tidy's naming check is told to leave them alone
// (NOLINT(readability-identifier-naming) where they are declared), should it be turned on.
class MainForm : public QWidget, public MainFormUi {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDeviceScanInterval{2000};
  static constexpr std::chrono::milliseconds kValueUpdateInterval{500};
  static constexpr std::chrono::milliseconds kOneSecondInterval{1000};
  // Ticks of timerOneSecond for which a new message stays on the message line.
  static constexpr int64_t kMessageKeepTicks = 5;

  // The constructor builds the window (buildWindow) and attaches each control and timer to
  // its handler; it and the destructor are defined with the handlers
  // (operations/handlers.cpp).
  explicit MainForm(QWidget* parent = nullptr);
  ~MainForm() override;

  // NOLINTBEGIN(readability-identifier-naming): the window's established names, see above.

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

  // NOLINTEND(readability-identifier-naming)

 protected:
  void showEvent(QShowEvent* event) override;
  // The window keeps its one size and its normal state: a request to maximise it or show it
  // full screen, from the program, a title bar or the window system, is withdrawn once it
  // has been applied, and any other size is put back.
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Natively under Wayland: the window's exposures (holdMaximumSizeWherePossible).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window's frame flags: a fixed size, a title bar with the system menu, minimise and
  // close buttons.
  static constexpr Qt::WindowFlags kFixedWindowFlags =
      Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
      Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
      Qt::WindowCloseButtonHint;

  // The constructor's first part: the controls scaled to the screen, the title, the icon, the
  // size and place, and the timers (not started).
  void buildWindow();

  void keepNormalState();
  void keepFixedSize();
  // Holds the fixed size as the maximum too where the window system draws a frame that
  // honours it, so that the frame offers no maximise and no resize (app/window_frame.h); else
  // leaves the window without a maximum.
  void holdMaximumSizeWherePossible();

  bool loaded_ = false;
  QSize fixedSize_;
  // A state has been withdrawn and the window system has not yet given the size back.
  bool normalStatePending_ = false;
  // Whether the Wayland compositor offers to draw frames, once asked.
  std::optional<bool> compositorOffersFrames_;
};

// A string made by MainForm::StringToVZString.
using FormStringRef = LibraryRef<VZString, &MainForm::Recycle>;
