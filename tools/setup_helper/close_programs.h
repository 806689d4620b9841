// Closing the running programs of a folder before its files are replaced or removed (the
// installer and the uninstaller run it through tk4d9p-setup-helper). The steps are decided here,
// with no system call: the system's processes, windows and the user's answers come through
// ProcessSystem and Conversation, which the Windows build implements with Win32 and the tests
// with a scripted table.
//
// What holds:
// - a process is known by a handle that the system keeps from the moment it is found, so its
//   id cannot go to another process meanwhile (Windows reuses an id only once every handle to
//   the process is closed); every later step goes through that handle;
// - just before it is asked to close, its program is read again through the handle: a process
//   that has ended meanwhile is left alone;
// - a program of another session (another user's desktop, a terminal server) is never asked
//   or ended: it is named, and the step stops (or the user retries once it has gone);
// - a program is asked to close as closing its window does, and ended only when it has not
//   ended after that within the time given.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// A process found running a program of the folder, as the system reported it when found.
struct FoundProcess {
  std::uint32_t pid = 0;
  std::string path;  // the program's full path (UTF-8)
  std::uint32_t session = 0;
};

// The system's side. Processes are named by their id, which stays theirs while the system
// keeps the handle it opened when it listed them.
class ProcessSystem {
 public:
  virtual ~ProcessSystem() = default;
  // Every process that could be opened, but this one, each with its program's path; the
  // system keeps a handle to each until it is destroyed.
  virtual std::vector<FoundProcess> listProcesses() = 0;
  // The session of this process.
  virtual std::uint32_t ownSession() = 0;
  // The program of a listed process read again through its handle; nothing once it has ended.
  virtual std::optional<std::string> programNow(std::uint32_t pid) = 0;
  // Asks a listed process to close, as closing its windows does.
  virtual void askToClose(std::uint32_t pid) = 0;
  // Waits until every one of `pids` has ended or `limit` has passed; returns those still running.
  virtual std::vector<std::uint32_t> waitForEnd(const std::vector<std::uint32_t>& pids,
                                                std::chrono::milliseconds limit) = 0;
  // Ends a listed process at once.
  virtual void end(std::uint32_t pid) = 0;
  // `path` folded for a comparison that ignores case as the file system does.
  virtual std::string foldCase(std::string_view path) = 0;
};

// The user's side: the questions, and the lines of the progress view.
class Conversation {
 public:
  virtual ~Conversation() = default;
  // OK or Cancel; true for OK.
  virtual bool askOkCancel(const std::string& text) = 0;
  // Retry or Cancel; true for Retry.
  virtual bool askRetryCancel(const std::string& text) = 0;
  virtual void tell(const std::string& text) = 0;
  virtual void detail(const std::string& line) = 0;
};

// The texts, in the wizard's language. {name}, {path}, {pid}, {session} and {list} stand for
// what they say; {list} is one line per program, made with `item`.
struct CloseTexts {
  std::string runningOne;    // {name} {path}: asks to close one program (OK / Cancel)
  std::string runningMany;   // {list}: asks to close several (OK / Cancel)
  std::string item;          // {name} {path}: one line of {list}
  std::string closing;       // {name} {path} {pid}: the progress line while it closes
  std::string ending;        // {name} {path} {pid}: it did not close in time and is ended
  std::string stays;         // {name} {path}: it could not be ended (OK)
  std::string otherSession;  // {list}: programs of other sessions (Retry / Cancel)
  std::string otherItem;     // {name} {path} {pid} {session}: one line of that {list}
};

struct CloseRequest {
  std::string folder;  // programs whose file lies in it (or below) are closed
  // The name each program is shown by, keyed by its file name in lower case ("tk4d9p.exe");
  // a program without one is shown by its file name.
  std::map<std::string, std::string> names;
  // File names (lower case) of programs never closed: the folder's own uninstaller.
  std::vector<std::string> ignored;
  CloseTexts texts;
  bool silent = false;  // no question: OK is taken, Retry is not
  std::chrono::milliseconds politeLimit{5000};
  std::chrono::milliseconds endLimit{5000};
};

enum class CloseOutcome {
  closed,        // nothing of the folder runs (any longer)
  cancelled,     // the user chose not to close them
  otherSession,  // a program of the folder runs in another session; nothing was closed
  stays,         // a program could not be ended
};

// Closes every program of `request.folder` that runs in this session, or stops.
CloseOutcome closePrograms(ProcessSystem& system, Conversation& user, const CloseRequest& request);

// Whether `path` names a file in `folder` or below it, comparing as the system's `fold` does;
// `/` counts as `\`, and a trailing separator of the folder does not matter.
bool liesIn(ProcessSystem& system, std::string_view folder, std::string_view path);

// `text` with every {key} of `values` replaced.
std::string fillIn(const std::string& text, const std::map<std::string, std::string>& values);

}  // namespace setup
