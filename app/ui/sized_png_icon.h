// An icon drawn from PNG files of fixed square sizes, each read when first asked for.
#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <utility>

// An icon of the square PNG files `files` (side in pixels, file name; a resource path will
// do). QIcon::addFile reads and decodes each file as it is added, and looks through the
// image format plug-ins for the first one: the window would pay that at start-up for sizes
// that its window system may never ask for (none at all where the desktop finds the icon by
// the desktop entry). Here nothing is read until a size is asked for, and then only the file
// drawn for it, once.
//
// A size asked for is drawn from the smallest file at least that large (scaled down to it
// unless it is one of the files' sizes), or from the largest file if none is: like an icon
// of added files, it is never scaled up. The icon lists the files' sizes as its available
// sizes.
QIcon sizedPngIcon(const QList<std::pair<int, QString>>& files);
