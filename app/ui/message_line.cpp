#include "app/ui/message_line.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// The message line as assistive tools see it: a notification whose name is its text.
class MessageLineAccessible : public QAccessibleWidget {
 public:
  explicit MessageLineAccessible(MessageLine* line)
      : QAccessibleWidget(line, QAccessible::Notification) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
    // Only the advice: Qt would fall back to the tooltip (the whole message, as markup).
    if (t == QAccessible::Description) return widget()->accessibleDescription();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* messageLineFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("MessageLine")) {
    if (auto* line = qobject_cast<MessageLine*>(object)) return new MessageLineAccessible(line);
  }
  return nullptr;
}

}  // namespace

MessageLine::MessageLine(QWidget* parent) : AutoSizeLabel(parent) {
  // Once per program: Qt keeps the factories for its whole run.
  static const bool installed = [] {
    QAccessible::installFactory(messageLineFactory);
    return true;
  }();
  static_cast<void>(installed);
}

void MessageLine::announce(const QString& line, const QString& whole) {
  setTextFitted(line);
  // The line is the notification's name; the description holds only what follows it, so a
  // screen reader reads the line once.
  const QString advice = whole.startsWith(line) ? whole.mid(line.size()).trimmed() : whole;
  if (accessibleDescription() != advice) setAccessibleDescription(advice);
  // Raised only while assistive tools listen (updateAccessibility checks).
  QAccessibleEvent showing(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&showing);
}

void MessageLine::clearMessage() {
  // Once: the one-second timer empties the line at every tick, and each change of the
  // description would be an event for assistive tools.
  if (!text().isEmpty()) setTextFitted(QString());
  if (!accessibleDescription().isEmpty()) setAccessibleDescription(QString());
}
