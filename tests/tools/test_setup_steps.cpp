// The installer's steps without Windows: closing the folder's programs against a scripted
// table of processes and answers, the install folder's rights over hand-made access lists,
// and the texts file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/setup_helper/close_programs.h"
#include "tools/setup_helper/folder_rights.h"
#include "tools/setup_helper/helper_texts.h"

namespace {

using setup::CloseOutcome;

// Written without a trailing separator. TheFolderMatchesWholeNamesIgnoringCase covers the form
// that has one.
constexpr const char* kFolder = "C:\\Program Files\\TK4D9P";
constexpr const char* kTool = "C:\\Program Files\\TK4D9P\\tk4d9p.exe";
constexpr const char* kSim = "C:\\Program Files\\TK4D9P\\tk4d9p-sim.exe";
// The session that ownSession() reports and that a Process gets by default. Tests of another
// user's program set 2 instead.
constexpr std::uint32_t kOwnSession = 1;

// A process as the scripted system plays it. `object` tells one process from a later one that
// got the same id.
struct Process {
  // The order of the fields matters: tests write {12, kTool}, which fills the id and the path and
  // leaves a well-behaved running process of our own session.
  std::uint32_t pid;
  std::string path;
  std::uint32_t session = kOwnSession;
  bool closesWhenAsked = true;  // ends on the polite close
  bool endsWhenEnded = true;    // ends when ended by force
  bool running = true;
  // Stays 0 until add() or reuseIdLater() hands out a number, so a Process built by hand has no
  // identity of its own yet.
  int object = 0;
};

// Windows as the steps see it: a listing holds a handle to each process until the next
// listing, and an id is given to a new process only while nobody holds a handle to the old
// one. Every call that acts is logged with the process's object number.
class ScriptedSystem final : public setup::ProcessSystem {
 public:
  // Entries are marked as not running but stay in the list, so find() still reaches a process
  // after its end. Adding one may move the others in memory, which is why the rest of the class
  // refers to them by object number and not by pointer.
  std::vector<Process> processes;
  std::vector<std::string> log;
  // Processes waiting for an id that is still held.
  std::vector<Process> waitingForId;

  // Numbers follow the order of the calls, starting at 1: in a test that adds the tool and then
  // the simulator, "close 2" in the log means the simulator, whatever its id.
  void add(Process process) {
    process.object = nextObject_++;
    processes.push_back(std::move(process));
  }

  // A new process that takes `pid` as soon as no handle holds that id any longer.
  void reuseIdLater(std::uint32_t pid, std::string path) {
    // The object number is given here, not when the process gets its id, so a test can look it up
    // by number beforehand. Until placeWaiting() moves it, find() does not see it.
    Process process{pid, std::move(path)};
    process.object = nextObject_++;
    waitingForId.push_back(std::move(process));
    // With the id neither held nor live, the process appears at once. Otherwise it waits for a
    // later listing.
    placeWaiting();
  }

  // Returns null for a number that was not given out or whose process still waits for its id. The
  // pointer is good only until the next process is added.
  Process* find(int object) {
    for (Process& p : processes) {
      if (p.object == object) return &p;
    }
    return nullptr;
  }

  std::vector<setup::FoundProcess> listProcesses() override {
    // The old handles go first: placeWaiting() keeps a process back while its id is in held_, so
    // in the other order a reused id would turn up one listing late.
    held_.clear();
    placeWaiting();
    ++listings;
    std::vector<setup::FoundProcess> found;
    for (const Process& p : processes) {
      if (!p.running) continue;
      // Ties the id to this very process. Later calls by id reach the object that was listed, even
      // if it has ended since.
      held_.push_back({p.pid, p.object});
      found.push_back({p.pid, p.path, p.session});
    }
    return found;
  }
  std::uint32_t ownSession() override { return kOwnSession; }
  std::optional<std::string> programNow(std::uint32_t pid) override {
    Process* p = heldProcess(pid);
    // Nothing comes back both for an id that the last listing did not hold and for a process that
    // ended after it. The second case is how a caller can notice that its list is out of date.
    if (p == nullptr || !p->running) return std::nullopt;
    return p->path;
  }
  void askToClose(std::uint32_t pid) override {
    Process* p = heldProcess(pid);
    if (p == nullptr) return;
    // Logged before looking at whether the process still runs, so a close sent to one that has
    // already ended shows up in the log and fails the test that compares it.
    log.push_back("close " + std::to_string(p->object));
    if (p->closesWhenAsked) p->running = false;
  }
  std::vector<std::uint32_t> waitForEnd(const std::vector<std::uint32_t>& pids,
                                        std::chrono::milliseconds limit) override {
    // No time passes here: the limit is written down and the answer is given at once from the
    // running flags, so the tests can check the limits without waiting for them.
    waits.push_back(limit);
    std::vector<std::uint32_t> left;
    for (std::uint32_t pid : pids) {
      Process* p = heldProcess(pid);
      // An id without a held process counts as ended. Only those still running are returned, in
      // the order they were asked for.
      if (p != nullptr && p->running) left.push_back(pid);
    }
    return left;
  }
  void end(std::uint32_t pid) override {
    Process* p = heldProcess(pid);
    if (p == nullptr) return;
    log.push_back("end " + std::to_string(p->object));
    // A process with endsWhenEnded off stays running but the attempt is in the log all the same,
    // which plays a program that even force does not end.
    if (p->endsWhenEnded) p->running = false;
  }
  std::string foldCase(std::string_view path) override {
    std::string out(path);
    // Folds byte by byte, enough for the ASCII paths used here. The parameter is unsigned char
    // because std::toupper has undefined behaviour for a negative char, which a byte of a UTF-8
    // name could be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
  }

