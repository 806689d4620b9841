// The scripted test double: VZSerial, VZSerialDevice and VZExceptionFactory over the real
// strings, lists and exceptions of vz_core.
#include "tests/fakes/fake_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "device/device_buffer.h"
#include "tests/support/library_text.h"

namespace {

// Throws by pointer: whoever catches it holds the object until it goes to
// VZExceptionFactory::Recycle. Since this never returns, callers may use a pointer right after a
// null check that raises.
[[noreturn]] void raise(const std::string& message, bool portFailure = false) {
  VZException* raised = VZExceptionFactory::Create(message.c_str());
  if (portFailure) raised->SetPortFailure();
  throw raised;
}

// "FunExec(19,5)" -> "FunExec".
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('(')); }

// A rule may name the whole entry or just the function: "FunExec" matches "FunExec(19,5)" and
// "FunExec(18,0)", while "FunExec(19,5)" matches only the first. A rule with a code never matches
// a call that passes none.
bool matches(const FailRule& rule, const std::string& entry, std::optional<int16_t> code) {
  if (rule.call != entry && rule.call != nameOf(entry)) return false;
  return !rule.code || rule.code == code;
}

// Raises if a rule fires for this call (every matching rule counts it), with the rule's message
// or `usual`.
void failIfScripted(const std::string& entry, const std::string& usual,
                    std::optional<int16_t> code = std::nullopt) {
  const FailRule* fired = nullptr;
  // The loop runs on after a rule has fired, so that later rules still count this call. If several
  // fire at once, the one added first gives the message and the port-failure flag.
  for (FailRule& rule : FakeLibrary::instance().failures) {
    if (!matches(rule, entry, code)) continue;
    ++rule.seen;
    const bool fires = rule.occurrence == FailRule::kEvery || rule.occurrence == rule.seen;
    if (fires && fired == nullptr) fired = &rule;
  }
  if (fired == nullptr) return;
  raise(fired->message.empty() ? usual : fired->message, fired->portFailure);
}

// Logs the call and runs the test's hook, which may raise.
void enter(const std::string& call) {
  FakeLibrary& lib = FakeLibrary::instance();
  // Logged before the hook and before any scripted failure, so a call that fails is in the log
  // too. As callers run failIfScripted after this, a rule the hook adds can already fire for the
  // current call.
  lib.log.push_back(call);
  if (lib.onCall) lib.onCall(call);
}

// The device list, whose calls are logged and may fail like the device's.
class FakeDeviceList : public VZList<VZString> {
 public:
  int64_t Count() override {
    if (inAt_) return VZList<VZString>::Count();
    enter("Count");
    failIfScripted("Count", FakeLibrary::failureMessage("Count", "", 0));
    return VZList<VZString>::Count();
  }
  // The index is part of the entry: a rule for "At(2)" fails only the third item, one for "At" any
  // item.
  VZString* At(int64_t i) override {
    const std::string call = "At(" + std::to_string(i) + ")";
    enter(call);
    failIfScripted(call, FakeLibrary::failureMessage(call, "", 0));
    inAt_ = true;  // the base's bounds check asks Count(): not a call of the program's
    VZString* item = VZList<VZString>::At(i);
    inAt_ = false;
    return item;
  }

 private:
  bool inAt_ = false;
};

}  // namespace

// ---- FakeLibrary --------------------------------------------------------------------------

FakeLibrary& FakeLibrary::instance() {
  static FakeLibrary library;
  return library;
}

void FakeLibrary::reset() {
  // Device objects that outlive a reset still lower the count when they are destroyed; starting
  // again from 0 with one alive would end at -1.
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
  // An index at or past the end gives an empty list instead of an iterator beyond the log. With
  // three entries, index 1 gives the last two.
  if (index >= log.size()) return {};
  return {log.begin() + static_cast<std::ptrdiff_t>(index), log.end()};
}

