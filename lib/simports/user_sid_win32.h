// Users on Windows: the user of this process (read once), whether another process, such as a
// pipe's server, runs as that user, who owns an object, and the security that lets only one
// user (and the system) at an object: the simulator's folder and pipe, the serial port's claim.
#pragma once

#include <cstdint>
#include <string>

#include "lib/wintext/handle.h"
#include "lib/wintext/windows_api.h"

namespace simports {

// The user of this process, as a SID in its string form ("S-1-5-21-..."); empty if the
// process token cannot be read.
std::wstring currentUserSid();

// Whether the process `pid` runs as the user of this process: false also when it is gone or
// its token cannot be read.
bool runsAsThisUser(uint32_t pid);

// The owner of an object as a SID string; empty if it cannot be read. By handle: a file or
// folder, or a kernel object such as a mutex; by path: a file or folder.
enum class ObjectKind { File, Kernel };
std::wstring ownerSid(HANDLE object, ObjectKind kind);
std::wstring ownerSid(const std::wstring& path);

// Security attributes for an object that only the user `sid` and SYSTEM may use: a protected
// DACL (nothing inherited from the parent) that grants both `rights` (SDDL: "GA", "FA") with
// the ACE flags `aceFlags` ("OICI": a folder's files and subfolders take the same), and with
// `userOwns` the user as the owner. get() is nullptr when `sid` is empty or the system makes
// no descriptor of it.
class UserOnlySecurity {
 public:
  UserOnlySecurity(const std::wstring& sid, const wchar_t* rights, const wchar_t* aceFlags = L"",
                   bool userOwns = false);
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  wintext::UniqueLocal<void> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace simports
