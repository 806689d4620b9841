/*
 * Builds and parses simulator link names: a prefix, a process id and, for instances above 0, a
 * dash and the instance number. Parsing accepts just the spelling that building produces for
 * positive numbers.
 */
#include "lib/simports/sim_ports.h"

#include <charconv>
#include <system_error>

namespace simports {

namespace {

// A positive decimal number without sign or leading zero, taken from the front of `text`.
std::optional<int64_t> takePositive(std::string_view& text) {
  // Needed because from_chars itself would accept a minus sign and leading zeros.
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for int64_t ends here, with text not yet advanced.
  if (ec != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

}  // namespace

std::string simulatorLinkName(SimulatorLinkName name) {
  std::string text = std::string(kSimulatorLinkPrefix) + std::to_string(name.pid);
  if (name.instance > 0) text += "-" + std::to_string(name.instance);
  return text;
}

std::optional<SimulatorLinkName> parseSimulatorLinkName(std::string_view name) {
  // A name shorter than the prefix gives a shorter substr, which compares unequal.
  if (name.substr(0, kSimulatorLinkPrefix.size()) != kSimulatorLinkPrefix) return std::nullopt;
  name.remove_prefix(kSimulatorLinkPrefix.size());
  SimulatorLinkName parsed;
  const std::optional<int64_t> pid = takePositive(name);
  if (!pid) return std::nullopt;
  parsed.pid = *pid;
  if (!name.empty()) {
    if (name.front() != '-') return std::nullopt;
    name.remove_prefix(1);
    const std::optional<int64_t> instance = takePositive(name);
    // Refuses "-0" and anything after the instance, so 12-3 parses but 12-3x does not.
    if (!instance || !name.empty()) return std::nullopt;
    parsed.instance = *instance;
  }
  return parsed;
}

}  // namespace simports
