#include "app/entry.h"

#include <QApplication>
#include <QStyleFactory>

#include "app/main_form.h"
#include "app/termination_signals.h"
#include "app/ui/layout_metrics.h"
#include "lib/startup/dravik.h"

int RunTk4d9p() {
  // The start-up library's results carry nothing the program relies on.
  static_cast<void>(DravikInit());
  {
    // QApplication keeps references to these for its whole life.
    static char programName[] = "tk4d9p";
    static char* arguments[] = {programName, nullptr};
    int argumentCount = 1;
    QApplication application(argumentCount, arguments);
    endLoopOnTerminationSignals();
    // Desktops (a Wayland compositor always) find the window's icon and name by its desktop
    // entry, tk4d9p.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("tk4d9p"));
    // Qt has no switches for themed drawing or the text renderer. Fusion gives the same flat
    // look on every platform; the default font sets the character cell of the layout.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
      QApplication::setStyle(fusion);
    }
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