  int listings = 0;
  // One limit for each waitForEnd() call, in call order, so a test can tell the wait after the
  // polite close from the one after the forced end.
  std::vector<std::chrono::milliseconds> waits;

 private:
  // Stands for an open handle. It keeps the object number rather than a pointer, since `processes`
  // may be reallocated while the handle is held.
  struct Held {
    std::uint32_t pid;
    int object;
  };

  // Looks only through the last listing. An id that exists but was not listed gives null, so the
  // acting calls above do nothing for it.
  Process* heldProcess(std::uint32_t pid) {
    for (const Held& h : held_) {
      if (h.pid == pid) return find(h.object);
    }
    return nullptr;
  }

  // Moves each waiting process whose id has become free into the live list. Called after every
  // release of handles and whenever a process starts to wait.
  void placeWaiting() {
    for (auto it = waitingForId.begin(); it != waitingForId.end();) {
      const bool idHeld =
          std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.pid == it->pid; });
      // Checked besides the handles because a running process owns its id even when nobody holds
      // it. Without this, two live processes could share one id.
      const bool idLive = std::any_of(processes.begin(), processes.end(), [&](const Process& p) {
        return p.pid == it->pid && p.running;
      });
      if (idHeld || idLive) {
        ++it;
        continue;
      }
      processes.push_back(*it);
      // erase() returns the following element, so the loop moves on only through this or the ++it
      // above. Advancing after an erase as well would skip a process.
      it = waitingForId.erase(it);
    }
  }

  std::vector<Held> held_;
  int nextObject_ = 1;
};

// The user: answers from a script, and what was shown.
class ScriptedUser final : public setup::Conversation {
 public:
  // The question's position picks the answer: with {true, true}, the first two questions get Retry
  // or OK and a third gets Cancel. An unexpected extra question thus ends the step instead of
  // looping.
  std::vector<bool> answers;  // taken in order; a question beyond them is answered Cancel
  std::vector<std::string> questions;
  std::vector<std::string> told;
  std::vector<std::string> details;
  // Runs inside the question, after it is recorded and before the answer goes back, which is the
  // moment when the table of processes can change under the caller.
  std::function<void()> whileAsking;  // what happens while a question waits

  bool askOkCancel(const std::string& text) override { return answer("ok? " + text); }
  bool askRetryCancel(const std::string& text) override { return answer("retry? " + text); }
  void tell(const std::string& text) override { told.push_back(text); }
  void detail(const std::string& line) override { details.push_back(line); }

 private:
  bool answer(const std::string& question) {
    // Recorded before the hook runs, so a hook sees questions.size() == 1 during the first
    // question and can act on that one alone.
    questions.push_back(question);
    if (whileAsking) whileAsking();
    const size_t n = questions.size() - 1;
    // The bounds check comes first and turns a missing answer into false, that is Cancel. An empty
    // script therefore refuses everything.
    return n < answers.size() && answers[n];
  }
};

// Short texts of its own instead of the installer's, so expected strings can be spelled out in
// full. The time limits are left at the defaults of CloseRequest, and tests compare against those
// fields rather than fixed numbers.
setup::CloseRequest request(bool silent = false) {
  setup::CloseRequest r;
  r.folder = kFolder;
  r.names = {{"tk4d9p.exe", "TK4D9P"}, {"tk4d9p-sim.exe", "TK4D9P Simulator"}};
  r.ignored = {"uninstall.exe"};
  r.silent = silent;
  r.texts.runningOne = "{name} runs ({path}).";
  r.texts.runningMany = "These run:\r\n{list}";
  r.texts.item = "{name} ({path})";
  r.texts.closing = "Closing {name} ({pid})";
  r.texts.ending = "Ending {name} ({pid})";
  r.texts.stays = "{name} stays";
  r.texts.otherSession = "Elsewhere:\r\n{list}";
  r.texts.otherItem = "{name} ({path}, process {pid}, session {session})";
  return r;
}

