// The program's entry: start-up library, application object, main window, event loop.
#pragma once

// Runs the tool until its window closes and returns 0. The command line is not read: the
// application object gets a fixed argument list of its own, so the tool takes no options
// (the toolkit's environment variables, such as QT_QPA_PLATFORM, still apply).
int RunTk4d9p();
