// Message building for the serial device's failures.
#include "lib/vz/serial_errors.h"

#include "device/vzlib.h"

#if defined(__linux__)
#include <grp.h>
#include <sys/stat.h>

#include <vector>
#endif

namespace vz {
namespace {

// The failures that a wrong baud rate or a bad line can cause show the rate, so the user (and
// the baud-rate probe's last message) can tell which rate was tried.
bool rateMatters(SerialFailure failure) {
  // A failure not listed here shows no rate: Garbled gives "COM5 at 9600 baud: ...", Disconnected
  // just "COM5: ...".
  switch (failure) {
    case SerialFailure::RateNotSupported:
    case SerialFailure::NoHandshake:
    case SerialFailure::HandshakeGarbled:
    case SerialFailure::VersionMismatch:
    case SerialFailure::Timeout:
    case SerialFailure::WriteTimeout:
    case SerialFailure::Garbled:
      return true;
    default:
      return false;
  }
}

// The port is empty when Connect gets a null path, so the message then starts with "serial
// device". A baud of 0 counts as unknown and is left out.
std::string subject(SerialFailure failure, const SerialContext& c) {
  std::string s = c.port.empty() ? std::string("serial device") : c.port;
  if (c.baud != 0 && rateMatters(failure)) s += " at " + std::to_string(c.baud) + " baud";
  return s;
}

// " (function 22)", " (model id request)" or nothing.
std::string whichRequest(const SerialContext& c) {
  // The function code wins over the request name. FunExec sets the code, GetModel and InitDevice
  // the name, and Connect neither, which adds nothing.
  if (c.code) return " (function " + std::to_string(*c.code) + ")";
  if (c.request != nullptr) return std::string(" (") + c.request + ")";
  return {};
}

// What `detail` must hold depends on the failure: a time for the time-outs, the argument's name
// for NullArgument, a whole phrase for PermissionDenied. Cases that don't use it drop it silently.
std::string cause(SerialFailure failure, const SerialContext& c, const std::string& detail) {
  // The "?" never reaches a message, since both places that use `code` check c.code first.
  const std::string code = c.code ? std::to_string(*c.code) : std::string("?");
  switch (failure) {
    case SerialFailure::NotOpen:
      return "not open" + whichRequest(c);
    case SerialFailure::NoSuchPort:
      return "no such port";
    case SerialFailure::PermissionDenied:
      return "permission denied; " + detail;
    case SerialFailure::PortInUse:
      return "port in use by another program";
    case SerialFailure::NotASerialPort:
      return "not a serial port";
    case SerialFailure::OpenFailed:
      return "cannot open the port (" + detail + ")";
    case SerialFailure::RateNotSupported:
      return "the port does not support this baud rate";
    case SerialFailure::NoHandshake:
      return "no module answered within " + detail + " (wrong baud rate, or no module attached)";
    case SerialFailure::HandshakeGarbled:
      return "only garbled answers to the handshake (wrong baud rate?)";
    case SerialFailure::VersionMismatch:
      return "protocol version mismatch: " + detail;
    case SerialFailure::Timeout:
      return "no reply within " + detail + whichRequest(c);
    case SerialFailure::WriteTimeout:
      return "could not send the request within " + detail + whichRequest(c);
    case SerialFailure::Garbled:
      return "garbled reply" + whichRequest(c);
    case SerialFailure::NotSupported:
      if (c.code) return "function " + code + " not supported by the module";
      return "request not supported by the module" + whichRequest(c);
    case SerialFailure::BadArgument:
      // With code 22 and argument 5 this reads "bad argument 5 for function 22"; if either is
      // absent, the general wording is used.
      if (c.code && c.argument) {
        return "bad argument " + std::to_string(*c.argument) + " for function " + code;
      }
      return "bad argument" + whichRequest(c);
    case SerialFailure::MalformedRequest:
      return "the module rejected the request as malformed" + whichRequest(c);
    case SerialFailure::UnexpectedError:
      return "the module reported error " + detail + whichRequest(c);
    case SerialFailure::Disconnected:
      return "device disconnected";
    case SerialFailure::NullArgument:
      return detail + " is null" + whichRequest(c);
  }
  // Reached only by a value that no case above handles; the switch has no default.
  return "unknown failure";
}

}  // namespace

std::string serialFailureMessage(SerialFailure failure, const SerialContext& context,
                                 const std::string& detail) {
  // A Timeout on COM5 at 9600 baud with code 22 and detail "500 ms" gives "COM5 at 9600 baud: no
  // reply within 500 ms (function 22)".
  return subject(failure, context) + ": " + cause(failure, context, detail);
}

void raiseSerialFailure(SerialFailure failure, const SerialContext& context,
                        const std::string& detail) {
  // Callers count on this not returning: Connect goes on to use the path right after its null
  // check. The temporary string lives until Create has returned, so the pointer stays valid during
  // the call.
  throw VZExceptionFactory::Create(serialFailureMessage(failure, context, detail).c_str());
}

std::string permissionAdvice(const std::string& systemPath) {
#if defined(__linux__)
  // The group that owns the device node; root's group is no group to join.
  std::string group;
  struct stat info {};
  // stat follows symbolic links, so a link to the port yields the group of the device itself. If
  // it fails, `group` stays empty and the advice falls back to dialout.
  if (::stat(systemPath.c_str(), &info) == 0 && info.st_gid != 0) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> scratch(size_t{16} * 1024);
    // A group id without an entry also returns 0, but with `found` null, so both are tested. An
    // entry too big for `scratch` returns an error and ends in the same fallback.
    if (::getgrgid_r(info.st_gid, &entry, scratch.data(), scratch.size(), &found) == 0 &&
        found != nullptr && found->gr_name != nullptr) {
      // gr_name points into `scratch`, so the name is copied before that buffer goes away.
      group = found->gr_name;
    }
  }
  const std::string shown = group.empty() ? std::string("e.g. dialout") : group;
  // Kept apart from `shown` because this one goes into the command, where "e.g." would break it.
  const std::string joined = group.empty() ? std::string("dialout") : group;
  return "add your user to the group that owns the port (" + shown + "): sudo usermod -aG " +
         joined + " $USER, then log in again; see the README section \"Serial-port access\"";
#else
  (void)systemPath;
  return "check that your user may open the port; see the README section \"Serial-port "
         "access\"";
#endif
}

}  // namespace vz