// One program gives the runningOne text. Two give runningMany, with the items joined by a line
// break and none after the last. A file name missing from the request's names is shown as the file
// spells it, here "Other.EXE" with its capitals.
TEST(ClosePrograms, EachProgramIsNamedByItsOwnNameAndClosedPolitely) {
  struct Row {
    const char* name;
    std::vector<Process> running;
    std::string question;
    std::vector<std::string> details;
  };
  const std::vector<Row> rows = {
      {"the tool alone",
       {{12, kTool}},
       std::string("ok? TK4D9P runs (") + kTool + ").",
       {"Closing TK4D9P (12)"}},
      {"the tool and the simulator",
       {{12, kTool}, {40, kSim}},
       std::string("ok? These run:\r\nTK4D9P (") + kTool + ")\r\nTK4D9P Simulator (" + kSim + ")",
       {"Closing TK4D9P (12)", "Closing TK4D9P Simulator (40)"}},
      {"a program of the folder we do not know, by its file name",
       {{7, "C:\\Program Files\\TK4D9P\\Other.EXE"}},
       "ok? Other.EXE runs (C:\\Program Files\\TK4D9P\\Other.EXE).",
       {"Closing Other.EXE (7)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    for (const Process& p : row.running) system.add(p);
    ScriptedUser user;
    user.answers = {true};
    EXPECT_EQ(setup::closePrograms(system, user, request()), CloseOutcome::closed);
    EXPECT_EQ(user.questions, std::vector<std::string>{row.question});
    EXPECT_EQ(user.details, row.details);
    // rfind with position 0 tests for a prefix. An "end" entry would mean that force was used on a
    // program that closes when asked.
    for (const std::string& entry : system.log) EXPECT_EQ(entry.rfind("close ", 0), 0u) << entry;
    EXPECT_EQ(system.log.size(), row.running.size());
    EXPECT_TRUE(user.told.empty());
  }
}

// The second path begins with the same characters as the folder but lies in TK4D9P2, and the last
// lies in the folder but is on the ignored list. Only object 1, the tool, may appear in the log.
TEST(ClosePrograms, OnlyProgramsOfTheFolderAreClosedNeverTheUninstaller) {
  ScriptedSystem system;
  system.add({12, kTool});
  system.add({13, "C:\\Program Files\\TK4D9P2\\tk4d9p.exe"});
  system.add({14, "C:\\Windows\\explorer.exe"});
  system.add({15, "C:\\Program Files\\TK4D9P\\uninstall.exe"});
  ScriptedUser user;
  user.answers = {true};
  EXPECT_EQ(setup::closePrograms(system, user, request()), CloseOutcome::closed);
  EXPECT_EQ(system.log, std::vector<std::string>{"close 1"});
}

// The outcome is `closed` even though there was nothing to close: it says that the folder is free,
// not that something was ended.
TEST(ClosePrograms, NothingRunningAsksNothing) {
  ScriptedSystem system;
  system.add({14, "C:\\Windows\\explorer.exe"});
  ScriptedUser user;
  EXPECT_EQ(setup::closePrograms(system, user, request()), CloseOutcome::closed);
  EXPECT_TRUE(user.questions.empty());
  EXPECT_TRUE(system.log.empty());
}

TEST(ClosePrograms, CancelClosesNothing) {
  ScriptedSystem system;
  system.add({12, kTool});
  ScriptedUser user;
  user.answers = {false};
  EXPECT_EQ(setup::closePrograms(system, user, request()), CloseOutcome::cancelled);
  EXPECT_TRUE(system.log.empty());
  EXPECT_TRUE(system.find(1)->running);
}

// Both programs get the polite close first, and only the one left after the first wait is ended by
// force. Silent mode takes the same steps in the same order and differs only in asking no
// question.
TEST(ClosePrograms, OneThatIgnoresThePoliteCloseIsEndedAfterTheWait) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "asked");
    ScriptedSystem system;
    system.add({12, kTool});
    Process stubborn{40, kSim};
    stubborn.closesWhenAsked = false;
    system.add(stubborn);
    ScriptedUser user;
    user.answers = {true};
    setup::CloseRequest r = request(silent);
    EXPECT_EQ(setup::closePrograms(system, user, r), CloseOutcome::closed);
    EXPECT_EQ(system.log, (std::vector<std::string>{"close 1", "close 2", "end 2"}));
    // An ASSERT, since the two lines below index into the waits and must not run with fewer. More
    // waits than two are allowed.
    ASSERT_GE(system.waits.size(), 2u);
    EXPECT_EQ(system.waits[0], r.politeLimit);
    EXPECT_EQ(system.waits[1], r.endLimit);
    EXPECT_EQ(user.details.back(), "Ending TK4D9P Simulator (40)");
    EXPECT_EQ(user.questions.size(), silent ? 0u : 1u);
  }
}

