// The failures of the serial device and their English messages. Internal to lib/vz.
//
// A message names the port, the rate where it matters, the function code where there is one,
// and the cause, e.g.
//   "/dev/ttyUSB0 at 115200 baud: no reply within 500 ms (function 22)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vz {

enum class SerialFailure {
  NotOpen,           // a call on a closed device object
  NoSuchPort,        // the path names no port
  PermissionDenied,  // the user may not open the port
  PortInUse,         // another program (or device object) has it open
  NotASerialPort,    // the path names something that is not a serial port
  OpenFailed,        // any other refusal of the system; detail = its text
  RateNotSupported,  // the port refused the baud rate
  NoHandshake,       // no module answered the handshake at this rate; detail = "N ms"
  HandshakeGarbled,  // only garbled answers to the handshake (typical of a wrong rate)
  VersionMismatch,   // the module speaks another protocol version; detail says which
  Timeout,           // no reply within the time-out; detail = "N ms"
  WriteTimeout,      // the request could not be sent within the time-out; detail = "N ms"
  Garbled,           // a reply failed its checks
  NotSupported,      // the module has no such function
  BadArgument,       // the module refused the argument
  MalformedRequest,  // the module could not parse the request
  UnexpectedError,   // an error reply with an unknown code; detail = the code
  Disconnected,      // the port vanished or failed while open
  NullArgument,      // the caller passed a null pointer; detail names it
};

struct SerialContext {
  std::string port;                 // as the caller gave it; empty = never connected
  uint32_t baud = 0;                // shown for the failures where the rate matters (0 = unknown)
  std::optional<int16_t> code;      // the function code of a FunExec
  std::optional<int32_t> argument;  // shown for a refused argument
  const char* request = nullptr;    // names a request without a code, e.g. "model id request"
};

// The message for `failure` in `context`. `detail` fills in what the cause needs (see above).
std::string serialFailureMessage(SerialFailure failure, const SerialContext& context,
                                 const std::string& detail = {});

// Raises a VZException* carrying serialFailureMessage(...).
[[noreturn]] void raiseSerialFailure(SerialFailure failure, const SerialContext& context,
                                     const std::string& detail = {});

// The advice for "permission denied": on Linux, join the group that owns `systemPath`.
std::string permissionAdvice(const std::string& systemPath);

}  // namespace vz
