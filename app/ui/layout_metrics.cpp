#include "app/ui/layout_metrics.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

constexpr int kDefaultPointSize = 9;
constexpr int kTelemetryPointSize = 12;

// Subsets of the Simplified Chinese faces embedded in the program (app/CMakeLists.txt): they
// hold the glyphs of the program's own texts, so showing them loads no installed CJK face.
constexpr char16_t kEmbeddedSans[] = u"TK4D9P Sans SC";
constexpr char16_t kEmbeddedSerif[] = u"TK4D9P Serif SC";

// Registers the embedded faces with this application's font database, once per application
// object. A build without them registers nothing.
void registerEmbeddedFonts() {
  if (QFontDatabase::families().contains(QString::fromUtf16(kEmbeddedSans))) return;
  for (const char* resource : {":/fonts/sans.otf", ":/fonts/serif.otf"}) {
    if (QFile::exists(QString::fromLatin1(resource))) {
      QFontDatabase::addApplicationFont(QString::fromLatin1(resource));
    }
  }
}

// The first of `candidates` that is installed, or an empty string. Compared against the
// installed families so that fontconfig's silent substitution cannot pass for a match.
QString firstInstalled(std::initializer_list<const char16_t*> candidates,
                       QFontDatabase::WritingSystem fallbackSystem = QFontDatabase::Any) {
  const QStringList installed = QFontDatabase::families();
  for (const char16_t* candidate : candidates) {
    const QString name = QString::fromUtf16(candidate);
    if (installed.contains(name, Qt::CaseInsensitive)) return name;
  }
  if (fallbackSystem != QFontDatabase::Any) {
    const QStringList supporting = QFontDatabase::families(fallbackSystem);
    if (!supporting.isEmpty()) return supporting.front();
  }
  return {};
}

}  // namespace

QFont windowDefaultFont() {
  registerEmbeddedFonts();
  // The desktop's size (the platform theme's default font), before the program sets its own.
  const double desktopPoints = QGuiApplication::font().pointSizeF();
  QFont font;
  // SimSun gives the layout its native 6 x 12 cell.
  const QString simSun = firstInstalled({u"SimSun", u"宋体"});
  if (!simSun.isEmpty()) {
    font.setFamilies({simSun});
  } else {
    // A Latin sans face for letters and digits (its line height keeps the cell near 12 px high,
    // where the CJK faces' tall line spacing would not), then a Simplified Chinese face for the
    // Chinese texts, so that no Japanese or Traditional glyph forms are picked by fallback.
    const QString latin =
        firstInstalled({u"DejaVu Sans", u"Liberation Sans", u"Noto Sans", u"Arial", u"Segoe UI"});
    const QString chinese = firstInstalled(
        {kEmbeddedSans, u"Noto Sans CJK SC", u"Source Han Sans SC", u"Source Han Sans CN",
         u"WenQuanYi Micro Hei", u"WenQuanYi Zen Hei", u"Microsoft YaHei", u"Droid Sans Fallback"},
        QFontDatabase::SimplifiedChinese);
    QStringList families;
    if (!latin.isEmpty()) families << latin;
    if (!chinese.isEmpty()) families << chinese;
    if (!families.isEmpty()) font.setFamilies(families);
  }
  font.setPointSizeF(desktopPoints > 0 ? desktopPoints : kDefaultPointSize);
  return font;
}

QFont scaledFont(const QFont& font, double scale) {
  QFont scaled = font;
  if (font.pointSizeF() > 0) {
    scaled.setPointSizeF(font.pointSizeF() * scale);
  } else if (font.pixelSize() > 0) {
    scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
  }
  return scaled;
}

QFont telemetryFont(double scale) {
  registerEmbeddedFonts();
  QFont font;
  const QString family =
      firstInstalled({u"SimSun", u"宋体", u"NSimSun", kEmbeddedSerif, u"Noto Serif CJK SC"},
                     QFontDatabase::SimplifiedChinese);
  font.setFamilies({family.isEmpty() ? QStringLiteral("SimSun") : family});
  font.setPointSizeF(kTelemetryPointSize * scale);
  return font;
}

QSize characterCell(const QFont& font) {
  static const QString kLetters =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  const QFontMetricsF metrics(font);
  const double averageWidth =
      metrics.horizontalAdvance(kLetters) / static_cast<double>(kLetters.size());
  const QFontMetrics whole(font);
  return {static_cast<int>(std::lround(averageWidth)), whole.height()};
}

namespace {
int scaled(int value, int cell, int designCell, double fit) {
  return static_cast<int>(std::lround(static_cast<double>(value) * cell * fit / designCell));
}
}  // namespace

int LayoutScale::x(int designPixels) const {
  return scaled(designPixels, cell_.width(), kDesignCellWidth, fit_);
}

int LayoutScale::y(int designPixels) const {
  return scaled(designPixels, cell_.height(), kDesignCellHeight, fit_);
}

double fitToScreen(QSize cell, QSize designClient, QSize available) {
  const double width =
      static_cast<double>(designClient.width()) * cell.width() / LayoutScale::kDesignCellWidth;
  const double height =
      static_cast<double>(designClient.height()) * cell.height() / LayoutScale::kDesignCellHeight;
  if (width <= 0 || height <= 0) return 1.0;
  const double room = std::min((available.width() - kWindowFrameAllowance.width()) / width,
                               (available.height() - kWindowFrameAllowance.height()) / height);
  if (room >= 1.0) return 1.0;
  // Rounded down a little, so that the rounded sizes cannot overshoot by a pixel; a screen too
  // small for any sensible window still gets a tenth of it.
  constexpr double kRoundingMargin = 0.999;
  constexpr double kSmallestFit = 0.1;
  return std::max(kSmallestFit, room * kRoundingMargin);
}

QPoint centredTopLeft(const QRect& available, const QSize& size) {
  return {available.x() + std::max(0, (available.width() - size.width()) / 2),
          available.y() + std::max(0, (available.height() - size.height()) / 2)};
}
