// The install folder's rights on Windows: its facts read from its security descriptor, the
// folder made with the rights of kInstallFolderSddl, or given them when it exists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/setup_helper/folder_rights.h"

namespace setup {

// The SID of this process's user ("S-1-5-21-…"), or "" when it cannot be read.
std::string ownUserSid();

// The owner and access list of the file or folder at `path`; nothing when they cannot be read.
std::optional<FolderFacts> readFacts(const std::string& path);

struct SecuredFolder {
  bool ok = false;
  bool made = false;                  // the folder did not exist and was made here
  std::vector<std::string> findings;  // why it is unfit, or the system's error
};

// Makes `folder` (a full path) with the install folder's rights, its missing parents as the
// system makes them; or, when it exists, gives it those rights, unless it belongs to someone
// untrusted or is a link. Then judges the folder and the folders above it as they are now.
SecuredFolder secureFolder(const std::string& folder, const std::string& self);

// What stands against installing into `folder` as it is now, without changing anything: an
// existing folder that someone else owns or may write, or a folder above it that someone
// else may rename.
std::vector<std::string> judgeFolder(const std::string& folder, const std::string& self);

}  // namespace setup
