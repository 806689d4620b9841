// The simulated EEPROM: the module's stored settings in a small versioned text file with a
// CRC, read at start and replaced atomically at every save.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/sim/module.h"

namespace sim {

struct EepromError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file's text for `settings`, and back: parseSettings(renderSettings(s)) == s for every
// set in range. On a damaged text parseSettings returns nullopt and says why in `fault`.
std::string renderSettings(const Settings& settings);
std::optional<Settings> parseSettings(std::string_view text, std::string& fault);

// Reads the settings stored in `path`. A missing file gives nullopt; a file that cannot be
// read or is damaged throws EepromError naming the file and the fault. Reads nothing but a
// regular file (or a link to one): anything else throws at once, without blocking on a FIFO.
std::optional<Settings> loadSettings(const std::string& path);

// Replaces `path` atomically (temp file in the same directory, fsync, rename, fsync of the
// directory), so a crash at any moment leaves either the old or the new contents.
// If `path` is a symbolic link, the file at the end of the link is replaced and the link
// stays; on POSIX a link on the way is followed only where it is this user's or root's
// (another user's is refused, naming its owner, and nothing is written), on Windows a
// junction or symbolic link only where this user, SYSTEM or the Administrators own it. The new file
// keeps the old one's mode. The temporary file's name cannot be guessed and it is created
// exclusively, so nothing planted in a shared directory is followed or overwritten. On failure
// returns false and sets `error`.
bool storeSettings(const std::string& path, const Settings& settings, std::string& error);

// Removes the temporary files that saves to `path` of our own user left behind when their
// process was killed (the pid in the name is gone). Links and other users' files stay.
void removeStaleTempFiles(const std::string& path);

// What a simulator starts with for --eeprom `path`: the stored settings (defaults when there
// is no file yet), after removing stale temporary files. Throws EepromError if the file is
// damaged or unreadable, its directory does not exist, or its name is too long to be saved
// (the temporary file's name would not fit).
Settings openEeprom(const std::string& path);

// The module's store hook for `path`: storeSettings, and on failure one line on stderr.
Module::StoreHook eepromStoreHook(const std::string& path);

}  // namespace sim
