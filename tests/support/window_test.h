// The library-object leak check of every window test, made the same way everywhere: against
// the real library (end-to-end) and against the test double alike.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <ostream>

#include "app/main_form.h"
#include "device/vzlib.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

// The program keeps its last device object until it ends, on purpose, so a window leaves it
// behind. This window releases it, so that a test that builds windows checks real leaks only.
class OwnedWindow : public MainForm {
 public:
  ~OwnedWindow() override { delete m_selectedDevice; }
};

// Counts the library objects (strings, lists, failures, device objects) alive when the test
// starts; once the test and its windows are gone, exactly those are alive again. While a
// window lives, extraLiveObjects() tells what it holds beyond its device object: nothing, after
// any handler.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = VZObject::LiveObjects(); }
  void TearDown() override {
    EXPECT_EQ(VZObject::LiveObjects(), baseline_) << "a library object outlived the test";
  }

  // Library objects alive beyond those at the start of the test and `window`'s device object.
  int64_t extraLiveObjects(const MainForm& window) const {
    const int64_t device = window.m_selectedDevice != nullptr ? 1 : 0;
    return VZObject::LiveObjects() - baseline_ - device;
  }

 private:
  int64_t baseline_ = 0;
};
