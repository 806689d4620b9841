// tk4d9p-setup-helper: what the installer and the uninstaller do through Win32 beyond NSIS's
// own commands. They carry it inside and run it from their private folder.
//
//   close FOLDER TEXTS [--silent] [--owner HWND] [--ignore FILE]...
//       closes the programs of FOLDER that run in this session (close_programs.h)
//   check FOLDER TEXTS [--silent] [--owner HWND]
//       whether FOLDER may be installed into as it is now (nothing is changed)
//   secure FOLDER TEXTS [--silent] [--owner HWND]
//       makes FOLDER with the install folder's rights, or gives them to it (folder_rights.h)
//   start PROGRAM
//       starts PROGRAM as the desktop's user, not elevated
//
// TEXTS is the file of the wizard's texts (helper_texts.h); HWND the wizard's window, which
// owns the questions. Progress lines go to standard output. Exit codes: 0 done, 1 the user
// cancelled, 2 a program of another session runs, 3 a program could not be ended, 4 the
// folder is refused, 5 the program did not start, 64 a bad command line.
#include "lib/wintext/windows_api.h"
// windows_api.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/wintext/handle.h"
#include "lib/wintext/utf16.h"
#include "tools/setup_helper/close_programs.h"
#include "tools/setup_helper/folder_rights_win32.h"
#include "tools/setup_helper/helper_texts.h"
#include "tools/setup_helper/processes_win32.h"
#include "tools/setup_helper/start_as_user_win32.h"

namespace {

constexpr int kExitCancelled = 1;
constexpr int kExitOtherSession = 2;
constexpr int kExitStays = 3;
constexpr int kExitRefused = 4;
constexpr int kExitNotStarted = 5;
constexpr int kExitUsage = 64;

std::vector<std::string> arguments() {
  int count = 0;
  const wintext::UniqueLocal<LPWSTR> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> out;
  for (int i = 1; wide != nullptr && i < count; ++i) {
    out.push_back(wintext::utf8FromWide(wide.get()[i]));
  }
  return out;
}

std::string fullPath(const std::string& path) {
  const std::wstring wide = wintext::wideFromUtf8(path);
  std::wstring full(32768, L'\0');
  const DWORD units =
      ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (units == 0 || units >= full.size()) return path;
  full.resize(units);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return wintext::utf8FromWide(full);
}

// The file as UTF-8: UTF-16LE after its byte-order mark (what NSIS writes), else as it is.
std::string readText(const std::string& path) {
  std::string bytes;
  const wintext::UniqueHandle file(::CreateFileW(wintext::wideFromUtf8(path).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                 nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return bytes;
  std::array<char, 4096> chunk{};
  DWORD got = 0;
  while (::ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
         got > 0) {
    bytes.append(chunk.data(), got);
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::wstring wide((bytes.size() - 2) / 2, L'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                     (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    return wintext::utf8FromWide(wide);
  }
  return bytes;
}

struct Common {
  std::string folder;
  std::map<std::string, std::string> texts;
  bool silent = false;
  void* owner = nullptr;
  std::vector<std::string> ignored;
};

bool parseCommon(const std::vector<std::string>& args, Common& common) {
  if (args.size() < 3) return false;
  common.folder = fullPath(args[1]);
  common.texts = setup::parseTexts(readText(args[2]));
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--silent") {
      common.silent = true;
    } else if (args[i] == "--owner" && i + 1 < args.size()) {
      const std::uintptr_t value = std::strtoull(args[++i].c_str(), nullptr, 10);
      // The wizard's window handle, as NSIS prints it.
      common.owner = reinterpret_cast<void*>(value);  // NOLINT(performance-no-int-to-ptr)
      if (!::IsWindow(static_cast<HWND>(common.owner))) common.owner = nullptr;
    } else if (args[i] == "--ignore" && i + 1 < args.size()) {
      common.ignored.push_back(args[++i]);
    } else {
      return false;
    }
  }
  return true;
}

int close(const Common& common) {
  setup::CloseRequest request;
  request.folder = common.folder;
  request.silent = common.silent;
  request.ignored = common.ignored;
  for (const auto& [key, value] : common.texts) {
    if (key.rfind("name:", 0) == 0) request.names[key.substr(5)] = value;
  }
  const auto text = [&common](const char* key, const char* fallback) {
    return setup::textOr(common.texts, key, fallback);
  };
  setup::CloseTexts& t = request.texts;
  t.runningOne = text("running-one", "{name} is running ({path}).");
  t.runningMany = text("running-many", "These programs are running:\r\n{list}");
  t.item = text("item", "{name} ({path})");
  t.closing = text("closing", "Closing {name} ({path}, process {pid})");
  t.ending = text("ending", "Ending {name} ({path}, process {pid})");
  t.stays = text("stays", "{name} ({path}) could not be closed.");
  t.otherSession = text("other-session", "Running in other sessions:\r\n{list}");
  t.otherItem = text("other-item", "{name} ({path}, process {pid}, session {session})");
  setup::Win32Processes system;
  setup::Win32Conversation user(common.owner, text("caption", "Setup"));
  switch (setup::closePrograms(system, user, request)) {
    case setup::CloseOutcome::closed:
      return 0;
    case setup::CloseOutcome::cancelled:
      return kExitCancelled;
    case setup::CloseOutcome::otherSession:
      return kExitOtherSession;
    case setup::CloseOutcome::stays:
      return kExitStays;
  }
  return kExitStays;
}

int refuse(const Common& common, const std::vector<std::string>& findings) {
  std::string list;
  for (const std::string& line : findings) list += (list.empty() ? "" : "\r\n") + line;
  const std::string text =
      setup::fillIn(setup::textOr(common.texts, "folder-refused", "{path}:\r\n{list}"),
                    {{"path", common.folder}, {"list", list}});
  setup::Win32Conversation user(common.owner, setup::textOr(common.texts, "caption", "Setup"));
  user.detail(text);
  if (!common.silent) user.tell(text);
  return kExitRefused;
}

}  // namespace

int main() {
  const std::vector<std::string> args = arguments();
  if (args.size() == 2 && args[0] == "start") {
    const std::string failed = setup::startAsDesktopUser(fullPath(args[1]));
    if (failed.empty()) return 0;
    setup::Win32Conversation(nullptr, {}).detail(failed);
    return kExitNotStarted;
  }
  Common common;
  if (args.empty() || !parseCommon(args, common)) return kExitUsage;
  const std::string self = setup::ownUserSid();
  if (args[0] == "close") return close(common);
  if (args[0] == "check") {
    const std::vector<std::string> findings = setup::judgeFolder(common.folder, self);
    return findings.empty() ? 0 : refuse(common, findings);
  }
  if (args[0] == "secure") {
    const setup::SecuredFolder secured = setup::secureFolder(common.folder, self);
    return secured.ok ? 0 : refuse(common, secured.findings);
  }
  return kExitUsage;
}