// With both flags off the process survives the close and the end, so the step gives up with
// `stays`. The message reaches the details in both modes, so a silent run leaves a trace too. Only
// the message box is left out.
TEST(ClosePrograms, OneThatCannotBeEndedStopsTheStepAndIsToldUnlessSilent) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "asked");
    ScriptedSystem system;
    Process stuck{12, kTool};
    stuck.closesWhenAsked = false;
    stuck.endsWhenEnded = false;
    system.add(stuck);
    ScriptedUser user;
    user.answers = {true};
    EXPECT_EQ(setup::closePrograms(system, user, request(silent)), CloseOutcome::stays);
    EXPECT_EQ(user.told,
              silent ? std::vector<std::string>{} : std::vector<std::string>{"TK4D9P stays"});
    EXPECT_EQ(user.details.back(), "TK4D9P stays");
  }
}

// A program of the folder in another session stops the step before anything is closed, our own
// simulator included. The prompt offers Retry or Cancel rather than OK, and the details name the
// session and the process id even when silent.
TEST(ClosePrograms, AnotherSessionsProgramIsNamedAndLeftAlone) {
  // The other user's tool, and ours: nothing is closed while theirs runs.
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "asked");
    ScriptedSystem system;
    Process theirs{30, kTool};
    theirs.session = 2;
    system.add(theirs);
    system.add({12, kSim});
    ScriptedUser user;  // Cancel
    EXPECT_EQ(setup::closePrograms(system, user, request(silent)), CloseOutcome::otherSession);
    EXPECT_TRUE(system.log.empty());
    const std::string named =
        std::string("Elsewhere:\r\nTK4D9P (") + kTool + ", process 30, session 2)";
    EXPECT_EQ(user.questions,
              silent ? std::vector<std::string>{} : std::vector<std::string>{"retry? " + named});
    EXPECT_EQ(user.details, std::vector<std::string>{named});
  }
}

// Retry must list the processes again: only a fresh listing shows that object 1 is gone. The
// second question then names our simulator alone, and the other user's program is never sent a
// close.
TEST(ClosePrograms, RetryAfterTheOtherUserClosedGoesOn) {
  ScriptedSystem system;
  Process theirs{30, kTool};
  theirs.session = 2;
  system.add(theirs);
  system.add({12, kSim});
  ScriptedUser user;
  user.answers = {true, true};  // Retry, then OK
  user.whileAsking = [&system, &user] {
    if (user.questions.size() == 1) system.find(1)->running = false;  // they closed theirs
  };
  EXPECT_EQ(setup::closePrograms(system, user, request()), CloseOutcome::closed);
  EXPECT_EQ(system.log, std::vector<std::string>{"close 2"});
  ASSERT_EQ(user.questions.size(), 2u);
  EXPECT_EQ(user.questions[1], std::string("ok? TK4D9P Simulator runs (") + kSim + ").");
}

// The answer OK was given for a list that is partly out of date. The tool has ended by then, so
// the step must check each process again before acting: neither a log entry nor a "Closing" line
// may appear for id 12.
TEST(ClosePrograms, AProgramThatEndsWhileTheQuestionWaitsIsNotActedOnNorItsIdsNextOwner) {
  ScriptedSystem system;
  system.add({12, kTool});
  system.add({40, kSim});
  ScriptedUser user;
  user.answers = {true};
  user.whileAsking = [&system] {
    // The tool ends; its id goes to another program once nobody holds it.
    system.find(1)->running = false;
    // The last listing still holds id 12, so the newcomer waits. It is the third process made,
    // hence object 3 below.
    system.reuseIdLater(12, "C:\\Windows\\System32\\notepad.exe");
  };
  EXPECT_EQ(setup::closePrograms(system, user, request()), CloseOutcome::closed);
  EXPECT_EQ(system.log, std::vector<std::string>{"close 2"});
  EXPECT_EQ(user.details, std::vector<std::string>{"Closing TK4D9P Simulator (40)"});
  // The next listing found the id's new owner, which is not of the folder.
  const Process* notepad = system.find(3);
  // Only a later listing can place the newcomer, so finding it proves that the step listed again
  // after closing. Its still running proves that the reused id was not taken for the tool.
  ASSERT_NE(notepad, nullptr);
  EXPECT_TRUE(notepad->running);
}

