// The window's title bar under Wayland.
#pragma once

#include <QString>

// Where the compositor leaves the title bar to the client, Qt 6.4 draws its own ("bradient")
// with a maximise button that the fixed-size window cannot honour. The program ships a
// decoration plugin of its own without one (app/wayland_decoration/), in
// `pluginRoot`/wayland-decoration-client. Call after the application object is made and before
// the first window is shown: under a Wayland platform this adds `pluginRoot` to Qt's plugin
// folders and picks the plugin (QT_WAYLAND_DECORATION, unless the user set it) and returns
// true; elsewhere, or where the program was built without the plugin, it does nothing and
// returns false.
bool useToolTitleBar(const QString& pluginRoot);

// The plugin root of the program: beside the executable as installed (and in the build tree,
// which has the same layout); empty where the program was built without the plugin.
QString toolPluginRoot();