// Occurrences are counted per rule and from the moment it is added; `seen` is raised before it is
// compared, so from 0 the next matching call is occurrence 1. An empty message selects the call's
// usual one.
void FakeLibrary::fail(std::string call, int64_t occurrence, std::string message) {
  FailRule rule;
  rule.call = std::move(call);
  rule.occurrence = occurrence;
  rule.message = std::move(message);
  failures.push_back(std::move(rule));
}

// Matches on the code whatever the argument: with code 19 and occurrence 2, FunExec(19,0),
// FunExec(18,0), FunExec(19,5) fails at the third call, as code 18 is not counted.
void FakeLibrary::failFunction(int16_t code, int64_t occurrence) {
  FailRule rule;
  rule.call = "FunExec";
  rule.code = code;
  rule.occurrence = occurrence;
  failures.push_back(std::move(rule));
}

// Compares whole entries, so "FunExec" does not count "FunExec(19,5)".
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
  // Logged directly and not through enter(), so the test's hook does not run for it.
  lib.log.push_back("RecycleException");
  ++lib.exceptionRecycleCalls;
  if (e != nullptr) {
    delete *e;
    *e = nullptr;
  }
  // Comes after the delete, so a scripted failure still leaves the old exception freed and the
  // caller's pointer null. The failure itself is a new exception, which has to be recycled in
  // turn.
  failIfScripted("RecycleException", FakeLibrary::kRecycleFailureMessage);
}

// ---- VZSerial -----------------------------------------------------------------------------

VZList<VZString>* VZSerial::GetDeviceList() {
  FakeLibrary& lib = FakeLibrary::instance();
  enter("GetDeviceList");
  failIfScripted("GetDeviceList", FakeLibrary::failureMessage("GetDeviceList", "", 0));
  // Allocated only once the scripted failure is past, so a raise leaves no list behind.
  auto* list = new FakeDeviceList();
  for (const std::string& path : lib.devicePaths) {
    VZString* entry = VZString::FromUtf8(path.data(), static_cast<int64_t>(path.size()));
    const auto note = lib.deviceNotes.find(path);
    if (note != lib.deviceNotes.end()) {
      entry->SetNote(note->second.data(), static_cast<int64_t>(note->second.size()));
    }
    list->Append(entry);
  }
  return list;
}

// ---- VZSerialDevice -----------------------------------------------------------------------

struct VZSerialDevice::Impl {
  bool open = false;
  std::string path;
  uint32_t baud = 0;

  // The module this object is connected to, or null when closed (or the script dropped it).
  FakeModule* module() const {
    // Looked up afresh each time and not kept from Connect: when a test's hook removes the path
    // from `modules`, the call in progress already finds the device not open.
    if (!open) return nullptr;
    auto& modules = FakeLibrary::instance().modules;
    auto it = modules.find(path);
    return it == modules.end() ? nullptr : &it->second;
  }
};

VZSerialDevice::VZSerialDevice() : impl_(std::make_unique<Impl>()) {
  enter("new");
  failIfScripted("new", FakeLibrary::failureMessage("new", "", 0));
  // Counted last: if "new" is scripted to fail, the destructor never runs, and a count raised
  // earlier would stay one too high.
  FakeLibrary::instance().liveDevices++;
}

VZSerialDevice::~VZSerialDevice() {
  FakeLibrary& lib = FakeLibrary::instance();
  // Does not go through enter(): a hook that raised inside a destructor would end the program.
  lib.log.push_back("delete");
  lib.liveDevices--;
}

// The value is only logged; no call of this fake waits.
void VZSerialDevice::SetTimeout(int milliseconds) {
  const std::string call = "SetTimeout(" + std::to_string(milliseconds) + ")";
  enter(call);
  failIfScripted(call, FakeLibrary::failureMessage(call, impl_->path, impl_->baud));
}

