// The window's message line: a label that screen readers present as a notification.
#pragma once

#include <QString>

#include "app/ui/auto_size_label.h"

// A one-line label whose every new message reaches a screen reader, also a message with the
// same text as the one before ("Success." after a save that follows a connect): its accessible
// role is a notification, and announce() raises the "showing" event that screen readers
// (Orca) answer by reading a notification out. A plain label raises a name change only when
// its text differs, and Orca reads name changes only of the focused control.
class MessageLine : public AutoSizeLabel {
  Q_OBJECT
 public:
  explicit MessageLine(QWidget* parent = nullptr);

  // Shows `line`, and what `whole` (plain text, any number of lines, starting with `line`) has
  // after it as the accessible description, then tells assistive tools that a message is
  // showing.
  void announce(const QString& line, const QString& whole);
  // Empties the line, with nothing to announce; an empty line is left alone.
  void clearMessage();
};
