// A window over the test double, with the leak check of every window test and what only the
// double can tell: no device object is left and every failure was released exactly once.
#pragma once

#include <memory>
#include <utility>

#include "app/main_form.h"
#include "tests/fakes/fake_device.h"
#include "tests/support/window_test.h"

class FakeWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    lib().reset();
    WindowTest::SetUp();
    form = std::make_unique<MainForm>();
  }

  void TearDown() override {
    if (form) {
      EXPECT_EQ(extraLiveObjects(*form), 0) << "the window holds more than its device object";
      // The program never deletes its last device object; the test does.
      delete std::exchange(form->m_selectedDevice, nullptr);
      form.reset();
    }
    WindowTest::TearDown();
    EXPECT_EQ(lib().liveDevices, 0) << "a device object was left behind";
    EXPECT_EQ(lib().exceptionRecycleCalls, lib().exceptionsCreated)
        << "a failure was released other than once";
    lib().reset();
  }

  using WindowTest::extraLiveObjects;
  int64_t extraLiveObjects() const { return extraLiveObjects(*form); }

  static FakeLibrary& lib() { return FakeLibrary::instance(); }

  std::unique_ptr<MainForm> form;
};
