// The user a Windows simulator's folder and pipe are made for (both DACLs name it).
#pragma once

#include <string>

namespace simports {

// The user of this process, as a SID in its string form ("S-1-5-21-..."); empty if the
// process token cannot be read.
std::wstring currentUserSid();

}  // namespace simports
