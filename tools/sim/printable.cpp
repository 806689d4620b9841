#include "tools/sim/printable.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "lib/protocol/utf8.h"
#include "tools/sim/system_text.h"

namespace sim {

namespace {

std::string escaped(std::string_view text, bool keepBackslash) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 0;
  char escape[16];
  while (at < text.size()) {
    const proto::utf8::Char c = proto::utf8::first(std::span(bytes + at, text.size() - at));
    if (!c.valid) {
      for (size_t k = 0; k < c.length; ++k) {
        std::snprintf(escape, sizeof escape, "\\x%02X", bytes[at + k]);
        out += escape;
      }
    } else if (c.value == '\\') {
      out += keepBackslash ? "\\" : "\\\\";
    } else if (c.value == '\n') {
      out += "\\n";
    } else if (c.value == '\r') {
      out += "\\r";
    } else if (c.value == '\t') {
      out += "\\t";
    } else if (c.value < 0x20 || c.value == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c.value));
      out += escape;
    } else if (proto::utf8::isControlOrFormat(c.value)) {
      std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c.value));
      out += escape;
    } else {
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escaped(text, false); }

std::string printablePath(std::string_view path) { return escaped(path, true); }

void warn(std::string_view message) {
  // The whole line in one piece is one write. The C runtime of Windows buffers a stderr that
  // is a file: flushed at once, a log shows the line while the simulator still runs.
  writeText(stderr, "tk4d9p-sim: " + printable(message) + "\n");
  std::fflush(stderr);
}

}  // namespace sim
