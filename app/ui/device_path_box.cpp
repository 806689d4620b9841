#include "app/ui/device_path_box.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "app/ui/plain_tool_tip.h"

namespace {

// The edit field's text, cursor and selection, so a refill of the entries can put them back.
class EditFieldState {
 public:
  explicit EditFieldState(QLineEdit* field)
      : field_(field),
        text_(field->text()),
        cursor_(field->cursorPosition()),
        selectionStart_(field->selectionStart()),
        selectionLength_(static_cast<int>(field->selectedText().size())) {}

  void restore() const {
    if (field_->text() != text_) field_->setText(text_);
    if (selectionStart_ >= 0 && selectionLength_ > 0) {
      // setSelection leaves the cursor at its second end; keep it where it was.
      if (cursor_ == selectionStart_) {
        field_->setSelection(selectionStart_ + selectionLength_, -selectionLength_);
      } else {
        field_->setSelection(selectionStart_, selectionLength_);
      }
    } else {
      field_->setCursorPosition(cursor_);
    }
  }

 private:
  QLineEdit* field_;
  QString text_;
  int cursor_;
  int selectionStart_;
  int selectionLength_;
};

}  // namespace

DevicePathBox::DevicePathBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // Typing is only typing: no completion that rewrites the text or selects an entry.
  setCompleter(nullptr);
  // QComboBox treats Enter, and leaving the field, on a text that equals an entry as picking
  // that entry (through editingFinished in Qt 6; through returnPressed in other versions and
  // insert policies). Here only a pick from the list (or the arrow keys) is a pick, so both of
  // the edit field's end-of-editing signals are kept away from the combo box's own handling.
  disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
  disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
  // `activated` is raised for user actions only, after the entry's text is in the field.
  connect(this, &QComboBox::activated, this, &DevicePathBox::entryPicked);
  // The field shows a long path cut; its tooltip shows the whole of it. It is shown when asked
  // for (event, eventFilter), not kept as the widgets' tooltip: Qt gives assistive tools a
  // widget's tooltip as its description, and a screen reader would then read the path twice,
  // as the field's value and again as its description.
  lineEdit()->installEventFilter(this);
}

QString DevicePathBox::fieldToolTip() const { return plainToolTip(currentText()); }

bool DevicePathBox::showFieldToolTip(QEvent* event, QWidget* over) {
  if (event->type() != QEvent::ToolTip) return false;
  const QString tip = fieldToolTip();
  if (tip.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, over);
  }
  return true;
}

bool DevicePathBox::event(QEvent* event) {
  return showFieldToolTip(event, this) || QComboBox::event(event);
}

bool DevicePathBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && showFieldToolTip(event, lineEdit())) return true;
  return QComboBox::eventFilter(watched, event);
}

QString DevicePathBox::entryDescription(const QString& path, const QString& note) {
  return note.isEmpty() ? path : path + u'\n' + note;
}

QString DevicePathBox::entryToolTip(const QString& path, const QString& note) {
  return plainToolTip(entryDescription(path, note));
}

void DevicePathBox::replaceEntries(const QStringList& paths, const QStringList& notes) {
  QStringList current;
  QStringList wanted;
  current.reserve(count());
  for (int i = 0; i < count(); ++i) {
    current << itemText(i) << itemData(i, Qt::ToolTipRole).toString();
  }
  for (qsizetype i = 0; i < paths.size(); ++i) {
    wanted << paths[i] << entryToolTip(paths[i], notes.value(i));
  }
  if (current == wanted) {
    // Nothing to change, also after a pick (whose entry stays the current one; picking it
    // again is still a pick). Leaving the entries alone keeps an open list (and the entry the
    // user is about to pick in it) undisturbed by the periodic refill, and raises no events
    // for a screen reader, which reads the focused field's changes out.
    return;
  }
  const EditFieldState field(lineEdit());
  const QSignalBlocker blocker(this);
  // clear() would empty the edit field, and adding to an empty list selects entry 0 and
  // writes its text into the field: both are undone below.
  clear();
  addItems(paths);
  for (int i = 0; i < count(); ++i) {
    setItemData(i, wanted[2 * i + 1], Qt::ToolTipRole);
    setItemData(i, notes.value(i), Qt::AccessibleDescriptionRole);
  }
  setCurrentIndex(-1);
  field.restore();
}

void DevicePathBox::clearEntries() { replaceEntries({}); }

void DevicePathBox::appendEntry(const QString& path, const QString& note) {
  const EditFieldState field(lineEdit());
  const QSignalBlocker blocker(this);
  addItem(path);
  setItemData(count() - 1, entryToolTip(path, note), Qt::ToolTipRole);
  setItemData(count() - 1, note, Qt::AccessibleDescriptionRole);
  setCurrentIndex(-1);
  field.restore();
}

void DevicePathBox::showPopup() {
  QAbstractItemView* list = view();
  const int frame = 2 * list->frameWidth();
  const int scrollBar = list->verticalScrollBar()->sizeHint().width();
  list->setMinimumWidth(std::min(list->sizeHintForColumn(0) + frame + scrollBar,
                                 screen()->availableGeometry().width()));
  QComboBox::showPopup();
}

void DevicePathBox::wheelEvent(QWheelEvent* event) {
  // A wheel turned over the window while the pointer passes the list must not connect to
  // another device; only a list that has the focus takes the wheel, as on Windows.
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QComboBox::wheelEvent(event);
}
