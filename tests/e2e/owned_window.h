// The main window for tests that build many windows in one process.
#pragma once

#include "app/main_form.h"

// The program keeps its last device object until it ends, on purpose, so a window leaves it
// behind. A test process builds many windows; this one releases the device object it was
// left with, so that the leak checker reports real leaks only.
class OwnedWindow : public MainForm {
 public:
  ~OwnedWindow() override { delete m_selectedDevice; }
};
