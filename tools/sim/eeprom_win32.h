// The EEPROM file's system calls on Windows, behind an interface, so that tests can play what
// Wine cannot make: junctions and symbolic links, and owners other than the test's own user.
// Internal to tk4d9p-sim; eeprom.h's functions use the system's calls.
//
// A save walks its path one name at a time, each opened as it is (a reparse point at the end
// is not followed). A junction or symbolic link on the way is followed only where its owner is
// the user, SYSTEM or the Administrators group: a folder made directly under C:\ lets every
// user make entries in it, and a link planted there by another user would have the save
// replace whatever file that user chose. The folder the walk ends in stays open, without
// delete sharing; the temporary file made there is checked to be in that very folder, and is
// renamed over the file relative to its handle, so a link changed after the walk leads the
// save nowhere else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/wintext/windows_api.h"
#include "tools/sim/module.h"

namespace sim::win32 {

// One name on the path, as it is.
struct PathEntry {
  enum class Kind {
    Missing,  // nothing of that name (its folder exists)
    Plain,    // a file or folder, or a reparse point that stands for no other name
    Link,     // a junction or symbolic link (a name-surrogate reparse point)
  };
  Kind kind = Kind::Missing;
  bool folder = false;
  uint32_t tag = 0;     // a link's reparse tag (IO_REPARSE_TAG_MOUNT_POINT, ..._SYMLINK)
  std::wstring owner;   // a link's owner, a SID in its string form
  std::wstring target;  // a link's target as stored: "\??\C:\x", or relative to its folder
  bool relative = false;
  // The opened entry (null in tests that only play a name).
  std::shared_ptr<void> hold;
};

// Each call does what the Win32 functions it names do.
class FileApi {
 public:
  FileApi() = default;
  FileApi(const FileApi&) = delete;
  FileApi& operator=(const FileApi&) = delete;
  virtual ~FileApi() = default;

  // CreateFileW(path, FILE_READ_ATTRIBUTES | READ_CONTROL, no delete sharing, OPEN_EXISTING,
  // FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS), then what the handle says
  // (GetFileInformationByHandleEx, GetSecurityInfo, FSCTL_GET_REPARSE_POINT). False with the
  // system's error in `error` when it cannot be opened for another reason than being missing.
  virtual bool look(const std::wstring& path, PathEntry& entry, DWORD& error) = 0;
  // The process's user (simports::currentUserSid).
  virtual std::wstring userSid() = 0;
  // LookupAccountSidW: "DOMAIN\name", or the SID itself when it names no account.
  virtual std::wstring accountName(const std::wstring& sid) = 0;
};

// The system's own calls.
FileApi& systemApi();

// Whether a link of `owner` may be followed by a process of `user`: the user, SYSTEM
// (S-1-5-18) and the Administrators group (S-1-5-32-544) own it.
bool trustedOwner(const std::wstring& owner, const std::wstring& user);

// Where a save of `path` writes: every link on the way judged and followed as above.
struct SaveTarget {
  std::wstring file;             // absolute, no link left on the way
  std::wstring name;             // its last name
  std::shared_ptr<void> folder;  // the folder it is in, opened (PathEntry::hold)
};

// The walk of `path` (relative to the current folder, or absolute). nullopt with `error` set
// when a link is refused (the message names its owner), a name on the way is missing or no
// folder, the links loop, or the file is a folder.
std::optional<SaveTarget> resolveSaveTarget(const std::string& path, FileApi& api,
                                            std::string& error);

// loadSettings (eeprom.h) through `api`: the path walked as a save walks it, so that a link
// refused there throws EepromError with the same message.
std::optional<Settings> loadSettings(const std::string& path, FileApi& api);

// storeSettings (eeprom.h) through `api`: nothing is created or written when the walk refuses.
bool storeSettings(const std::string& path, const Settings& settings, std::string& error,
                   FileApi& api);

}  // namespace sim::win32
