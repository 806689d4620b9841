/*
 * Builds and parses simulator port names as text alone, touching no directory or pipe. The parser
 * consumes a shrinking view from the front: prefix, pid, optional instance, optional salt. It
 * takes only the spelling the builder writes, so one port cannot be listed under two names.
 */
#include "lib/simports/sim_ports.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace simports {

namespace {

// A positive decimal number without sign or leading zero, taken from the front of `text`.
std::optional<int64_t> takePositive(std::string_view& text) {
  // Refusing a leading 0 also rejects "-0", since instance 0 is written by leaving the part out.
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too large for int64_t end here.
  if (ec != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

}  // namespace

std::string simulatorPortName(const SimulatorPortName& name) {
  std::string text = std::string(kSimulatorPortPrefix) + std::to_string(name.pid);
  if (name.instance > 0) text += "-" + std::to_string(name.instance);
  if (!name.salt.empty()) text += "-r" + name.salt;
  return text;
}

std::optional<SimulatorPortName> parseSimulatorPortName(std::string_view name) {
  if (name.substr(0, kSimulatorPortPrefix.size()) != kSimulatorPortPrefix) return std::nullopt;
  name.remove_prefix(kSimulatorPortPrefix.size());
  SimulatorPortName parsed;
  const std::optional<int64_t> pid = takePositive(name);
  if (!pid) return std::nullopt;
  parsed.pid = *pid;
  // After the pid, "-3" is an instance but "-r" starts the salt, so "-r" is tested first.
  if (!name.empty() && name.substr(0, 2) != "-r") {
    if (name.front() != '-') return std::nullopt;
    name.remove_prefix(1);
    const std::optional<int64_t> instance = takePositive(name);
    if (!instance) return std::nullopt;
    parsed.instance = *instance;
  }
  if (!name.empty()) {
    if (name.substr(0, 2) != "-r") return std::nullopt;
    name.remove_prefix(2);
    const bool hex = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    // The salt takes all remaining text, so trailing characters fail the length check.
    if (name.size() != kSaltDigits || !hex) return std::nullopt;
    parsed.salt = std::string(name);
  }
  return parsed;
}

}  // namespace simports
