// tk4d9p: configures and monitors a TK4D9P control module over a serial link.
#include "app/entry.h"

// The command line is ignored: the tool takes no options.
int main() { return RunTk4d9p(); }
