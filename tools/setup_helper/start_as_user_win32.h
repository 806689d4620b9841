// Starting a program as the user of the desktop rather than as the installer: the installer
// runs elevated, and a program it started would run elevated too. The program gets the token
// of the desktop's shell (the process behind GetShellWindow), which runs as the signed-in
// user without elevation; where no shell runs, this process's own token made a normal user's
// (no administrator's group or privileges, medium integrity).
#pragma once

#include <string>

namespace setup {

// Starts `program` (a full path) in its own folder; "" when it has started, else what failed.
std::string startAsDesktopUser(const std::string& program);

}  // namespace setup
