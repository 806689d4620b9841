// Tooltips that show text as it is.
#pragma once

#include <QString>

// A tooltip that shows `text` literally, line breaks kept. A tooltip is shown as rich text
// when it looks like markup, and these texts come from outside (a USB adapter's own
// description, a path, a library message), so they are escaped and given as markup.
inline QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}