// One round of closing is not enough: the step has to look again and ask about what it finds,
// which is why two answers are scripted. The hook adds the simulator during the first question
// only, or every round would find one more.
TEST(ClosePrograms, AProgramStartedWhileTheQuestionWaitedIsClosedToo) {
  ScriptedSystem system;
  system.add({12, kTool});
  ScriptedUser user;
  user.answers = {true, true};
  user.whileAsking = [&system, &user] {
    if (user.questions.size() == 1) system.add({50, kSim});
  };
  EXPECT_EQ(setup::closePrograms(system, user, request()), CloseOutcome::closed);
  EXPECT_EQ(system.log, (std::vector<std::string>{"close 1", "close 2"}));
  EXPECT_EQ(user.questions.size(), 2u);
}

// A prefix counts only where a whole folder name ends, so TK4D9P2 is outside. Slashes of both
// kinds and any letter case match, and deeper folders count as inside. The folder itself is not
// inside itself, with or without its trailing separator. An empty folder contains nothing, while a
// drive's root contains everything on the drive shown here.
TEST(ClosePrograms, TheFolderMatchesWholeNamesIgnoringCase) {
  struct Row {
    const char* folder;
    const char* path;
    bool inside;
  };
  const std::vector<Row> rows = {
      {kFolder, kTool, true},
      {kFolder, "c:\\program files\\tk4d9p\\TK4D9P.EXE", true},
      {kFolder, "C:/Program Files/TK4D9P/tk4d9p.exe", true},
      {"C:\\Program Files\\TK4D9P\\", kTool, true},
      {kFolder, "C:\\Program Files\\TK4D9P\\platforms\\helper.exe", true},
      {kFolder, "C:\\Program Files\\TK4D9P2\\tk4d9p.exe", false},
      {kFolder, "C:\\Program Files\\TK4D9", false},
      {kFolder, "C:\\Program Files\\TK4D9P", false},
      {kFolder, "C:\\Program Files\\TK4D9P\\", false},
      {"", kTool, false},
      {"C:\\", kTool, true},
  };
  ScriptedSystem system;
  for (const Row& row : rows) {
    EXPECT_EQ(setup::liesIn(system, row.folder, row.path), row.inside)
        << row.folder << " / " << row.path;
  }
}

// The byte order mark is dropped, {br} becomes a Windows line break, and lines without an equals
// sign or without a key are skipped. A line is split at its first equals sign and a later key
// replaces an earlier one, so the two formula lines leave "c=d". The last line counts although no
// line break ends it.
TEST(HelperTexts, KeysValuesAndLineBreaks) {
  const std::map<std::string, std::string> texts = setup::parseTexts(
      "\xEF\xBB\xBFrunning-one={name} 正在运行（{path}）。{br}点击“确定”\r\n"
      "no equals sign\r\n"
      "=no key\n"
      "name:tk4d9p-sim.exe=TK4D9P 模拟模块\n"
      "formula=a=b\n"
      "formula=c=d");
  EXPECT_EQ(texts, (std::map<std::string, std::string>{
                       {"running-one", "{name} 正在运行（{path}）。\r\n点击“确定”"},
                       {"name:tk4d9p-sim.exe", "TK4D9P 模拟模块"},
                       {"formula", "c=d"}}));
  EXPECT_EQ(setup::textOr(texts, "missing", "fallback"), "fallback");
  // Fields without a value and a lone brace stay as they are, so a mistake in a text is visible
  // instead of silently swallowed.
  EXPECT_EQ(setup::fillIn("{name} ({pid}) {unknown} {", {{"name", "TK4D9P"}, {"pid", "7"}}),
            "TK4D9P (7) {unknown} {");
}

