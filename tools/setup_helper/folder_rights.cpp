/*
 * Judges from owners and access entries already read who, beyond a few accounts, could tamper with
 * a folder. One check looks at writing in a single folder, the other at renaming or deleting the
 * folders of a chain. Both test the owner first, then pick out the entries that share a bit with a
 * mask of rights, and return lines of text; an empty result means that nothing was found.
 */
#include "tools/setup_helper/folder_rights.h"

#include <array>

namespace setup {
namespace {

constexpr std::uint32_t kWriting = rights::writeData | rights::appendData | rights::writeEa |
                                   rights::deleteChild | rights::writeAttributes |
                                   rights::deleteObject | rights::writeDac | rights::writeOwner |
                                   rights::genericAll | rights::genericWrite;
// What lets one rename or delete a folder, or give oneself that right.
constexpr std::uint32_t kRenaming =
    rights::deleteObject | rights::writeDac | rights::writeOwner | rights::genericAll;
// Windows lets the holder of this right on a folder delete what lies in it whatever the child's
// own list says, so this mask is tested on the folder above.
constexpr std::uint32_t kRenamingChildren = rights::deleteChild | rights::genericAll;

std::string hex(std::uint32_t value) {
  constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string out = "0x";
  // Starts at the highest four bits, so there are always eight digits: 0x1200a9 gives 0x001200A9.
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
  return out;
}

// Entries of `facts` that give someone untrusted any of `mask` on the folder itself (or, with
// `inherited`, on what is made inside too).
std::vector<std::string> grants(const FolderFacts& facts, std::uint32_t mask, bool inherited,
                                const std::string& what, const std::string& self) {
  std::vector<std::string> found;
  // No list at all differs from an empty one, which grants nothing and yields no lines.
  if (!facts.entries) {
    found.push_back(what + ": no access list (everyone may do everything)");
    return found;
  }
  for (const AccessEntry& entry : *facts.entries) {
    // One shared bit is enough. Deny entries are passed over, not subtracted, so a right that is
    // both allowed and denied is still reported.
    if (!entry.allow || isTrusted(entry.sid, self) || (entry.mask & mask) == 0) continue;
    if (entry.inheritOnly && !inherited) continue;
    found.push_back(what + ": " + entry.sid + " " + hex(entry.mask));
  }
  return found;
}

// CREATOR OWNER stands for whoever makes a thing; as an owner it is nobody's.
bool trustedOwner(const std::string& sid, const std::string& self) {
  return sid != "S-1-3-0" && isTrusted(sid, self);
}

}  // namespace

// P keeps entries of the folder above from being inherited, and OICI hands these three on to files
// and subfolders.
const char* const kInstallFolderSddl =
    "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

bool isTrusted(const std::string& sid, const std::string& self) {
  // The test for empty keeps an empty sid from matching when no own account is given.
  if (!self.empty() && sid == self) return true;
  static const std::array<const char*, 4> trusted{
      "S-1-5-18",                                                        // SYSTEM
      "S-1-5-32-544",                                                    // Administrators
      "S-1-5-80-956008885-3425912012-1576834512-2932826108-3208286112",  // TrustedInstaller
      "S-1-3-0",                                                         // CREATOR OWNER
  };
  for (const char* one : trusted) {
    if (sid == one) return true;
  }
  return false;
}

std::vector<std::string> untrustedWriters(const FolderFacts& folder, const std::string& self) {
  std::vector<std::string> found;
  // The owner may always change the access list.
  if (!trustedOwner(folder.owner, self)) found.push_back("owner " + folder.owner);
  // Entries that apply only to what is made inside count here, since they open later files to
  // writing.
  for (std::string& line : grants(folder, kWriting, true, "write", self)) found.push_back(line);
  return found;
}

std::vector<std::string> untrustedRenamers(const std::vector<ChainFolder>& chain,
                                           const std::string& self) {
  std::vector<std::string> found;
  for (const ChainFolder& folder : chain) {
    if (!trustedOwner(folder.facts.owner, self)) {
      found.push_back(folder.path + ": owner " + folder.facts.owner);
    }
    // Such entries are left out here, as they give no right over the folder itself.
    for (std::string& line : grants(folder.facts, kRenaming, false, folder.path, self)) {
      found.push_back(line);
    }
    for (std::string& line : grants(folder.over, kRenamingChildren, false,
                                    folder.path + " (from the folder over it)", self)) {
      found.push_back(line);
    }
  }
  return found;
}

}  // namespace setup
