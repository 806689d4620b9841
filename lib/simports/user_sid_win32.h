// The user a Windows simulator's folder and pipe are made for (both DACLs name it), and
// whether another process, such as a pipe's server, runs as that user.
#pragma once

#include <cstdint>
#include <string>

namespace simports {

// The user of this process, as a SID in its string form ("S-1-5-21-..."); empty if the
// process token cannot be read.
std::wstring currentUserSid();

// Whether the process `pid` runs as the user of this process: false also when it is gone or
// its token cannot be read.
bool runsAsThisUser(uint32_t pid);

}  // namespace simports
