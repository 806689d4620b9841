// The scripted test double: VZSerial, VZSerialDevice and VZExceptionFactory over the real
// strings, lists and exceptions of vz_core.
#include "tests/fakes/fake_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "device/device_buffer.h"

namespace {

std::string toStdString(VZString* s) {
  if (s == nullptr) return {};
  std::string bytes(static_cast<size_t>(s->GetSize()) + 16, '\0');
  VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, s->GetStructPointer(), bytes.data(),
                       static_cast<int64_t>(bytes.size()));
  bytes.resize(std::strlen(bytes.c_str()));
  return bytes;
}

[[noreturn]] void raise(const std::string& message) {
  throw VZExceptionFactory::Create(message.c_str());
}

// Logs the call and runs the test's hook, which may raise.
void enter(const std::string& call) {
  FakeLibrary& lib = FakeLibrary::instance();
  lib.log.push_back(call);
  if (lib.onCall) lib.onCall(call);
}

}  // namespace

// ---- FakeLibrary --------------------------------------------------------------------------

FakeLibrary& FakeLibrary::instance() {
  static FakeLibrary library;
  return library;
}

void FakeLibrary::reset() {
  const int64_t devices = liveDevices;
  *this = FakeLibrary{};
  liveDevices = devices;
}

std::string FakeLibrary::failureMessage(const std::string& call, const std::string& path,
                                        uint32_t baud) {
  return call + " failed on " + path + " at " + std::to_string(baud);
}

std::string FakeLibrary::notOpenMessage(const std::string& call) { return call + ": not open"; }

std::vector<std::string> FakeLibrary::logSince(size_t index) const {
  if (index >= log.size()) return {};
  return {log.begin() + static_cast<std::ptrdiff_t>(index), log.end()};
}

size_t FakeLibrary::count(const std::string& entry) const {
  return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
}

// ---- VZExceptionFactory -------------------------------------------------------------------

VZException* VZExceptionFactory::Create(const char* utf8Message) {
  FakeLibrary::instance().exceptionsCreated++;
  const char* text = utf8Message != nullptr ? utf8Message : "";
  return new VZException(VZString::FromUtf8(text, static_cast<int64_t>(std::strlen(text))));
}

void VZExceptionFactory::Recycle(VZException** e) {
  FakeLibrary& lib = FakeLibrary::instance();
  lib.log.push_back("RecycleException");
  const int64_t call = ++lib.exceptionRecycleCalls;
  if (e != nullptr) {
    delete *e;
    *e = nullptr;
  }
  if (lib.failRecycleOnCall.count(call) != 0) raise(FakeLibrary::kRecycleFailureMessage);
}

// ---- VZSerial -----------------------------------------------------------------------------

VZList<VZString>* VZSerial::GetDeviceList() {
  FakeLibrary& lib = FakeLibrary::instance();
  enter("GetDeviceList");
  if (lib.deviceListFailure) raise(*lib.deviceListFailure);
  auto* list = new VZList<VZString>();
  for (const std::string& path : lib.devicePaths)
    list->Append(VZString::FromUtf8(path.data(), static_cast<int64_t>(path.size())));
  return list;
}

// ---- VZSerialDevice -----------------------------------------------------------------------

struct VZSerialDevice::Impl {
  bool open = false;
  std::string path;
  uint32_t baud = 0;
  int timeout = 0;

  // The module this object is connected to, or null when closed (or the script dropped it).
  FakeModule* module() const {
    if (!open) return nullptr;
    auto& modules = FakeLibrary::instance().modules;
    auto it = modules.find(path);
    return it == modules.end() ? nullptr : &it->second;
  }
};

VZSerialDevice::VZSerialDevice() : impl_(std::make_unique<Impl>()) {
  enter("new");
  FakeLibrary::instance().liveDevices++;
}

VZSerialDevice::~VZSerialDevice() {
  FakeLibrary& lib = FakeLibrary::instance();
  lib.log.push_back("delete");
  lib.liveDevices--;
}

void VZSerialDevice::SetTimeout(int milliseconds) {
  enter("SetTimeout(" + std::to_string(milliseconds) + ")");
  impl_->timeout = milliseconds;
}

void VZSerialDevice::Connect(VZString* path, uint32_t baud) {
  const std::string p = toStdString(path);
  const std::string call = "Connect(" + p + "," + std::to_string(baud) + ")";
  enter(call);
  if (impl_->open) raise(call + ": already open");
  if (path == nullptr) raise(call + ": no path");
  auto& modules = FakeLibrary::instance().modules;
  auto it = modules.find(p);
  if (it == modules.end() || it->second.baud != baud)
    raise(FakeLibrary::failureMessage(call, p, baud));
  impl_->open = true;
  impl_->path = p;
  impl_->baud = baud;
}

VZString* VZSerialDevice::GetModel() {
  const std::string call = "GetModel";
  enter(call);
  FakeModule* module = impl_->module();
  if (module == nullptr) raise(FakeLibrary::notOpenMessage(call));
  const int64_t n = ++module->getModelCount;
  if (module->failGetModelOnCall.count(n) != 0)
    raise(FakeLibrary::failureMessage(call, impl_->path, impl_->baud));
  return VZString::FromUtf8(module->model.data(), static_cast<int64_t>(module->model.size()));
}

void VZSerialDevice::FunExec(int16_t code, int32_t argument, VZSerialDeviceBuffer* buffer) {
  FakeLibrary& lib = FakeLibrary::instance();
  const std::string call = "FunExec(" + std::to_string(code) + "," + std::to_string(argument) + ")";
  enter(call);
  lib.funExecCalls.emplace_back(code, argument);
  FakeModule* module = impl_->module();
  if (module == nullptr) raise(FakeLibrary::notOpenMessage(call));
  const int64_t n = ++module->funExecCount;
  if (module->failOnCall.count(n) != 0 || module->failingCodes.count(code) != 0)
    raise(FakeLibrary::failureMessage(call, impl_->path, impl_->baud));
  if (buffer == nullptr) raise(call + ": no buffer");
  // A missing or empty reply leaves the whole buffer as it was.
  auto reply = module->replies.find(code);
  if (reply != module->replies.end()) {
    const std::vector<uint8_t>& payload = reply->second;
    std::copy_n(payload.begin(), std::min(payload.size(), sizeof buffer->bytes), buffer->bytes);
  }
}

void VZSerialDevice::InitDevice() {
  const std::string call = "InitDevice";
  enter(call);
  FakeModule* module = impl_->module();
  if (module == nullptr) raise(FakeLibrary::notOpenMessage(call));
  if (module->failInitDevice) raise(FakeLibrary::failureMessage(call, impl_->path, impl_->baud));
}

void VZSerialDevice::Close() {
  FakeLibrary& lib = FakeLibrary::instance();
  enter("Close");
  const int64_t n = ++lib.closeCalls;
  const std::string path = std::exchange(impl_->path, std::string());
  const uint32_t baud = std::exchange(impl_->baud, 0);
  impl_->open = false;
  if (lib.failCloseOnCall.count(n) != 0) raise(FakeLibrary::failureMessage("Close", path, baud));
}

void VZSerialDevice::Recycle(VZString** p) {
  FakeLibrary& lib = FakeLibrary::instance();
  lib.log.push_back("RecycleString");
  lib.recycleCalls++;
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}

void VZSerialDevice::Recycle(VZList<VZString>** p) {
  FakeLibrary& lib = FakeLibrary::instance();
  lib.log.push_back("RecycleList");
  lib.recycleCalls++;
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}
