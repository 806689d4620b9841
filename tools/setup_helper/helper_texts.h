// The texts the installer hands tk4d9p-setup-helper, in the wizard's language: a file of
// `key=value` lines (UTF-16LE with its byte-order mark, as NSIS writes it, or UTF-8), so that
// no text meets the length limit of an NSIS string or the quoting of a command line. In a
// value, {br} is a line break.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace setup {

// The keys and values of `utf8` (the file's text as UTF-8): one `key=value` a line, split at the
// first '='; lines without one are skipped, a later key replaces an earlier one.
std::map<std::string, std::string> parseTexts(std::string_view utf8);

// The text under `key`, or `fallback` when there is none.
std::string textOr(const std::map<std::string, std::string>& texts, const std::string& key,
                   const std::string& fallback);

}  // namespace setup
