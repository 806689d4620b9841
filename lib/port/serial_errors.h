// The failures of the serial device and their messages, in Simplified Chinese for the people
// who use the tool. Internal to the device library.
//
// A message names the port, the rate where it matters, the cause and, in the user's words, the
// request that failed, e.g.
//   "/dev/ttyUSB0（115200 波特）：500 ms 内无应答（读取档位）";
// a request's function code is protocol detail, at the end of the advice ("协议功能代码 22。").
// Technical tokens (paths, numbers, commands, group and program names) stay as they are.
//
// A message is one line short enough to read on the window's message line in its five
// seconds. Where the fix takes more words (joining the port's group, stopping a program that
// takes USB adapters) the short line is followed by kAdviceSeparator and the whole advice; the
// window shows the first line and the whole text in the message line's tooltip.
//
// Adding a failure kind: add it to SerialFailure (at the end) and to the switch in
// serial_errors.cpp; the compiler names the switch if it is forgotten, and the message table of
// the tests names a kind that has no row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/port/serial_platform.h"

namespace vz {

enum class SerialFailure {
  NotOpen,           // a call on a closed device object
  NoSuchPort,        // the path names no port
  PermissionDenied,  // the user may not open the port; detail = the port's group, if known
  PortInUse,         // another program (or device object) has it open; detail = who, if known
  NotASerialPort,    // the path names something that is not a serial port
  OpenFailed,        // any other refusal of the system to open the port; detail = its text
  RateNotSupported,  // the port refused the baud rate or the line settings at it; detail = the
                     // system's error, where it said more than that the rate is invalid
  NoHandshake,       // no module answered the handshake at this rate; detail = the wait, "N ms"
  HandshakeGarbled,  // only garbled answers to the handshake (typical of a wrong rate)
  VersionMismatch,   // detail = the version the module speaks; empty = it refused ours
  Timeout,           // no reply within the time-out; detail = "N ms"
  WriteTimeout,      // the request could not be sent within the time-out; detail = "N ms"
  Garbled,           // a reply failed its checks
  NotSupported,      // the module has no such function
  BadArgument,       // the module refused the argument
  MalformedRequest,  // the module could not parse the request
  UnexpectedError,   // an error reply with an unknown code; detail = the code
  Disconnected,      // the port vanished or failed while open
  NullArgument,      // the caller passed a null pointer; detail names it (kPortPathArgument...)
  ForeignSimPort,    // a simulator's published link leads to a terminal of another user
  ForeignTerminal,   // the path leads to another user's pseudo-terminal; detail = that user
  StoreFailed,       // the module answered that it could not store its settings
};

// Separates a message's short line from the advice that follows it.
inline constexpr char kAdviceSeparator = '\n';

// Names of the requests without a function code (SerialContext::request) and of the pointer
// arguments (NullArgument's detail), as the messages show them.
inline constexpr const char* kModelRequest = "读取型号";
inline constexpr const char* kInitRequest = "重新初始化";
inline constexpr const char* kPortPathArgument = "端口路径";
inline constexpr const char* kBufferArgument = "缓冲区";

// What a failure's message names. Only messages read it: the session times its waits by the
// transport's own rate (Transport::baud), never by this one.
struct SerialContext {
  std::string port;                 // as the caller gave it; empty = never connected
  uint32_t baud = 0;                // shown for the failures where the rate matters (0 = unknown)
  std::optional<int16_t> code;      // the function code of a FunExec
  std::optional<int32_t> argument;  // shown for a refused argument
  const char* request = nullptr;    // names a request without a code: kModelRequest, ...
};

// The message for `failure` in `context`. `detail` fills in what the cause needs (see above);
// `claimers` is what the system shows of the programs above, named where they may be the cause.
std::string serialFailureMessage(SerialFailure failure, const SerialContext& context,
                                 const std::string& detail = {}, PortClaimers claimers = {});

// Who holds a port's lock file, as far as the file and the system tell.
struct LockHolder {
  std::string lockFile;  // the file's path
  int64_t pid = 0;       // the process written in it; 0 when unreadable
  uint32_t uid = 0;      // the file's owner
  std::string user;      // the owner's name; empty when unknown
  bool ended = false;    // that process is no longer running (the lock outlived it)
};

// PortInUse's message when a lock file holds the port: who holds it and what to do. A lock
// that outlived its process and is not ours stays (we never delete another user's lock); the
// advice says who may remove it.
std::string portLockedMessage(const SerialContext& context, const LockHolder& holder);
[[noreturn]] void raisePortLocked(const SerialContext& context, const LockHolder& holder);

// The failures that are the port's own, whatever the rate (VZException::IsPortFailure): no
// such port, permission denied, in use, not a serial port, open failed, another user's
// terminal behind a simulator's link.
bool isPortFailure(SerialFailure failure);

// Raises a VZException* carrying serialFailureMessage(...), with the running claimers looked
// up for the failures that they can cause on a USB adapter's port, and marked as the port's
// own failure where isPortFailure says so (raisePortLocked marks it too).
[[noreturn]] void raiseSerialFailure(SerialFailure failure, const SerialContext& context,
                                     const std::string& detail = {});

// The system's error `error` (an errno value) for the detail of OpenFailed and
// RateNotSupported: Chinese words and the
// error's name for the errors that opening and setting up a serial port meet ("输入/输出错误，
// EIO"), the system's own text and number for any other.
std::string systemErrorText(int error);

}  // namespace vz
