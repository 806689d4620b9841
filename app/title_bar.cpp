/*
 * Selects the program's own Wayland decoration plugin through Qt's library path and environment;
 * without the build's plugin folder macro, both functions compile to stubs.
 */
#include "app/title_bar.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QtGlobal>

bool useToolTitleBar(const QString& pluginRoot) {
#ifdef TK_DECORATION_PLUGINS_FROM_BIN
  // The prefix test also accepts variants such as "wayland-egl".
  if (pluginRoot.isEmpty() || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    return false;
  QCoreApplication::addLibraryPath(pluginRoot);
  // A variable set to an empty value still counts as set and is kept.
  if (!qEnvironmentVariableIsSet("QT_WAYLAND_DECORATION"))
    qputenv("QT_WAYLAND_DECORATION", "tk4d9p");
  return true;
#else
  static_cast<void>(pluginRoot);
  return false;
#endif
}

QString toolPluginRoot() {
#ifdef TK_DECORATION_PLUGINS_FROM_BIN
  // Folds parent steps: "/opt/t/bin" with "../plugins" gives "/opt/t/plugins".
  return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                         QLatin1String("/" TK_DECORATION_PLUGINS_FROM_BIN));
#else
  return {};
#endif
}