void VZSerialDevice::Connect(VZString* path, uint32_t baud) {
  const std::string p = support::libraryText(path);
  const std::string call = "Connect(" + p + "," + std::to_string(baud) + ")";
  enter(call);
  failIfScripted(call, FakeLibrary::failureMessage(call, p, baud));
  // Tests the flag and not module(), so even after the script has dropped the module a Close is
  // needed before the next Connect.
  if (impl_->open) raise(call + ": already open");
  if (path == nullptr) raise(call + ": no path");
  auto& modules = FakeLibrary::instance().modules;
  auto it = modules.find(p);
  // A wrong rate fails just like an unknown path: for a module scripted at 115200, Connect at 9600
  // raises the same kind of message. The state is set only below, so a failed Connect leaves the
  // device closed.
  if (it == modules.end() || it->second.baud != baud)
    raise(FakeLibrary::failureMessage(call, p, baud));
  impl_->open = true;
  impl_->path = p;
  impl_->baud = baud;
}

VZString* VZSerialDevice::GetModel() {
  const std::string call = "GetModel";
  enter(call);
  failIfScripted(call, FakeLibrary::failureMessage(call, impl_->path, impl_->baud));
  FakeModule* module = impl_->module();
  if (module == nullptr) raise(FakeLibrary::notOpenMessage(call));
  // A new string on each call, which the caller gives back through Recycle.
  return VZString::FromUtf8(module->model.data(), static_cast<int64_t>(module->model.size()));
}

void VZSerialDevice::FunExec(int16_t code, int32_t argument, VZSerialDeviceBuffer* buffer) {
  FakeLibrary& lib = FakeLibrary::instance();
  const std::string call = "FunExec(" + std::to_string(code) + "," + std::to_string(argument) + ")";
  enter(call);
  // Recorded before the scripted failure and the not-open check, so requests that fail are listed
  // too.
  lib.funExecCalls.emplace_back(code, argument);
  failIfScripted(call, FakeLibrary::failureMessage(call, impl_->path, impl_->baud), code);
  FakeModule* module = impl_->module();
  if (module == nullptr) raise(FakeLibrary::notOpenMessage(call));
  if (buffer == nullptr) raise(call + ": no buffer");
  // A missing or empty reply leaves the whole buffer as it was.
  auto reply = module->replies.find(code);
  if (reply != module->replies.end()) {
    const std::vector<uint8_t>& payload = reply->second;
    // Copies no more than the buffer holds: a longer payload is cut, and a payload of 4 bytes
    // changes the first 4 and leaves the rest as they were.
    std::copy_n(payload.begin(), std::min(payload.size(), sizeof buffer->bytes), buffer->bytes);
  }
}

void VZSerialDevice::InitDevice() {
  const std::string call = "InitDevice";
  enter(call);
  failIfScripted(call, FakeLibrary::failureMessage(call, impl_->path, impl_->baud));
  if (impl_->module() == nullptr) raise(FakeLibrary::notOpenMessage(call));
}

void VZSerialDevice::Close() {
  enter("Close");
  // The state is cleared before the scripted failure, so a Close that raises still leaves the
  // device closed and ready for a new Connect. The old path and rate are kept aside for the
  // message.
  const std::string path = std::exchange(impl_->path, std::string());
  const uint32_t baud = std::exchange(impl_->baud, 0);
  impl_->open = false;
  failIfScripted("Close", FakeLibrary::failureMessage("Close", path, baud));
}

void VZSerialDevice::Recycle(VZString** p) {
  FakeLibrary& lib = FakeLibrary::instance();
  // Logged even for a null argument; neither the hook nor a failure rule applies here.
  lib.log.push_back("RecycleString");
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}

void VZSerialDevice::Recycle(VZList<VZString>** p) {
  FakeLibrary& lib = FakeLibrary::instance();
  lib.log.push_back("RecycleList");
  if (p == nullptr) return;
  delete *p;
  *p = nullptr;
}
