// The entry function, with stand-ins for the start-up library that record when they are
// called: the start-up library is initialised before any application object or window exists
// and disposed after the window is gone; the command line is not read; the result is 0 however
// the event loop ends and whatever the start-up library returns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProxyStyle>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/main_form.h"
#include "app/ui/layout_metrics.h"
#include "app/window_system.h"
#include "lib/startup/dravik.h"
#include "tests/app/entry_test.h"

namespace entrytest {

std::vector<std::string> g_events;

}  // namespace entrytest

using entrytest::g_events;
using entrytest::kRun;
using entrytest::reset;

namespace {

uint8_t g_initResult = 1;
// What the running program is asked to do once its loop runs.
std::function<void()> g_whileRunning;

MainForm* shownForm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* form = qobject_cast<MainForm*>(w); form && form->isVisible()) return form;
  }
  return nullptr;
}

// Runs inside every QApplication constructor: records what the program gave it and schedules
// the test's action for when the loop is running.
void onApplicationCreated() {
  g_events.push_back("application");
  g_events.push_back("arguments:" + QCoreApplication::arguments().join(' ').toStdString());
  QTimer::singleShot(0, [] {
    MainForm* form = shownForm();
    g_events.push_back(form != nullptr ? "window:" + form->windowTitle().toStdString()
                                       : "no window");
    if (form != nullptr) {
      QObject::connect(form, &QObject::destroyed, [] { g_events.push_back("window gone"); });
      // The tool's style is Fusion under a proxy that draws the focus indicator.
      const QStyle* style = QApplication::style();
      if (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
      g_events.push_back(std::string("style:") + qPrintable(style->name()));
      g_events.push_back(QApplication::font() == windowDefaultFont() ? "default font"
                                                                     : "other font");
    }
    if (g_whileRunning) g_whileRunning();
  });
}
Q_COREAPP_STARTUP_FUNCTION(onApplicationCreated)

}  // namespace

void entrytest::reset(std::function<void()> whileRunning, uint8_t initResult) {
  g_events.clear();
  g_initResult = initResult;
  g_whileRunning = std::move(whileRunning);
}

namespace {

TEST(Entry, ClosingTheWindowEndsTheProgramWithZero) {
  reset([] { shownForm()->close(); });
  EXPECT_EQ(RunTk4d9p(), 0);
  EXPECT_EQ(g_events, kRun);
}

TEST(Entry, TheResultIsZeroWhateverTheLoopReturns) {
  reset([] { QCoreApplication::exit(3); });
  EXPECT_EQ(RunTk4d9p(), 0);
  EXPECT_EQ(g_events, kRun);
}

TEST(Entry, TheWindowOpensWhateverTheStartUpLibraryReturns) {
  for (const int result : {0, 1, 255}) {
    SCOPED_TRACE(result);
    reset([] { shownForm()->close(); }, static_cast<uint8_t>(result));
    EXPECT_EQ(RunTk4d9p(), 0);
    EXPECT_EQ(g_events, kRun);
  }
}

// Through XWayland wherever a Wayland session offers it and the user has chosen nothing; the
// user's own choice, and a session of one window system, are left to Qt.
TEST(WindowSystem, AWaylandSessionWithXWaylandGoesThroughX11UnlessTheUserChose) {
  struct Case {
    const char* name;
    SessionDisplays session;
    QByteArray platform;
  };
  const Case cases[] = {
      {"Wayland with XWayland", {"", "wayland-0", ":0"}, "xcb;wayland"},
      {"the user chose Wayland", {"wayland", "wayland-0", ":0"}, ""},
      {"the user chose X11", {"xcb", "wayland-0", ":0"}, ""},
      {"the user chose another", {"offscreen", "wayland-0", ":0"}, ""},
      {"Wayland without XWayland", {"", "wayland-0", ""}, ""},
      {"X11 only", {"", "", ":0"}, ""},
      {"no display at all", {"", "", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preferredPlatform(c.session), c.platform);
  }
}

}  // namespace

// The start-up library's stand-ins.
uint8_t DravikInit() {
  g_events.push_back(QCoreApplication::instance() == nullptr ? "DravikInit"
                                                             : "DravikInit with an application");
  return g_initResult;
}

uint8_t DravikDispose() {
  g_events.push_back(QCoreApplication::instance() == nullptr &&
                             QApplication::topLevelWidgets().isEmpty()
                         ? "DravikDispose"
                         : "DravikDispose with the application alive");
  return 1;
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
