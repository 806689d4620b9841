// Copyright (C) 2016 Robin Burchell <robin.burchell@viroteck.net>
// Copyright (C) 2016 The Qt Company Ltd.
// clang-format off
// SPDX-License-Identifier: LicenseRef-Qt-Commercial OR LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only
// clang-format on
//
// The plugin of the window's Wayland title bar (tk4d9p_decoration.cpp), key "tk4d9p", found by
// Qt in <plugin folder>/wayland-decoration-client. Adapted from Qt's "bradient" decoration
// plugin (qtwayland 6.4.2).
#pragma once

#include <QtWaylandClient/private/qwaylanddecorationplugin_p.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace QtWaylandClient {
class QWaylandAbstractDecoration;
}

namespace tk4d9p_decoration {

class TitleBarPlugin : public QtWaylandClient::QWaylandDecorationPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QWaylandDecorationFactoryInterface_iid FILE "tk4d9p_decoration.json")

 public:
  QtWaylandClient::QWaylandAbstractDecoration* create(const QString& key,
                                                      const QStringList& paramList) override;
};

}  // namespace tk4d9p_decoration
