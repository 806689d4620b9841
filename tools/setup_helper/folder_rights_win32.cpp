/*
 * Reads the owner and access list of folders through the Windows security API, turns them into
 * FolderFacts, and gathers as text what stands against an install folder. judgeFolder only reads;
 * secureFolder makes the folder or resets its rights, then reads the result back and has
 * untrustedWriters and untrustedRenamers judge it. Both look at the folders above through
 * judgeChain, which pairs each with the facts of its parent. Rights that cannot be read become a
 * finding too.
 */
#include "tools/setup_helper/folder_rights_win32.h"

#include "lib/wintext/windows_api.h"
// windows_api.h first: the security headers need its types.
#include <aclapi.h>
#include <sddl.h>

#include "lib/wintext/handle.h"
#include "lib/wintext/utf16.h"

namespace setup {
namespace {

// ConvertSidToStringSidW allocates the text, which the UniqueLocal holds until it has been copied
// to UTF-8. A null SID or a failed conversion gives an empty string.
std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  const wintext::UniqueLocal<wchar_t> owned(text);
  return wintext::utf8FromWide(text);
}

std::string errorText(const char* what, DWORD code) {
  return std::string(what) + ": error " + std::to_string(code);
}

// The folder and its parents up to the drive's root (not included), longest first.
std::vector<std::string> chainOf(const std::string& folder) {
  std::vector<std::string> chain;
  // Trailing backslashes go first, or "C:\Apps\" would be listed twice, once with and once without
  // its last one.
  std::string path = folder;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  // For "C:\Apps\Tool" the first turn stores the whole path and cuts it to "C:\Apps"; the second
  // stores that, cuts it to "C:" and stops.
  for (;;) {
    const size_t slash = path.rfind('\\');
    // A bare "C:" has no backslash left, so a drive's root gives an empty chain.
    if (slash == std::string::npos) break;
    chain.push_back(path);
    path.resize(slash);
    // "C:" and "\\server\share" are roots.
    if (path.size() <= 2 || path.rfind('\\') <= 1) break;
  }
  return chain;
}

// "C:\Apps\Tool" gives "C:\Apps". "C:\Apps" gives "C:\", because "C:" alone would mean the current
// directory of that drive. The path must not end in a backslash, or only that backslash would be
// cut off.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return path;
  std::string parent = path.substr(0, slash);
  // A drive's root keeps its backslash ("C:\").
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  return parent;
}

// False whenever the attributes cannot be read, not just for a missing path. `link` is written
// only when the result is true, so callers set it to false beforehand.
bool exists(const std::string& path, bool* link = nullptr) {
  const DWORD attributes = ::GetFileAttributesW(wintext::wideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (link != nullptr) *link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return true;
}

// Each folder goes with its parent's facts, since the right to delete the parent's children is
// enough to move it away. A folder whose rights cannot be read gets its own finding and is left
// out of the chain; the others are still judged.
std::vector<std::string> judgeChain(const std::string& folder, const std::string& self) {
  std::vector<std::string> findings;
  std::vector<ChainFolder> chain;
  for (const std::string& path : chainOf(folder)) {
    if (!exists(path)) continue;  // made by the installer, with rights inherited from above
    const std::optional<FolderFacts> facts = readFacts(path);
    const std::optional<FolderFacts> over = readFacts(parentOf(path));
    if (!facts || !over) {
      findings.push_back(path + ": its rights cannot be read");
      continue;
    }
    chain.push_back({path, *facts, *over});
  }
  for (std::string& line : untrustedRenamers(chain, self)) findings.push_back(std::move(line));
  return findings;
}

}  // namespace

std::string ownUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const wintext::UniqueHandle token(raw);
  // The call without a buffer is expected to fail: it is there to put the needed size into
  // `bytes`, as a SID's length varies.
  DWORD bytes = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
  std::vector<unsigned char> buffer(bytes);
  if (bytes == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), bytes, &bytes)) {
    return {};
  }
  // User.Sid points into `buffer`, so the text is made while the buffer still lives.
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::optional<FolderFacts> readFacts(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = wintext::wideFromUtf8(path);
  if (::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // `owner` and `dacl` point into the descriptor's memory, which must therefore live until the
  // last entry is copied.
  const wintext::UniqueLocal<void> owned(descriptor);
  FolderFacts facts;
  facts.owner = sidText(owner);
  if (dacl == nullptr) return facts;  // no list: everyone may do everything
  // A list without entries still sets `entries`, to an empty vector: it grants nobody anything,
  // the opposite of the missing list above.
  std::vector<AccessEntry> entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // One entry that cannot be fetched voids the whole reading, because a shortened list could
    // hide someone's write access.
    if (!::GetAce(dacl, i, &ace)) return std::nullopt;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    AccessEntry entry;
    entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      entry.mask = allowed->Mask;
      // SidStart is the first DWORD of the SID stored inside the entry, so its address serves as
      // the SID pointer. The cast is needed because PSID is not const.
      entry.sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* denied = static_cast<ACCESS_DENIED_ACE*>(ace);
      entry.allow = false;
      entry.mask = denied->Mask;
      entry.sid = sidText(const_cast<DWORD*>(&denied->SidStart));
    } else {
      // An entry of a kind we do not read (object, callback): it may allow anything.
      entry.mask = rights::genericAll;
      entry.sid = "(entry of type " + std::to_string(header->AceType) + ")";
    }
    entries.push_back(std::move(entry));
  }
  facts.entries = std::move(entries);
  return facts;
}

