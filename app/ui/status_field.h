// The window's status field: a value label that screen readers hear from when the module stops
// answering and when it answers again.
#pragma once

#include "app/ui/auto_size_label.h"

// The status field is written at every poll, twice a second, so a screen reader is told of it
// only when the poll's outcome turns: its accessible role is a notification (as the message
// line's), and setAnswering() raises the "showing" event that screen readers (Orca) answer by
// reading it out, once when polls start failing and once when one succeeds again.
class StatusField : public AutoSizeLabel {
  Q_OBJECT
 public:
  explicit StatusField(const QString& text, QWidget* parent = nullptr);

  // The outcome of the poll that wrote the field last: announces the field's text where it
  // differs from the poll's before. A field starts as answering, so polls that succeed from the
  // start announce nothing.
  void setAnswering(bool answering);

 signals:
  // Raised with each announcement, after assistive tools have been told.
  void announced(const QString& name);

 private:
  bool answering_ = true;
};
