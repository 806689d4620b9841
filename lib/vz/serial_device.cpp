// VZSerialDevice: the library's calls over one session (serial_session.h) on the platform's
// serial transport (transport.h). One framed request and one framed reply per call, with
// blocking waits only, so it needs no running event loop and works with or without a
// QCoreApplication.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/device_buffer.h"
#include "device/vzlib.h"
#include "lib/port/serial_errors.h"
#include "lib/port/transport.h"
#include "lib/protocol/protocol.h"
#include "lib/vz/clean_utf8.h"
#include "lib/vz/serial_session.h"
#include "lib/vz/vz_string_impl.h"

using vz::SerialContext;
using vz::SerialFailure;

struct VZSerialDevice::Impl {
  vz::SerialSession session;
  std::string path;  // as the caller gave it, for messages

  // The port and the rate of the open transport, for messages.
  SerialContext context() const { return SerialContext{path, session.baud(), {}, {}, nullptr}; }
};

VZSerialDevice::VZSerialDevice() : impl_(std::make_unique<Impl>()) {}

VZSerialDevice::~VZSerialDevice() { Close(); }

// Values below 1 ms are taken as 1 ms (by the session): a call always gets a moment for its
// reply.
void VZSerialDevice::SetTimeout(int milliseconds) {
  impl_->session.setTimeout(std::chrono::milliseconds(milliseconds));
}

void VZSerialDevice::Connect(VZString* path, uint32_t baud) {
  Close();
  if (path == nullptr) {
    vz::raiseSerialFailure(SerialFailure::NullArgument, SerialContext{}, vz::kPortPathArgument);
  }
  impl_->path = vz::utf8Of(path);
  const SerialContext c{impl_->path, baud, {}, {}, nullptr};
  if (impl_->path.empty()) vz::raiseSerialFailure(SerialFailure::NoSuchPort, c);
  impl_->session.start(vz::openTransport(impl_->path, baud, c), c);
}

VZString* VZSerialDevice::GetModel() {
  SerialContext c = impl_->context();
  c.request = vz::kModelRequest;
  proto::Frame request;
  request.type = proto::FrameType::GetModel;
  const proto::Frame& reply = impl_->session.transact(request, proto::FrameType::ModelReply, c);
  // The model id is at most kMaxPayload bytes by the protocol. Invalid UTF-8 and control
  // characters become U+FFFD: the id is shown on one line and compared as text, and a NUL
  // would cut it short on its way to the window ("HX-TK4D9P<NUL>X" is not an HX-TK4D9P).
  std::string id;
  vz::utf8::appendPrintable(id, reinterpret_cast<const char*>(reply.payload.data()), reply.length);
  return VZString::FromUtf8(id.data(), static_cast<int64_t>(id.size()));
}

void VZSerialDevice::FunExec(int16_t code, int32_t argument, VZSerialDeviceBuffer* buffer) {
  SerialContext c = impl_->context();
  c.code = code;
  c.argument = argument;
  if (buffer == nullptr)
    vz::raiseSerialFailure(SerialFailure::NullArgument, c, vz::kBufferArgument);
  const proto::Frame& reply =
      impl_->session.transact(proto::makeCall(0, code, argument), proto::FrameType::CallReply, c);
  // The decoder caps a CallReply at kMaxReplyPayload (the buffer's size); the rest of the
  // buffer keeps what the caller put there.
  std::memcpy(buffer->bytes, reply.payload.data(),
              std::min<size_t>(reply.length, sizeof buffer->bytes));
}

void VZSerialDevice::InitDevice() {
  SerialContext c = impl_->context();
  c.request = vz::kInitRequest;
  proto::Frame request;
  request.type = proto::FrameType::Init;
  impl_->session.transact(request, proto::FrameType::InitReply, c);
}

void VZSerialDevice::Close() { impl_->session.close(); }
