// The entry of the serial device library's tests over a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  // The program has a QApplication; test_serial_device's WorksOnAThreadWithoutEventLoop covers
  // the other case.
  QCoreApplication app(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
