/*
 * Supplies a QIcon with pixmaps picked from a list of square PNG files. Painting converts the
 * target rectangle to device pixels and asks for a pixmap; that request is cut to a square no
 * larger than the biggest file, matched to a file, decoded on first use and scaled down if needed.
 * The list stays sorted by side, which both the size limit and the file choice rely on.
 */
#include "app/ui/sized_png_icon.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <vector>

namespace {

class SizedPngIconEngine final : public QIconEngine {
 public:
  explicit SizedPngIconEngine(const QList<std::pair<int, QString>>& files) {
    for (const auto& [side, path] : files) {
      // Sides of zero or less are dropped; if no entry remains, the engine reports itself as null.
      if (side > 0) files_.push_back(File{side, path, {}, false});
    }
    std::sort(files_.begin(), files_.end(),
              [](const File& a, const File& b) { return a.side < b.side; });
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // On a device with pixel ratio 2, a 16 x 16 rectangle asks for 32 x 32 pixels, so the icon
    // stays sharp.
    const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1;
    painter->drawPixmap(rect, scaledPixmap(rect.size() * scale, mode, state, scale));
  }

  QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    if (files_.empty()) return {};
    // With files of 16, 32 and 48, a request for 40 x 24 gives 24 x 24, and 64 x 64 gives 48 x 48.
    const int side = std::min({size.width(), size.height(), files_.back().side});
    return side > 0 ? QSize(side, side) : QSize();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const QSize wanted = actualSize(size, mode, state);
    if (wanted.isEmpty()) return {};
    // Takes the first match in ascending order: for 24, with files of 16, 32 and 48, the 32 file.
    const auto drawn = std::find_if(files_.begin(), files_.end(),
                                    [&](const File& f) { return f.side >= wanted.width(); });
    QPixmap pixmap = read(drawn != files_.end() ? *drawn : files_.back());
    if (pixmap.isNull()) return {};
    // Compares the decoded size, not the listed side, so a file whose pixels differ from its entry
    // still comes out at the wanted size.
    if (pixmap.size() != wanted) {
      pixmap = pixmap.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Disabled and selected icons as the style draws them, as for an icon of added files.
    if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QStyleOption option;
      option.palette = QApplication::palette();
      pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
    }
    return pixmap;
  }

  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    QList<QSize> sizes;
    if (mode != QIcon::Normal || state != QIcon::Off) return sizes;
    for (const File& f : files_) sizes << QSize(f.side, f.side);
    return sizes;
  }

  QString key() const override { return QStringLiteral("SizedPngIconEngine"); }
  // The copy carries the pixmaps and read flags along, so files already tried are not opened
  // again.
  QIconEngine* clone() const override { return new SizedPngIconEngine(*this); }
  bool isNull() override { return files_.empty(); }

 private:
  struct File {
    int side;
    QString path;
    QPixmap pixmap;
    bool read;
  };

  // The format is named, so that no plug-in is looked through to find it; a file that cannot
  // be read draws nothing (and is not read again).
  static QPixmap read(File& file) {
    if (!file.read) {
      // Set before the attempt, so that a failed open or decode counts as done too.
      file.read = true;
      QFile source(file.path);
      if (source.open(QIODevice::ReadOnly)) {
        QImageReader reader(&source, "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull()) file.pixmap = QPixmap::fromImage(image);
      }
    }
    return file.pixmap;
  }

  SizedPngIconEngine(const SizedPngIconEngine&) = default;

  std::vector<File> files_;
};

}  // namespace

QIcon sizedPngIcon(const QList<std::pair<int, QString>>& files) {
  // The QIcon takes ownership of the engine.
  return QIcon(new SizedPngIconEngine(files));
}
