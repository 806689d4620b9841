// Ending the program on a termination request from outside the window.
#pragma once

// Makes SIGTERM, SIGINT and SIGHUP (POSIX) end the event loop of the running QApplication, so
// the program ends as it does when the window closes: the window goes, the start-up library is
// disposed, and the exit handlers remove the serial ports' lock files. By default these signals
// kill the process on the spot, which leaves the lock file of the open port behind. Call once,
// after the QApplication exists. Does nothing where there are no such signals.
void endLoopOnTerminationSignals();
