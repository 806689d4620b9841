/*
 * Works in rounds to empty a folder of running programs. A round lists the processes, keeps those
 * whose path lies under the folder, stops at programs of another session, puts the question, asks
 * the rest to close and ends what outlasts the wait. It then goes back to the listing, so success
 * comes from a round that finds nothing left to close, not from the closing itself. The texts
 * shown on the way are templates filled in from one process or a list of them.
 */
#include "tools/setup_helper/close_programs.h"

#include <algorithm>
#include <cctype>

namespace setup {
namespace {

std::string withBackslashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The file name of `path` in lower case (ASCII: the names we look up are ours).
std::string lowerFileName(std::string_view path) {
  const std::string normal = withBackslashes(path);
  const size_t slash = normal.rfind('\\');
  std::string name = slash == std::string::npos ? normal : normal.substr(slash + 1);
  // The lambda takes unsigned char because paths are UTF-8: where char is signed, their non-ASCII
  // bytes are negative, and std::tolower is undefined for those.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

std::string fileName(std::string_view path) {
  const std::string normal = withBackslashes(path);
  const size_t slash = normal.rfind('\\');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// The lookup ignores case but the fallback keeps it: C:\App\Tool.EXE is sought as tool.exe and, if
// that has no name, shown as Tool.EXE.
std::string nameOf(const CloseRequest& request, const std::string& path) {
  const auto known = request.names.find(lowerFileName(path));
  return known != request.names.end() ? known->second : fileName(path);
}

std::map<std::string, std::string> valuesOf(const CloseRequest& request,
                                            const FoundProcess& process) {
  return {{"name", nameOf(request, process.path)},
          {"path", process.path},
          {"pid", std::to_string(process.pid)},
          {"session", std::to_string(process.session)}};
}

std::string listOf(const CloseRequest& request, const std::vector<FoundProcess>& processes,
                   const std::string& item) {
  std::string list;
  for (const FoundProcess& process : processes) {
    if (!list.empty()) list += "\r\n";
    list += fillIn(item, valuesOf(request, process));
  }
  return list;
}

}  // namespace

// One pass from left to right: inserted values are not scanned again, so a path that itself holds
// {pid} comes out as it is. In "{name} runs", open is 0 and close is 5, the key is the 4
// characters between, and the search goes on at 6.
std::string fillIn(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    const size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    out.append(text, at, open - at);
    const auto value = values.find(text.substr(open + 1, close - open - 1));
    if (value != values.end()) {
      out += value->second;
    } else {
      // An unknown key stays in the text, braces included.
      out.append(text, open, close - open + 1);
    }
    at = close + 1;
  }
  // Copies what follows the last pair; an opening brace without a closing one ends up here
  // unchanged.
  out.append(text, at, std::string::npos);
  return out;
}

bool liesIn(ProcessSystem& system, std::string_view folder, std::string_view path) {
  std::string base = withBackslashes(folder);
  while (!base.empty() && base.back() == '\\') base.pop_back();
  // Without this, an empty folder would leave a lone separator as the prefix, and paths that start
  // with one would count as inside.
  if (base.empty()) return false;
  // The separator at the end keeps C:\App from matching C:\Apple\x.exe.
  base = system.foldCase(base) + '\\';
  const std::string file = system.foldCase(withBackslashes(path));
  return file.size() > base.size() && file.compare(0, base.size(), base) == 0;
}

CloseOutcome closePrograms(ProcessSystem& system, Conversation& user, const CloseRequest& request) {
  const CloseTexts& texts = request.texts;
  for (;;) {
    std::vector<FoundProcess> ours;
    for (FoundProcess& process : system.listProcesses()) {
      if (!liesIn(system, request.folder, process.path)) continue;
      const std::string name = lowerFileName(process.path);
      if (std::find(request.ignored.begin(), request.ignored.end(), name) !=
          request.ignored.end()) {
        continue;
      }
      ours.push_back(std::move(process));
    }
    if (ours.empty()) return CloseOutcome::closed;

    // Another user's programs are theirs to close: the step names them and stops.
    const std::uint32_t session = system.ownSession();
    std::vector<FoundProcess> elsewhere;
    std::copy_if(ours.begin(), ours.end(), std::back_inserter(elsewhere),
                 [session](const FoundProcess& p) { return p.session != session; });
    if (!elsewhere.empty()) {
      const std::string text =
          fillIn(texts.otherSession, {{"list", listOf(request, elsewhere, texts.otherItem)}});
      user.detail(text);
      // Silent is tested first so that no question appears; Retry starts over with a new listing.
      if (request.silent || !user.askRetryCancel(text)) return CloseOutcome::otherSession;
      continue;
    }

    if (!request.silent) {
      const std::string question =
          ours.size() == 1
              ? fillIn(texts.runningOne, valuesOf(request, ours.front()))
              : fillIn(texts.runningMany, {{"list", listOf(request, ours, texts.item)}});
      if (!user.askOkCancel(question)) return CloseOutcome::cancelled;
    }

    // The question may have waited for minutes: only what still runs the program it ran when
    // found is closed.
    std::vector<FoundProcess> running;
    for (const FoundProcess& process : ours) {
      const std::optional<std::string> now = system.programNow(process.pid);
      if (now && liesIn(system, request.folder, *now)) running.push_back(process);
    }
    std::vector<std::uint32_t> pids;
    for (const FoundProcess& process : running) {
      user.detail(fillIn(texts.closing, valuesOf(request, process)));
      system.askToClose(process.pid);
      // All are asked before the one wait, so they share the limit: three programs at the default
      // 5000 ms get 5 s together, not 15.
      pids.push_back(process.pid);
    }
    // If everything ended during the question there are no ids and no wait, and the next round
    // decides.
    std::vector<std::uint32_t> left =
        pids.empty() ? pids : system.waitForEnd(pids, request.politeLimit);
    if (!left.empty()) {
      for (const FoundProcess& process : running) {
        if (std::find(left.begin(), left.end(), process.pid) == left.end()) continue;
        user.detail(fillIn(texts.ending, valuesOf(request, process)));
        system.end(process.pid);
      }
      left = system.waitForEnd(left, request.endLimit);
    }
    // The first survivor in listing order is reported and ends the run, even if others remain.
    for (const FoundProcess& process : running) {
      if (std::find(left.begin(), left.end(), process.pid) == left.end()) continue;
      const std::string text = fillIn(texts.stays, valuesOf(request, process));
      user.detail(text);
      if (!request.silent) user.tell(text);
      return CloseOutcome::stays;
    }
    // Look again: a program started while the question waited is closed as well.
  }
}

}  // namespace setup