// A link or unreadable rights end the judgement at once. A folder that does not exist is no
// finding by itself; then only the folders above it count.
std::vector<std::string> judgeFolder(const std::string& folder, const std::string& self) {
  std::vector<std::string> findings;
  bool link = false;
  if (exists(folder, &link)) {
    if (link) return {folder + ": a link to another place"};
    const std::optional<FolderFacts> facts = readFacts(folder);
    if (!facts) return {folder + ": its rights cannot be read"};
    // An existing folder that a trusted user made gets the install folder's rights when it
    // is installed into; one that someone else owns is theirs.
    if (!isTrusted(facts->owner, self)) findings.push_back(folder + ": owner " + facts->owner);
  }
  std::vector<std::string> chain = judgeChain(parentOf(folder), self);
  // The folder's own parent decides whether someone may rename the folder itself.
  for (std::string& line : chain) findings.push_back(std::move(line));
  return findings;
}

SecuredFolder secureFolder(const std::string& folder, const std::string& self) {
  SecuredFolder result;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          wintext::wideFromUtf8(kInstallFolderSddl).c_str(), SDDL_REVISION_1, &descriptor,
          nullptr)) {
    result.findings.push_back(errorText("the install folder's rights", ::GetLastError()));
    return result;
  }
  const wintext::UniqueLocal<void> owned(descriptor);
  const std::wstring wide = wintext::wideFromUtf8(folder);
  bool link = false;
  if (!exists(folder, &link)) {
    // The parents as the system makes them; the folder itself with its own rights, from the
    // first moment on.
    std::vector<std::string> missing = chainOf(parentOf(folder));
    // chainOf lists the deepest folder first, so it is walked backwards: CreateDirectoryW makes
    // one level and needs the one above to exist.
    for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
      if (exists(*parent)) continue;
      if (!::CreateDirectoryW(wintext::wideFromUtf8(*parent).c_str(), nullptr) &&
          ::GetLastError() != ERROR_ALREADY_EXISTS) {
        result.findings.push_back(errorText(("making " + *parent).c_str(), ::GetLastError()));
        return result;
      }
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (::CreateDirectoryW(wide.c_str(), &attributes)) {
      result.made = true;
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      result.findings.push_back(errorText("making the folder", ::GetLastError()));
      return result;
    }
  }
  // Also reached when the folder appeared between the check and CreateDirectoryW: it was not made
  // with our rights, so it goes through the same steps as an older one.
  if (!result.made) {
    if (exists(folder, &link) && link) {
      result.findings.push_back(folder + ": a link to another place");
      return result;
    }
    const std::optional<FolderFacts> before = readFacts(folder);
    if (!before) {
      result.findings.push_back(folder + ": its rights cannot be read");
      return result;
    }
    // The owner is checked before the rights are written: afterwards the Administrators own the
    // folder and the earlier owner can no longer be told.
    if (!isTrusted(before->owner, self)) {
      result.findings.push_back(folder + ": owner " + before->owner);
      return result;
    }
    // `dacl` and `owner` will point into `descriptor`, which `owned` keeps until the function
    // returns.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    std::wstring path = wide;
    // The protected flag cuts off inheritance from the parent; without it the parent's inheritable
    // entries would stand beside the new ones.
    const DWORD set =
        ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                    PROTECTED_DACL_SECURITY_INFORMATION,
                                owner, nullptr, dacl, nullptr);
    if (set != ERROR_SUCCESS) {
      result.findings.push_back(errorText("setting the folder's rights", set));
      return result;
    }
  }
  // Judged as it is now, whatever was made or set.
  const std::optional<FolderFacts> after = readFacts(folder);
  if (!after) {
    result.findings.push_back(folder + ": its rights cannot be read");
  } else {
    for (std::string& line : untrustedWriters(*after, self)) {
      result.findings.push_back(folder + ": " + line);
    }
  }
  // The chain begins with the folder itself, so its parent's rights are judged along with those
  // further up.
  for (std::string& line : judgeChain(folder, self)) result.findings.push_back(std::move(line));
  result.ok = result.findings.empty();
  // Only a folder made here is taken away again. RemoveDirectoryW deletes empty folders only, so
  // anything put inside meanwhile stays, as do the parents made above.
  if (!result.ok && result.made) ::RemoveDirectoryW(wide.c_str());
  return result;
}

}  // namespace setup
