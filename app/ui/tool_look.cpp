#include "app/ui/tool_look.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPen>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTranslator>
#include <memory>

namespace {

const QColor kFocus(FocusColour::kRed, FocusColour::kGreen, FocusColour::kBlue);

// Fusion, with a solid focus frame of kFocus around focused check boxes and radio buttons
// (their text) and a two-pixel one around focused text fields, in place of Fusion's tints.
class VisibleFocusStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      // As Fusion: only once the keyboard has moved the focus, not after a click.
      if ((option->state & State_KeyboardFocusChange) == 0) return;
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, false);
      painter->setPen(QPen(kFocus, 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
      painter->restore();
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_FrameLineEdit && (option->state & State_HasFocus) != 0 &&
        (option->state & State_Enabled) != 0) {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, false);
      painter->setPen(QPen(kFocus, 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
      painter->drawRect(option->rect.adjusted(1, 1, -2, -2));
      painter->restore();
    }
  }
};

}  // namespace

QStyle* createToolStyle() {
  QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  if (fusion == nullptr) return nullptr;
  return new VisibleFocusStyle(fusion);
}

// The embedded sans face holds the glyphs of every text of this translation (app/CMakeLists.txt).
bool installQtTranslations(QCoreApplication& application) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  const QStringList folders = {
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
      QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString& folder : folders) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
      translator->setParent(&application);
      QCoreApplication::installTranslator(translator.release());
      return true;
    }
  }
  return false;
}
