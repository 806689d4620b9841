// Users on Windows: this process's user, whose another process is, who owns an object, and
// the security that lets only one user and the system at an object, as the system applies it.
#include <gtest/gtest.h>

#include "lib/wintext/windows_api.h"
// windows_api.h first: aclapi.h and sddl.h need its types.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "lib/simports/user_sid_win32.h"
#include "lib/wintext/handle.h"

namespace {

using simports::currentUserSid;

// The DACL of a kernel object as the system holds it, in SDDL.
std::wstring daclOf(HANDLE object) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  const wintext::UniqueLocal<void> owned(descriptor);
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"(no text)";
  }
  const wintext::UniqueLocal<wchar_t> ownedText(text);
  return text;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(UserSid, IsThisProcesssUserAndItsOwnProcessRunsAsIt) {
  const std::wstring sid = currentUserSid();
  ASSERT_EQ(sid.rfind(L"S-1-", 0), 0u) << narrow(sid);
  EXPECT_EQ(currentUserSid(), sid);
  EXPECT_TRUE(simports::runsAsThisUser(::GetCurrentProcessId()));
  // Process ids are multiples of 4: this one names no process.
  EXPECT_FALSE(simports::runsAsThisUser(0xFFFFFFF1u));
}

// The objects made with UserOnlySecurity: what the system holds as their DACL and owner.
TEST(UserOnlySecurity, LetsOnlyTheUserAndTheSystemAtAnObject) {
  const std::wstring sid = currentUserSid();
  ASSERT_FALSE(sid.empty());
  const struct {
    const char* name;
    const wchar_t* rights;
    const wchar_t* aceFlags;
    bool userOwns;
    std::wstring dacl;
  } cases[] = {
      {"a pipe's", L"GA", L"", false, L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;SY)"},
      {"a claim's, owned by the user", L"GA", L"", true, L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;SY)"},
      {"a folder's, its files taking the same", L"FA", L"OICI", false,
       L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simports::UserOnlySecurity security(sid, c.rights, c.aceFlags, c.userOwns);
    ASSERT_NE(security.get(), nullptr);
    const wintext::UniqueHandle mutex(::CreateMutexW(security.get(), FALSE, nullptr));
    ASSERT_TRUE(mutex) << ::GetLastError();
    EXPECT_EQ(narrow(daclOf(mutex.get())), narrow(c.dacl));
    // A claim names the user as its owner, where otherwise the process's default owner (under
    // Wine a group, for an administrator the Administrators) would own it.
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(
        ::GetSecurityDescriptorOwner(security.get()->lpSecurityDescriptor, &owner, &defaulted));
    EXPECT_EQ(owner != nullptr, c.userOwns);
    if (c.userOwns) {
      EXPECT_EQ(narrow(simports::ownerSid(mutex.get(), simports::ObjectKind::Kernel)), narrow(sid));
    }
  }
  EXPECT_EQ(simports::UserOnlySecurity(L"", L"GA").get(), nullptr);
  EXPECT_EQ(simports::UserOnlySecurity(L"not a sid", L"GA").get(), nullptr);
}

TEST(OwnerSid, OfAFileWeMadeIsOurUserByHandleAndByPath) {
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t name[MAX_PATH + 1] = {};
  ASSERT_NE(::GetTempPathW(MAX_PATH, folder), 0u);
  ASSERT_NE(::GetTempFileNameW(folder, L"tko", 0, name), 0u);
  const wintext::UniqueHandle file(::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE,
                                                 nullptr));
  ASSERT_NE(file.get(), INVALID_HANDLE_VALUE) << ::GetLastError();
  EXPECT_EQ(narrow(simports::ownerSid(file.get(), simports::ObjectKind::File)),
            narrow(currentUserSid()));
  EXPECT_EQ(narrow(simports::ownerSid(name)), narrow(currentUserSid()));
  EXPECT_EQ(simports::ownerSid(std::wstring(name) + L".gone"), L"");
}

}  // namespace
