#include "app/ui/status_field.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// The status field as assistive tools see it: a notification named by its text, which its
// caption labels, and described by its text as well: a screen reader reads a notification that
// a caption labels by the caption and the description (Orca: "状态： NOT SUPPORT"), not by its
// name.
class StatusFieldAccessible : public QAccessibleWidget {
 public:
  explicit StatusFieldAccessible(StatusField* field)
      : QAccessibleWidget(field, QAccessible::Notification) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name || t == QAccessible::Description) {
      return static_cast<const QLabel*>(widget())->text();
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* statusFieldFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("StatusField")) {
    if (auto* field = qobject_cast<StatusField*>(object)) return new StatusFieldAccessible(field);
  }
  return nullptr;
}

}  // namespace

StatusField::StatusField(const QString& text, QWidget* parent) : AutoSizeLabel(text, parent) {
  // Once per program: Qt keeps the factories for its whole run.
  static const bool installed = [] {
    QAccessible::installFactory(statusFieldFactory);
    return true;
  }();
  static_cast<void>(installed);
}

void StatusField::setAnswering(bool answering) {
  if (answering == answering_) return;
  answering_ = answering;
  // Reaches the platform only while assistive tools listen (updateAccessibility checks).
  QAccessibleEvent showing(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&showing);
  emit announced(showing.accessibleInterface()->text(QAccessible::Name));
}
