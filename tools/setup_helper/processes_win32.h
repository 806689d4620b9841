// The Win32 side of closing a folder's programs: the processes (EnumProcesses, a handle to
// each kept from the listing on), their windows, and the user's questions (message boxes owned
// by the wizard) with the progress lines on standard output, which the installer shows.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/wintext/handle.h"
#include "tools/setup_helper/close_programs.h"

namespace setup {

class Win32Processes final : public ProcessSystem {
 public:
  std::vector<FoundProcess> listProcesses() override;
  std::uint32_t ownSession() override;
  std::optional<std::string> programNow(std::uint32_t pid) override;
  // WM_CLOSE to every window of the process: its top-level windows, shown or hidden, and its
  // message-only windows.
  void askToClose(std::uint32_t pid) override;
  std::vector<std::uint32_t> waitForEnd(const std::vector<std::uint32_t>& pids,
                                        std::chrono::milliseconds limit) override;
  void end(std::uint32_t pid) override;
  std::string foldCase(std::string_view path) override;

 private:
  // Handles by process id, from the last listing.
  std::map<std::uint32_t, wintext::UniqueHandle> handles_;
};

// Message boxes owned by `owner` (the wizard's window, or none), with `caption`; progress lines
// on standard output as UTF-16LE (NSIS's nsExec shows them).
class Win32Conversation final : public Conversation {
 public:
  Win32Conversation(void* owner, std::string caption);
  bool askOkCancel(const std::string& text) override;
  bool askRetryCancel(const std::string& text) override;
  void tell(const std::string& text) override;
  void detail(const std::string& line) override;

 private:
  void* owner_;
  std::string caption_;
};

}  // namespace setup