// The installer's texts as its script defines them: name -> language ("ENGLISH",
// "SIMPCHINESE") -> text, with the product's name and version filled in.
std::map<std::string, std::map<std::string, std::string>> installerTexts() {
  // A script that cannot be opened yields an empty map, not an error. Tests that use the texts
  // must therefore check for names they know to be there.
  std::ifstream in(std::string(TK_SOURCE_DIR) + "/packaging/windows/NSIS.template.in",
                   std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  std::string script = whole.str();
  // Lines continued with a backslash are one.
  for (size_t at = script.find("\\\n"); at != std::string::npos; at = script.find("\\\n", at)) {
    // Skips the backslash and the line break, then the indentation of the next line, so the two
    // parts end up joined by a single space. The line pattern below can then match the whole
    // definition.
    size_t end = at + 2;
    while (end < script.size() && script[end] == ' ') ++end;
    script.replace(at, end - at, " ");
  }
  std::map<std::string, std::map<std::string, std::string>> texts;
  // The groups are the text's name, its language and the text. The greedy middle part runs to the
  // last quote of the line, so quotes inside a text are kept. A carriage return left over from
  // Windows line ends is tolerated.
  const std::regex line(R"re(^LangString (\w+) \$\{LANG_(\w+)\} +"(.*)"\r?$)re");
  std::istringstream lines(script);
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    if (!std::regex_match(text, match, line)) continue;
    std::string value = match[3];
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"${PRODUCT}", "TK4D9P"}, {"${VERSION}", "0.1.0"}}) {
      for (size_t at = value.find(from); at != std::string::npos; at = value.find(from, at)) {
        // The search goes on from the start of what was just put in. That ends because neither
        // replacement contains the field it replaces.
        value.replace(at, from.size(), to);
      }
    }
    texts[match[1]][match[2]] = value;
  }
  return texts;
}

