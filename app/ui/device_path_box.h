// The editable list of device paths at the top of the window.
#pragma once

#include <QComboBox>
#include <QStringList>

class QEvent;
class QObject;
class QWheelEvent;
class QWidget;

// The editable device path list. Refilling it keeps the text of its edit field, leaves no
// entry selected and is never a selection; only a pick by the user raises entryPicked.
class DevicePathBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DevicePathBox(QWidget* parent = nullptr);

  // Replaces all entries by `paths`, keeping the edit text (and its cursor) as it was; a list
  // that is already `paths` with `notes` is left as it is. Each entry's tooltip is its whole
  // path, then what `notes` (by index; may be shorter) says of it; its accessible name is the
  // path, its accessible description the note alone.
  void replaceEntries(const QStringList& paths, const QStringList& notes = {});
  // Removes all entries, keeping the edit text.
  void clearEntries();
  // Appends one entry, keeping the edit text and selecting nothing.
  void appendEntry(const QString& path, const QString& note = {});

  // The tooltip of an entry: the whole path (a long one is cut in the list), then the note,
  // shown as plain text.
  static QString entryToolTip(const QString& path, const QString& note);
  // The same as plain text.
  static QString entryDescription(const QString& path, const QString& note);
  // The field's tooltip: its whole text (a long path is shown cut), shown as plain text.
  QString fieldToolTip() const;

 signals:
  // The user picked entry `index`; its text is already in the edit field.
  void entryPicked(int index);

 public:
  // Opens the list at least as wide as its longest path, so no path is shown cut short.
  void showPopup() override;

 protected:
  // Only a list that has the keyboard focus takes the mouse wheel.
  void wheelEvent(QWheelEvent* event) override;
  // Show the field's tooltip, over the list's button and over the edit field.
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows the field's tooltip over `over` where `event` asks for a tooltip; false otherwise.
  bool showFieldToolTip(QEvent* event, QWidget* over);
};
