#include "app/ui/auto_size_label.h"

#include <QEvent>

namespace {
// Enough for every value of a one-byte reading with its prefix; a label that shows more
// different texts starts its cache over.
constexpr qsizetype kMaxCachedSizeHints = 512;
}  // namespace

void AutoSizeLabel::setCaption(QLabel* caption) { caption->setBuddy(this); }

void AutoSizeLabel::setNamePrefix(const QString& prefix) {
  namePrefix_ = prefix;
  setAccessibleName(accessibleNameFor(text()));
}

QString AutoSizeLabel::accessibleNameFor(const QString& text) const {
  if (!namePrefix_.isEmpty()) return namePrefix_ + text;
  return {};
}

void AutoSizeLabel::setTextFitted(const QString& text) {
  QLabel::setText(text);
  // Only a new name: each change is an event for assistive tools, and live values are
  // written twice a second.
  if (const QString name = accessibleNameFor(text); !name.isEmpty() && name != accessibleName()) {
    setAccessibleName(name);
  }
  // adjustSize() is resize(sizeHint()) for a label without word wrap or a layout of its own,
  // so a size hint seen before for this text stands in for laying the text out again.
  if (wordWrap() || layout() != nullptr) {
    adjustSize();
    return;
  }
  ensurePolished();  // first, as it may empty the cache
  const Look now = look();
  if (now != sizeHintsLook_ || sizeHints_.size() >= kMaxCachedSizeHints) {
    sizeHints_.clear();
    sizeHintsLook_ = now;
  }
  const auto known = sizeHints_.constFind(text);
  if (known != sizeHints_.constEnd()) {
    resize(*known);
    return;
  }
  adjustSize();
  sizeHints_.insert(text, sizeHint());
}

bool AutoSizeLabel::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::Polish:
      sizeHints_.clear();
      break;
    default:
      break;
  }
  return QLabel::event(event);
}

AutoSizeLabel::Look AutoSizeLabel::look() const {
  return Look{margin(), indent(), alignment(), textFormat(), contentsMargins(), minimumSize()};
}
