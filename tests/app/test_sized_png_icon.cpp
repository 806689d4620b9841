// The icon of PNG files by size: which file a size asked for is drawn from and at what size,
// that a file is read only when its size is first asked for and then kept, and what an
// unreadable file draws.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <map>
#include <utility>

#include "app/ui/sized_png_icon.h"

namespace {

// One colour per file, so that a pixmap tells which file it was drawn from.
const std::map<int, QColor> kFileColours = {{16, QColor(200, 0, 0)},
                                            {24, QColor(0, 150, 0)},
                                            {48, QColor(0, 0, 200)},
                                            {256, QColor(120, 60, 30)}};

class SizedPngIconTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString pathOf(int side) const { return dir.filePath(QStringLiteral("icon-%1.png").arg(side)); }

  void writeFile(int side, const QColor& colour) const {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(pathOf(side), "PNG"));
  }

  QIcon icon() const {
    QList<std::pair<int, QString>> files;
    for (const auto& entry : kFileColours) files.append({entry.first, pathOf(entry.first)});
    return sizedPngIcon(files);
  }

  void writeAllFiles() const {
    for (const auto& [side, colour] : kFileColours) writeFile(side, colour);
  }

  static QRgb middleOf(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
  }

  QTemporaryDir dir;
};

TEST_F(SizedPngIconTest, DrawsASizeFromTheSmallestFileAtLeastAsLargeAndNeverScalesUp) {
  const QIcon subject = icon();
  writeAllFiles();
  struct Case {
    QSize asked;
    QSize drawn;
    int file;
  };
  const Case cases[] = {
      {{16, 16}, {16, 16}, 16},      {{24, 24}, {24, 24}, 24},      {{20, 20}, {20, 20}, 24},
      {{32, 32}, {32, 32}, 48},      {{64, 32}, {32, 32}, 48},      {{100, 200}, {100, 100}, 256},
      {{256, 256}, {256, 256}, 256}, {{512, 512}, {256, 256}, 256}, {{8, 8}, {8, 8}, 16},
  };
  for (const Case& c : cases) {
    const QPixmap pixmap = subject.pixmap(c.asked);
    EXPECT_EQ(pixmap.size(), c.drawn) << c.asked.width() << "x" << c.asked.height();
    EXPECT_EQ(middleOf(pixmap), kFileColours.at(c.file).rgb())
        << c.asked.width() << "x" << c.asked.height();
    EXPECT_EQ(subject.actualSize(c.asked), c.drawn);
  }
  EXPECT_TRUE(subject.pixmap(QSize(0, 16)).isNull());

  const QList<QSize> sizes = subject.availableSizes();
  EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {48, 48}, {256, 256}}));
  EXPECT_FALSE(subject.isNull());
  EXPECT_TRUE(sizedPngIcon({}).isNull());
}

// The files do not exist yet when the icon is made: each is read at the first ask for a size
// drawn from it, and what was read is kept.
TEST_F(SizedPngIconTest, ReadsAFileOnlyWhenItsSizeIsFirstAskedForAndKeepsIt) {
  const QIcon subject = icon();
  EXPECT_EQ(subject.availableSizes().size(), 4);
  writeAllFiles();
  EXPECT_EQ(middleOf(subject.pixmap(QSize(16, 16))), kFileColours.at(16).rgb());

  const QColor later(10, 200, 200);
  writeFile(16, later);
  writeFile(48, later);
  EXPECT_EQ(middleOf(subject.pixmap(QSize(16, 16))), kFileColours.at(16).rgb());
  EXPECT_EQ(middleOf(subject.pixmap(QSize(48, 48))), later.rgb());
  // A copy of the icon shares what was read.
  const QIcon copy = subject;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(middleOf(copy.pixmap(QSize(16, 16))), kFileColours.at(16).rgb());
}

TEST_F(SizedPngIconTest, AFileThatCannotBeReadDrawsNothingAndTheOthersStillDraw) {
  writeAllFiles();
  QFile broken(pathOf(24));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  broken.write("not a PNG at all");
  broken.close();
  ASSERT_TRUE(QFile::remove(pathOf(48)));
  const QIcon subject = icon();
  EXPECT_TRUE(subject.pixmap(QSize(24, 24)).isNull());
  EXPECT_TRUE(subject.pixmap(QSize(40, 40)).isNull());
  EXPECT_EQ(middleOf(subject.pixmap(QSize(16, 16))), kFileColours.at(16).rgb());
  EXPECT_EQ(middleOf(subject.pixmap(QSize(64, 64))), kFileColours.at(256).rgb());
}

TEST_F(SizedPngIconTest, PaintsIntoARectangleAndDrawsTheOtherModesAsTheStyleDoes) {
  writeAllFiles();
  const QIcon subject = icon();
  QImage canvas(48, 48, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    subject.paint(&painter, QRect(0, 0, 48, 48));
  }
  EXPECT_EQ(canvas.pixel(24, 24), kFileColours.at(48).rgb());

  const QPixmap disabled = subject.pixmap(QSize(48, 48), QIcon::Disabled);
  EXPECT_EQ(disabled.size(), QSize(48, 48));
  EXPECT_NE(middleOf(disabled), kFileColours.at(48).rgb());
}

}  // namespace
