// The window's life: its constructor, which builds it (app/main_form.cpp) and then attaches
// each control and timer to its handler, and its destructor. Here, beside the handlers, with
// MainForm's meta-object (operations/CMakeLists.txt), so that the window's own code in app/
// names no handler and links without this layer.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/main_form.h"

MainForm::MainForm(QWidget* parent) : QWidget(parent, kFixedWindowFlags) {
  buildWindow();

  connect(cobDevPath, &DevicePathBox::entryPicked, this,
          [this] { cobDevPath_SelectedIndexChanged(); });
  connect(btnUpdateIM, &QPushButton::clicked, this, [this] { btnUpdateIM_Click(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnReset_Click(); });
  connect(tb_ch1Max, &QLineEdit::textChanged, this, [this] { tb_ch1Max_TextChanged(); });
  connect(tb_ch2Max, &QLineEdit::textChanged, this, [this] { tb_ch2Max_TextChanged(); });
  connect(timerDeviceScan, &QTimer::timeout, this, [this] { timerDeviceScan_Tick(); });
  connect(timerValueUpdate, &QTimer::timeout, this, [this] { timerValueUpdate_Tick(); });
  connect(timerOneSecond, &QTimer::timeout, this, [this] { timerOneSecond_Tick(); });
  timerOneSecond->start();

  m_selectedDevice = nullptr;
}

// The timers go first, so none ticks into a half-disposed window; the controls follow with the
// QWidget base. m_selectedDevice is left alone: the last device object lives until the program
// ends, neither closed nor deleted.
MainForm::~MainForm() {
  delete components;
  components = nullptr;
  timerDeviceScan = nullptr;
  timerValueUpdate = nullptr;
  timerOneSecond = nullptr;
}
