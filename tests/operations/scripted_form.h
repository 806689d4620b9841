// A main window attached to a scripted module of the test double, for the tests of the poll,
// the save, the reset and the limit fields. The device object is connected directly, without
// the baud-rate probe, so these tests do not depend on the connection handler.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/main_form.h"
#include "device/vzlib.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_window_test.h"

class ScriptedFormTest : public FakeWindowTest {
 public:
  // Also for the tables of parameterised tests, outside the fixture.
  static constexpr const char* kPath = "/dev/ttyFAKE0";
  static constexpr const wchar_t* kWidePath = L"/dev/ttyFAKE0";
  static constexpr uint32_t kBaud = 115200;
  using Calls = std::vector<std::pair<int16_t, int32_t>>;

 protected:
  // Scripts a module on kPath, connects a device object to it and shows `model` in the model
  // box. The log and the call list start empty afterwards.
  FakeModule& attachModule(const std::string& model = "HX-TK4D9P") {
    FakeModule& module = lib().modules[kPath];
    module.model = model;
    module.baud = kBaud;
    form->m_selectedDevice = new VZSerialDevice();
    VZString path(kWidePath);
    form->m_selectedDevice->Connect(&path, kBaud);
    form->txbModel->setText(QString::fromStdString(model));
    clearLog();
    return module;
  }

  // A device object that is not open, as after a failed connection.
  void attachClosedDevice() {
    form->m_selectedDevice = new VZSerialDevice();
    clearLog();
  }

  static void clearLog() {
    lib().log.clear();
    lib().funExecCalls.clear();
  }
};
