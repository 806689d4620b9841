#include "app/entry.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/main_form.h"
#include "app/termination_signals.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/tool_look.h"
#include "app/window_system.h"
#include "lib/startup/dravik.h"

namespace {

// What the program says, on one line, when Qt cannot open its window system (no display, a
// display it cannot reach): Qt's own report is several lines that end in an abort (exit code
// 134) and advice to reinstall the program, which would not help.
constexpr char kNoDisplay[] =
    "tk4d9p: 无法打开窗口：没有可连接的图形显示（DISPLAY 与 WAYLAND_DISPLAY 未设置或无法连接）。"
    "请在桌面会话中启动，或在 Xvfb 下：xvfb-run -a tk4d9p\n";
constexpr int kNoDisplayExitCode = 1;

// While the application object is being made, Qt's messages are held back: if it cannot open
// the window system, they are dropped for the one line above and the program ends with
// kNoDisplayExitCode (the start-up library disposed first); otherwise they are passed on as
// they came.
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
QList<HeldMessage>* g_heldMessages = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    static_cast<void>(DravikDispose());
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    std::_Exit(kNoDisplayExitCode);
  }
  if (g_heldMessages != nullptr) {
    g_heldMessages->append({type, QByteArray(context.category), text});
  }
}

class HoldMessagesWhileStarting {
 public:
  HoldMessagesWhileStarting() : previous_(qInstallMessageHandler(holdMessage)) {
    g_heldMessages = &held_;
  }
  ~HoldMessagesWhileStarting() {
    qInstallMessageHandler(previous_);
    g_heldMessages = nullptr;
    for (const HeldMessage& message : std::as_const(held_)) {
      const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
      if (previous_ != nullptr) {
        previous_(message.type, context, message.text);
      } else {
        std::fprintf(stderr, "%s\n", qPrintable(message.text));
      }
    }
  }
  HoldMessagesWhileStarting(const HoldMessagesWhileStarting&) = delete;
  HoldMessagesWhileStarting& operator=(const HoldMessagesWhileStarting&) = delete;

 private:
  QtMessageHandler previous_;
  QList<HeldMessage> held_;
};

}  // namespace

int RunTk4d9p() {
  // The start-up library's results carry nothing the program relies on.
  static_cast<void>(DravikInit());
  {
    // QApplication keeps references to these for its whole life. The only argument it gets
    // is the window system the program prefers (window_system.h).
    static char programName[] = "tk4d9p";
    static char platformOption[] = "-platform";
    static QByteArray platform = preferredPlatform(sessionDisplaysFromEnvironment());
    static char* arguments[] = {programName, platformOption, platform.data(), nullptr};
    if (platform.isEmpty()) arguments[1] = nullptr;
    int argumentCount = platform.isEmpty() ? 1 : 3;
    std::optional<HoldMessagesWhileStarting> holding(std::in_place);
    QApplication application(argumentCount, arguments);
    holding.reset();
    endLoopOnTerminationSignals();
    // Desktops (a Wayland compositor always) find the window's icon and name by its desktop
    // entry, tk4d9p.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("tk4d9p"));
    installQtTranslations(application);
    // Qt has no switches for themed drawing or the text renderer. Fusion gives the same flat
    // look on every platform; the default font sets the character cell of the layout.
    if (QStyle* style = createToolStyle()) QApplication::setStyle(style);
    QApplication::setFont(windowDefaultFont());
    {
      MainForm form;
      form.show();
      // The loop's result is no exit code of the tool.
      static_cast<void>(QApplication::exec());
    }
  }
  static_cast<void>(DravikDispose());
  return 0;
}
