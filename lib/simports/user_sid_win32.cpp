#include "lib/simports/user_sid_win32.h"

#include "lib/wintext/windows_api.h"
// windows_api.h first: aclapi.h and sddl.h need its types.
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "lib/wintext/handle.h"

namespace simports {
namespace {

// A SID in its string form; empty if it cannot be converted.
std::wstring sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  const wintext::UniqueLocal<wchar_t> owned(text);
  return text;
}

// The user whose token the process behind `process` holds, as a SID string; empty if that
// token cannot be read (a process of another user that we may not look into).
std::wstring userSidOf(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const wintext::UniqueHandle token(raw);
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  BOOL ok = ::GetTokenInformation(token.get(), TokenUser, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &size);
  if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    ok = ::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size);
  }
  if (!ok) return {};
  return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// The owner named in a security descriptor the system allocated, which goes with it.
std::wstring ownerIn(DWORD status, PSID owner, PSECURITY_DESCRIPTOR descriptor) {
  const wintext::UniqueLocal<void> owned(descriptor);
  return status == ERROR_SUCCESS ? sidText(owner) : std::wstring();
}

}  // namespace

std::wstring currentUserSid() {
  // A process keeps its user for as long as it runs: its token is read once.
  static const std::wstring sid = userSidOf(::GetCurrentProcess());
  return sid;
}

bool runsAsThisUser(uint32_t pid) {
  const wintext::UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return false;
  const std::wstring theirs = userSidOf(process.get());
  return !theirs.empty() && theirs == currentUserSid();
}

std::wstring ownerSid(HANDLE object, ObjectKind kind) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetSecurityInfo(object, kind == ObjectKind::File ? SE_FILE_OBJECT : SE_KERNEL_OBJECT,
                        OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor);
  return ownerIn(status, owner, descriptor);
}

std::wstring ownerSid(const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor);
  return ownerIn(status, owner, descriptor);
}

UserOnlySecurity::UserOnlySecurity(const std::wstring& sid, const wchar_t* rights,
                                   const wchar_t* aceFlags, bool userOwns) {
  if (sid.empty()) return;
  const std::wstring grant = L"(A;" + std::wstring(aceFlags) + L";" + rights + L";;;";
  const std::wstring sddl =
      (userOwns ? L"O:" + sid : std::wstring()) + L"D:P" + grant + sid + L")" + grant + L"SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return;
  }
  descriptor_.reset(descriptor);
  attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, descriptor, FALSE};
}

}  // namespace simports
