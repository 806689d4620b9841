// The controls of the main window and the code that places them.
#pragma once

#include "app/ui/auto_size_label.h"
#include "app/ui/device_path_box.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/message_line.h"
#include "app/ui/status_field.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

// Every control of the window, named as the rest of the program refers to them. The names
// are the window's established ones and stay as they are (see app/main_form.h).
struct MainFormUi {
  // NOLINTBEGIN(readability-identifier-naming)
  QGroupBox* groupBox1 = nullptr;
  AutoSizeLabel* label1 = nullptr;
  DevicePathBox* cobDevPath = nullptr;
  AutoSizeLabel* label14 = nullptr;
  StatusField* labelStatus = nullptr;
  AutoSizeLabel* label16 = nullptr;
  AutoSizeLabel* labelBaud = nullptr;
  AutoSizeLabel* label3 = nullptr;
  QLineEdit* txbModel = nullptr;
  MessageLine* labelErrMsg = nullptr;
  QPushButton* btnReset = nullptr;
  QPushButton* btnUpdateIM = nullptr;
  AutoSizeLabel* l_gear = nullptr;
  AutoSizeLabel* l_batvol = nullptr;
  AutoSizeLabel* l_elec = nullptr;
  AutoSizeLabel* l_tempe = nullptr;
  AutoSizeLabel* l_tempc = nullptr;
  AutoSizeLabel* l_tempb = nullptr;
  QGroupBox* groupInput = nullptr;
  QRadioButton* rb_in0 = nullptr;
  QRadioButton* rb_in2 = nullptr;
  QGroupBox* groupOutput = nullptr;
  QRadioButton* rb_out0 = nullptr;
  QRadioButton* rb_out1 = nullptr;
  QRadioButton* rb_out2 = nullptr;
  AutoSizeLabel* label24 = nullptr;
  QGroupBox* groupBox4 = nullptr;
  AutoSizeLabel* l_ch1in = nullptr;
  AutoSizeLabel* l_ch2in = nullptr;
  AutoSizeLabel* l_ch3in = nullptr;
  AutoSizeLabel* l_ch4in = nullptr;
  AutoSizeLabel* l_ch5in = nullptr;
  AutoSizeLabel* l_ch6in = nullptr;
  AutoSizeLabel* l_ch7in = nullptr;
  AutoSizeLabel* l_ch8in = nullptr;
  QCheckBox* cb_invert_chin1 = nullptr;
  QCheckBox* cb_invert_chin2 = nullptr;
  QCheckBox* cb_invert_chin3 = nullptr;
  QCheckBox* cb_invert_chin4 = nullptr;
  QCheckBox* cb_invert_chin5 = nullptr;
  QCheckBox* cb_invert_chin6 = nullptr;
  QCheckBox* cb_invert_chin7 = nullptr;
  QCheckBox* cb_invert_chin8 = nullptr;
  QGroupBox* groupBox5 = nullptr;
  AutoSizeLabel* l_ch1out = nullptr;
  AutoSizeLabel* l_ch2out = nullptr;
  AutoSizeLabel* l_ch3out = nullptr;
  AutoSizeLabel* l_ch4out = nullptr;
  AutoSizeLabel* l_ch5out = nullptr;
  AutoSizeLabel* l_ch6out = nullptr;
  AutoSizeLabel* l_ch7out = nullptr;
  AutoSizeLabel* l_ch8out = nullptr;
  QLineEdit* tb_ch1Max = nullptr;
  QLineEdit* tb_ch2Max = nullptr;
  // NOLINTEND(readability-identifier-naming)

  // Channel controls by channel number 1..kChannelCount, for loops.
  AutoSizeLabel* inputChannelLabel(int channel) const;
  AutoSizeLabel* outputChannelLabel(int channel) const;
  QCheckBox* invertCheckBox(int channel) const;

  // Creates every control inside `form`, placed, sized, coloured and in tab order.
  // Positions are scaled from a 6 x 12 character cell by `scale` (the cell of form's font,
  // and its fit to the screen); the telemetry labels' font is scaled by its fit, as form's
  // font already is.
  void setupUi(QWidget* form, const LayoutScale& scale);
};