// Collects fields of the forms {name}, $name, $(name) and $(^name). As a set it ignores order and
// repetition, so a translation may rearrange its sentence but not lose or invent a field.
std::set<std::string> placeholders(const std::string& text) {
  std::set<std::string> found;
  // Kept in a variable because the iterator only points to the pattern, which must outlive the
  // loop.
  const std::regex field(R"(\{\w+\}|\$\w+|\$\(\^?\w+\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), field);
       it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

TEST(InstallerTexts, EveryTextInBothLanguagesWithTheSameFields) {
  const auto texts = installerTexts();
  // Guards the loop below, which would pass without checking anything if the script could not be
  // read or its format no longer matched the pattern.
  for (const char* known : {"OldWindows", "SimulatorName", "FolderUpgrade", "HelperRunningOne"}) {
    ASSERT_EQ(texts.count(known), 1u) << known << ": the script's texts were not read";
  }
  for (const auto& [name, languages] : texts) {
    SCOPED_TRACE(name);
    ASSERT_EQ(languages.size(), 2u);
    const std::string& english = languages.at("ENGLISH");
    const std::string& chinese = languages.at("SIMPCHINESE");
    EXPECT_FALSE(english.empty());
    EXPECT_EQ(placeholders(english), placeholders(chinese));
    // Chinese text has Chinese characters (UTF-8 lead bytes of the CJK block).
    EXPECT_TRUE(std::any_of(chinese.begin(), chinese.end(), [](char c) {
      // The cast is needed because a plain char may be signed, and a byte such as 0xE4 would then
      // compare as negative. For example, the character U+4E2D starts with 0xE4 and counts, while
      // the full stop U+3002 starts with 0xE3 and does not.
      return static_cast<unsigned char>(c) >= 0xE4;
    })) << chinese;
    // The helper's texts travel as key=value lines: one line each, no quote of NSIS's own.
    if (name.rfind("Helper", 0) == 0) {
      // A line break would cut the text short in the key=value file, where one line is one entry.
      EXPECT_EQ(english.find_first_of("\r\n\""), std::string::npos) << english;
      EXPECT_EQ(chinese.find_first_of("\r\n\""), std::string::npos) << chinese;
    }
  }
}

// Runs the installer's real texts through the same way they travel in use: from the script to the
// key=value file, through parseTexts() and into the question. A wrong key or field name on either
// side shows up here.
TEST(InstallerTexts, TheQuestionAndProgressNameEachProgramInTheWizardsLanguage) {
  const auto texts = installerTexts();
  struct Row {
    const char* language;
    const char* simulatorName;
    const char* running;
    const char* closing;
  };
  const std::vector<Row> rows = {
      {"ENGLISH", "TK4D9P Module Simulator", "running", "Closing TK4D9P Module Simulator ("},
      {"SIMPCHINESE", "TK4D9P 模拟模块", "正在运行", "正在关闭 TK4D9P 模拟模块（"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    // at() throws for a text missing in this language, which fails the test instead of comparing
    // with an empty string.
    const auto text = [&](const char* name) { return texts.at(name).at(row.language); };
    ASSERT_EQ(text("SimulatorName"), row.simulatorName);
    // The texts file as the installer writes it, read as the helper reads it.
    const std::string file =
        "name:tk4d9p.exe=TK4D9P\r\nname:tk4d9p-sim.exe=" + text("SimulatorName") +
        "\r\nrunning-many=" + text("HelperRunningMany") + "\r\nitem=" + text("HelperItem") +
        "\r\nclosing=" + text("HelperClosing") + "\r\n";
    const std::map<std::string, std::string> parsed = setup::parseTexts(file);
    // Only the texts that two politely closing programs call for are replaced. The others keep the
    // short versions of request().
    setup::CloseRequest r = request();
    r.names = {{"tk4d9p.exe", parsed.at("name:tk4d9p.exe")},
               {"tk4d9p-sim.exe", parsed.at("name:tk4d9p-sim.exe")}};
    r.texts.runningMany = parsed.at("running-many");
    r.texts.item = parsed.at("item");
    r.texts.closing = parsed.at("closing");
    ScriptedSystem system;
    system.add({12, kTool});
    system.add({40, kSim});
    ScriptedUser user;
    user.answers = {true};
    EXPECT_EQ(setup::closePrograms(system, user, r), CloseOutcome::closed);
    ASSERT_EQ(user.questions.size(), 1u);
    const std::string& question = user.questions[0];
    EXPECT_NE(question.find(row.running), std::string::npos) << question;
    EXPECT_NE(question.find(std::string(row.simulatorName)), std::string::npos) << question;
    EXPECT_NE(question.find(kSim), std::string::npos) << question;
    // The simulator's name itself begins with TK4D9P. If the tool were not named ahead of it, the
    // first match of both searches could be the same place, so different positions show that the
    // tool has its own mention.
    EXPECT_NE(question.find("TK4D9P"), question.find(row.simulatorName)) << question;
    // A brace left over would mean a field that the code does not fill in, such as one misspelt in
    // the installer's text.
    EXPECT_EQ(question.find('{'), std::string::npos) << question;
    ASSERT_EQ(user.details.size(), 2u);
    EXPECT_EQ(user.details[1].rfind(row.closing, 0), 0u) << user.details[1];
    EXPECT_NE(user.details[1].find("40"), std::string::npos) << user.details[1];
  }
}

// Access lists as Windows shows them (icacls' words in the comments).
namespace sids {
constexpr const char* system = "S-1-5-18";
constexpr const char* admins = "S-1-5-32-544";
constexpr const char* users = "S-1-5-32-545";
constexpr const char* authenticated = "S-1-5-11";
// A placeholder in Windows access lists: when an entry is inherited, it is replaced by the user
// who creates the object.
constexpr const char* creatorOwner = "S-1-3-0";
constexpr const char* installer = "S-1-5-21-1-2-3-1001";  // the administrator who installs
constexpr const char* someone = "S-1-5-21-1-2-3-1002";    // another user
}  // namespace sids

constexpr std::uint32_t kFull = 0x1F01FF;
constexpr std::uint32_t kReadRun = 0x1200A9;
// Holds all of kReadRun plus 0x10116, and 0x10000 of that is DELETE. This bit on a folder is what
// allows renaming it, and it matters in the second test below.
constexpr std::uint32_t kModify = 0x1301BF;
constexpr std::uint32_t kAppend = 0x4;  // "create folders / append data"

setup::AccessEntry allow(const char* sid, std::uint32_t mask, bool inheritOnly = false) {
  // In the order of AccessEntry: allow or deny, inherit only, mask, SID. The deny entry in the
  // tests is written out by hand with false in front.
  return {true, inheritOnly, mask, sid};
}

// Program Files' own list.
std::vector<setup::AccessEntry> programFilesEntries() {
  // The creator's full rights are inherit-only and must not count as a finding, or Program Files
  // itself would fail the check.
  return {allow(sids::system, kFull), allow(sids::admins, kFull), allow(sids::users, kReadRun),
          allow(sids::creatorOwner, kFull, true)};
}

// A drive's root: users may make folders in it, and inside what they make they may modify.
setup::FolderFacts driveRoot() {
  // The users' Modify is inherit-only: it does not apply to the root but reaches the folders made
  // in it. This is how a folder made there ends up writable by everyone signed in.
  return {sids::system,
          std::vector<setup::AccessEntry>{
              allow(sids::system, kFull), allow(sids::admins, kFull), allow(sids::users, kReadRun),
              allow(sids::authenticated, kAppend), allow(sids::authenticated, kModify, true)}};
}

// System, administrators and the installing administrator may write, and others may not. Rights
// that only children inherit count as well, since the programs lie inside the folder. A missing
// list means no restriction at all, unlike an empty one. The right to change the list is as good
// as writing: 0x1200A9 with writeDac (0x40000) gives the 0x1600A9 of the last row.
TEST(FolderRights, WhoMayWriteTheInstallFolder) {
  struct Row {
    const char* name;
    setup::FolderFacts folder;
    std::vector<std::string> findings;
  };
  const std::vector<Row> rows = {
      {"Program Files' rights", {sids::admins, programFilesEntries()}, {}},
      {"owned by the administrator who installs", {sids::installer, programFilesEntries()}, {}},
      {"made under a drive's root: users inherit Modify",
       {sids::admins, std::vector<setup::AccessEntry>{allow(sids::system, kFull),
                                                      allow(sids::authenticated, kModify)}},
       {"write: S-1-5-11 0x001301BF"}},
      {"users may modify what is made inside",
       {sids::admins, std::vector<setup::AccessEntry>{allow(sids::admins, kFull),
                                                      allow(sids::users, kModify, true)}},
       {"write: S-1-5-32-545 0x001301BF"}},
      {"made beforehand by another user",
       {sids::someone, programFilesEntries()},
       {"owner S-1-5-21-1-2-3-1002"}},
      {"no access list at all",
       {sids::admins, std::nullopt},
       {"write: no access list (everyone may do everything)"}},
      {"a deny entry takes nothing away from the judgement",
       {sids::admins, std::vector<setup::AccessEntry>{{false, false, kFull, sids::someone},
                                                      allow(sids::system, kFull)}},
       {}},
      {"only the right to change the access list",
       {sids::admins,
        std::vector<setup::AccessEntry>{allow(sids::users, kReadRun | setup::rights::writeDac)}},
       {"write: S-1-5-32-545 0x001600A9"}},
  };
  for (const Row& row : rows) {
    // The installer's SID is handed in because that account is accepted as an owner, whereas the
    // other user's SID, which differs only in its last number, is reported.
    EXPECT_EQ(setup::untrustedWriters(row.folder, sids::installer), row.findings) << row.name;
  }
}

// A folder can be swapped by whoever has DELETE on it, may delete children of the folder over it,
// or owns it. Inherit-only entries do not count here, so the drive's root as a parent gives no
// finding, though it passes Modify on to new folders.
TEST(FolderRights, WhoMayRenameAFolderOnTheWay) {
  const setup::FolderFacts secured{sids::admins, programFilesEntries()};
  // A folder an administrator made under the root: it inherits the users' Modify, DELETE
  // included.
  const setup::FolderFacts inheritedModify{
      sids::admins, std::vector<setup::AccessEntry>{allow(sids::system, kFull),
                                                    allow(sids::authenticated, kModify),
                                                    allow(sids::authenticated, kModify, true)}};
  struct Row {
    const char* name;
    // Each link holds a folder's path, its own rights and the rights of the folder over it. Where
    // a chain has two links, it goes from the install folder upwards.
    std::vector<setup::ChainFolder> chain;
    std::vector<std::string> findings;
  };
  // In the D:\Apps row only the upper folder is reported: its Modify includes DELETE on itself but
  // not the right to delete children, so the secured folder in it stays clear. In the next row
  // 0x1200A9 with deleteChild (0x40) gives 0x1200E9, and the finding names the child that could be
  // taken away.
  const std::vector<Row> rows = {
      {"C:\\TK4D9P with its own rights", {{"C:\\TK4D9P", secured, driveRoot()}}, {}},
      {"C:\\Program Files\\TK4D9P",
       {{"C:\\Program Files\\TK4D9P", secured, {sids::admins, programFilesEntries()}},
        {"C:\\Program Files", {sids::admins, programFilesEntries()}, driveRoot()}},
       {}},
      {"D:\\Apps\\TK4D9P, D:\\Apps renamable by users",
       {{"D:\\Apps\\TK4D9P", secured, inheritedModify}, {"D:\\Apps", inheritedModify, driveRoot()}},
       {"D:\\Apps: S-1-5-11 0x001301BF"}},
      {"a parent from which users may delete children",
       {{"D:\\Apps\\TK4D9P",
         secured,
         {sids::admins, std::vector<setup::AccessEntry>{allow(
                            sids::users, kReadRun | setup::rights::deleteChild)}}}},
       {"D:\\Apps\\TK4D9P (from the folder over it): S-1-5-32-545 0x001200E9"}},
      {"a folder on the way owned by another user",
       {{"D:\\Theirs", {sids::someone, programFilesEntries()}, driveRoot()}},
       {"D:\\Theirs: owner S-1-5-21-1-2-3-1002"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(setup::untrustedRenamers(row.chain, sids::installer), row.findings) << row.name;
  }
}

}  // namespace
