// Who may change the program folder. Every user runs the programs of the install folder, and
// the administrator who installs runs them too: so nobody but SYSTEM, the Administrators and
// TrustedInstaller may write there, nor replace the folder by renaming one above it. The
// judgement is made here over the security descriptors' facts; folder_rights_win32.cpp reads
// them, makes the folder with its own rights, and sets them on a folder that exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace setup {

// The access rights that count (the values of Windows' masks).
namespace rights {
constexpr std::uint32_t writeData = 0x0002;         // FILE_WRITE_DATA, FILE_ADD_FILE
constexpr std::uint32_t appendData = 0x0004;        // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
constexpr std::uint32_t writeEa = 0x0010;           // FILE_WRITE_EA
constexpr std::uint32_t deleteChild = 0x0040;       // FILE_DELETE_CHILD
constexpr std::uint32_t writeAttributes = 0x0100;   // FILE_WRITE_ATTRIBUTES
constexpr std::uint32_t deleteObject = 0x00010000;  // DELETE
constexpr std::uint32_t writeDac = 0x00040000;      // WRITE_DAC
constexpr std::uint32_t writeOwner = 0x00080000;    // WRITE_OWNER
constexpr std::uint32_t genericAll = 0x10000000;
constexpr std::uint32_t genericWrite = 0x40000000;
}  // namespace rights

// One entry of a folder's access list.
struct AccessEntry {
  bool allow = true;
  bool inheritOnly = false;  // applies to what is made inside only, not to the folder
  std::uint32_t mask = 0;
  std::string sid;  // "S-1-5-32-545"
};

struct FolderFacts {
  std::string owner;  // the owner's SID
  // nullopt: no access list at all, which lets everyone do everything.
  std::optional<std::vector<AccessEntry>> entries;
};

// SYSTEM, Administrators, TrustedInstaller, CREATOR OWNER (the maker of a thing inside, who
// must have been allowed to make it), and `self`: the user who installs, an administrator.
bool isTrusted(const std::string& sid, const std::string& self);

// What makes a folder unfit to install into, one line for each finding (none when it is fit):
// an owner who is not trusted, or an entry that lets someone else write there, on the folder
// itself or on what it holds.
std::vector<std::string> untrustedWriters(const FolderFacts& folder, const std::string& self);

// What lets someone else replace the install folder by renaming it or a folder above it and
// making it again: `chain` is the install folder, its parent, and so on up to the drive's root
// (not included), each with the facts of the folder over it (`over`, the drive's root for the
// last). A folder of the chain whose owner is not trusted, that someone else may delete,
// rename or re-permit, or from whose parent someone else may delete children.
struct ChainFolder {
  std::string path;
  FolderFacts facts;
  FolderFacts over;
};
std::vector<std::string> untrustedRenamers(const std::vector<ChainFolder>& chain,
                                           const std::string& self);

// The security descriptor the install folder gets (SDDL): owned by the Administrators, full
// control for SYSTEM and the Administrators, read and run for Users, inherited by everything
// inside, nothing inherited from above.
extern const char* const kInstallFolderSddl;

}  // namespace setup
