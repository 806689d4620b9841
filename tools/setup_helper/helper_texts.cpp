/*
 * Turns the installer's texts, already read as UTF-8, into a map, from which textOr then answers
 * each lookup, with the caller's fallback for a missing key.
 */
#include "tools/setup_helper/helper_texts.h"

namespace setup {

std::map<std::string, std::string> parseTexts(std::string_view utf8) {
  // A UTF-8 byte-order mark is not part of the first key.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (utf8.substr(0, kBom.size()) == kBom) utf8.remove_prefix(kBom.size());
  std::map<std::string, std::string> texts;
  while (!utf8.empty()) {
    const size_t end = utf8.find('\n');
    std::string_view line = utf8.substr(0, end);
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.find('=');
    // An empty key is dropped too, but an empty value is kept: after "item=" textOr returns an
    // empty text, not the fallback.
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string value(line.substr(equals + 1));
    // The search goes on behind the two characters put in: for "a{br}b" the match is at 1 and the
    // next search starts at 3.
    for (size_t at = value.find("{br}"); at != std::string::npos; at = value.find("{br}", at + 2)) {
      value.replace(at, 4, "\r\n");
    }
    texts[std::string(line.substr(0, equals))] = std::move(value);
  }
  return texts;
}

std::string textOr(const std::map<std::string, std::string>& texts, const std::string& key,
                   const std::string& fallback) {
  const auto found = texts.find(key);
  return found == texts.end() ? fallback : found->second;
}

}  // namespace setup
