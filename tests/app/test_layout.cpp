// The window's controls against the layout table: kind, parent box, place and size on the
// character cell, text at start, colours, fonts, state; the keyboard order; the window frame;
// and how the window actually paints its backgrounds.
#include <QAccessible>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "tests/app/window_test_support.h"
#include "tests/fakes/fake_device.h"
#include "tests/fakes/fake_window_test.h"

namespace {

// Holds the main window to a table of its controls. layoutTable lists them with parent box, place,
// size, text and look; the LayoutTest fixture measures the character cell of the form's font, and
// the tests turn the table's units into pixels with designX and designY for that cell before
// comparing. The small helpers translate a row's Kind and a widget's text into something
// comparable. Further tests take the table's names as the full set of placed controls and as the
// filter for the tab order, so a control added to the window needs a row here too. Others check
// fonts, painted pixels, accessible names, icon, frame and label sizing.
enum class Kind { GroupBox, Label, ComboBox, LineEdit, PushButton, RadioButton, CheckBox };

// The text colour a control shows, or its field colours.
enum class Look {
  Unspecified,  // the frame around everything: no text, no colour of its own
  LightGrey,    // RGB(225, 225, 225), its own or taken from its box
  DarkField,    // RGB(50, 50, 50) field with white text
  WhiteButton,  // white button text
  Highlight,    // the palette's light highlight text colour, in the "宋体" 12 pt font
  Red,          // the message line
  DefaultField  // the toolkit's own field colours
};

// One expected control. The name is the widget's objectName, by which the tests find it, and the
// place is relative to the parent box, as QWidget::geometry reports it.
struct Row {
  std::string name;
  Kind kind;
  std::string parent;  // "" = the window
  // In the layout's units, not pixels. For kinds that size themselves to their text, w is a lower
  // bound, not the exact width.
  int x, y, w, h;
  QString text;
  Look look;
};

// Written out as numbers here and not taken from the program, so that a colour changed there makes
// these tests fail.
const QColor kLightGrey(225, 225, 225);
const QColor kWindowGrey(65, 65, 65);
const QColor kDarkField(50, 50, 50);

// Gives the fixed rows first, then three generated rows for each of the eight channels. The tests
// go through the rows by name, so their order carries no meaning; the keyboard order has its own
// list in the tab test.
std::vector<Row> layoutTable() {
  std::vector<Row> rows = {
      {"groupBox1", Kind::GroupBox, "", 17, 12, 792, 495, "", Look::Unspecified},
      {"label1", Kind::Label, "groupBox1", 29, 27, 65, 12, "设备路径：", Look::LightGrey},
      {"cobDevPath", Kind::ComboBox, "groupBox1", 112, 24, 174, 20, "请选择设备", Look::DarkField},
      {"label14", Kind::Label, "groupBox1", 29, 54, 41, 12, "状态：", Look::LightGrey},
      {"labelStatus", Kind::Label, "groupBox1", 110, 54, 41, 12, "未连接", Look::LightGrey},
      {"label16", Kind::Label, "groupBox1", 110, 73, 53, 12, "波特率：", Look::LightGrey},
      {"labelBaud", Kind::Label, "groupBox1", 160, 73, 41, 12, "未连接", Look::LightGrey},
      {"label3", Kind::Label, "groupBox1", 29, 101, 41, 12, "型号：", Look::LightGrey},
      {"txbModel", Kind::LineEdit, "groupBox1", 112, 98, 174, 21, "", Look::DarkField},
      {"labelErrMsg", Kind::Label, "groupBox1", 29, 155, 0, 12, "", Look::Red},
      {"btnReset", Kind::PushButton, "groupBox1", 702, 24, 75, 23, "重置", Look::WhiteButton},
      {"btnUpdateIM", Kind::PushButton, "groupBox1", 702, 73, 75, 23, "保存", Look::WhiteButton},
      {"l_gear", Kind::Label, "groupBox1", 338, 69, 39, 16, "档位", Look::Highlight},
      {"l_batvol", Kind::Label, "groupBox1", 440, 69, 71, 16, "电池电压", Look::Highlight},
      {"l_elec", Kind::Label, "groupBox1", 581, 69, 71, 16, "剩余电量", Look::Highlight},
      {"l_tempe", Kind::Label, "groupBox1", 338, 170, 47, 16, "TEMPE", Look::Highlight},
      {"l_tempc", Kind::Label, "groupBox1", 444, 170, 47, 16, "TEMPC", Look::Highlight},
      {"l_tempb", Kind::Label, "groupBox1", 581, 170, 47, 16, "TEMPB", Look::Highlight},
      {"groupInput", Kind::GroupBox, "groupBox1", 20, 170, 130, 90, "输入模式", Look::LightGrey},
      {"rb_in0", Kind::RadioButton, "groupInput", 14, 17, 71, 16, "手柄模式", Look::LightGrey},
      {"rb_in2", Kind::RadioButton, "groupInput", 14, 35, 71, 16, "档杆换挡", Look::LightGrey},
      {"groupOutput", Kind::GroupBox, "groupBox1", 155, 170, 142, 90, "输出模式", Look::LightGrey},
      {"rb_out0", Kind::RadioButton, "groupOutput", 14, 18, 71, 16, "舵机转向", Look::LightGrey},
      {"rb_out1", Kind::RadioButton, "groupOutput", 14, 39, 71, 16, "坦克模式", Look::LightGrey},
      {"rb_out2", Kind::RadioButton, "groupOutput", 14, 59, 119, 16, "坦克模式(无旋转)",
       Look::LightGrey},
      {"label24", Kind::Label, "groupBox1", 17, 262, 41, 12, "注意：", Look::LightGrey},
      {"groupBox4", Kind::GroupBox, "groupBox1", 20, 284, 758, 84, "输入通道", Look::LightGrey},
      {"groupBox5", Kind::GroupBox, "groupBox1", 20, 380, 758, 95, "输出通道", Look::LightGrey},
      {"tb_ch1Max", Kind::LineEdit, "groupBox5", 22, 50, 46, 21, "", Look::DefaultField},
      {"tb_ch2Max", Kind::LineEdit, "groupBox5", 102, 50, 46, 21, "", Look::DefaultField},
  };
  // Listed and not computed, because the steps are uneven: the labels go up by 80 but from 340 to
  // 421 by 81, the check boxes by 81 from 262 to 343 and from 503 to 584.
  const int labelX[] = {20, 100, 180, 260, 340, 421, 501, 581};
  const int checkBoxX[] = {22, 102, 182, 262, 343, 423, 503, 584};
  // Names and captions count from 1, the arrays from 0: i = 7 gives l_ch8in and l_ch8out, both at
  // x = 581 but in different boxes, and cb_invert_chin8 at x = 584.
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i + 1);
    const QString channel = QStringLiteral("通道") + QString::number(i + 1);
    rows.push_back({"l_ch" + n + "in", Kind::Label, "groupBox4", labelX[i], 25, 35, 12, channel,
                    Look::LightGrey});
    rows.push_back({"cb_invert_chin" + n, Kind::CheckBox, "groupBox4", checkBoxX[i], 51, 48, 16,
                    "翻转", Look::LightGrey});
    rows.push_back({"l_ch" + n + "out", Kind::Label, "groupBox5", labelX[i], 25, 35, 12, channel,
                    Look::LightGrey});
  }
  return rows;
}

// Asks for the program's own classes where it has them: a plain QLabel is no Label here and a
// plain QComboBox no ComboBox. The switch has no default, so a compiler can warn when a new Kind
// lacks a case.
bool isKind(QWidget* w, Kind kind) {
  switch (kind) {
    case Kind::GroupBox:
      return qobject_cast<QGroupBox*>(w) != nullptr;
    case Kind::Label:
      // dynamic_cast works whether or not the class carries Q_OBJECT, which qobject_cast needs.
      return dynamic_cast<AutoSizeLabel*>(w) != nullptr;
    case Kind::ComboBox:
      return qobject_cast<DevicePathBox*>(w) != nullptr;
    case Kind::LineEdit:
      return qobject_cast<QLineEdit*>(w) != nullptr;
    case Kind::PushButton:
      return qobject_cast<QPushButton*>(w) != nullptr;
    case Kind::RadioButton:
      return qobject_cast<QRadioButton*>(w) != nullptr;
    case Kind::CheckBox:
      return qobject_cast<QCheckBox*>(w) != nullptr;
  }
  return false;
}

// Reads the text through whichever base class offers it; QAbstractButton covers push buttons,
// radio buttons and check boxes at once.
QString textOf(QWidget* w) {
  if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  // Not an empty string, since several rows expect an empty text and an unknown widget would then
  // pass for one of them.
  return QStringLiteral("<no text>");
}

// Labels, check boxes and radio buttons size themselves to their text.
bool sizesToText(Kind kind) {
  return kind == Kind::Label || kind == Kind::CheckBox || kind == Kind::RadioButton;
}

class LayoutTest : public FakeWindowTest {
 protected:
  // The base set-up goes first because the cell is measured from the form's font.
  void SetUp() override {
    FakeWindowTest::SetUp();
    cell = measuredCell(form->font());
  }

  // Searches the whole widget tree, so controls inside nested boxes are found too. Gives nullptr
  // for an unknown name; callers must check before using the result.
  QWidget* control(const std::string& name) const {
    return form->findChild<QWidget*>(QString::fromStdString(name));
  }

  QSize cell;
};

TEST_F(LayoutTest, TheWindowsFontGivesACellNearTheLayoutsOwn) {
  // Reported for the record; the layout scales by whatever the cell is.
  std::printf("character cell %dx%d (%s %d pt)\n", cell.width(), cell.height(),
              qPrintable(QFontInfo(form->font()).family()), QFontInfo(form->font()).pointSize());
  // The table is converted with the cell of the form's font, so a font differing from the
  // application's would shift the whole layout.
  EXPECT_EQ(form->font(), QApplication::font());
  // Both ways of getting the cell must agree, or the expected places would be worked out from
  // another cell than the one characterCell reports.
  EXPECT_EQ(characterCell(form->font()), cell);
  EXPECT_GE(cell.width(), 5);
  EXPECT_LE(cell.width(), 8);
  EXPECT_GE(cell.height(), 11);
  EXPECT_LE(cell.height(), 18);
  // The Chinese texts have glyphs: a Chinese label is wider than the same count of spaces.
  const QFontMetrics metrics(form->font());
  EXPECT_GT(metrics.horizontalAdvance(QStringLiteral("设备路径")),
            metrics.horizontalAdvance(QStringLiteral("    ")));
}

TEST_F(LayoutTest, EveryControlStandsAsTheTableLaysItOut) {
  const QColor highlight = QApplication::palette().color(QPalette::HighlightedText);
  const QPalette defaults = QApplication::palette();
  // Mismatches are EXPECTs, so one run reports them for many controls, with the trace naming the
  // row. A missing control or parent is an ASSERT, because the lines after it use the pointer.
  for (const Row& row : layoutTable()) {
    SCOPED_TRACE(row.name);
    QWidget* w = control(row.name);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(isKind(w, row.kind)) << w->metaObject()->className();
    if (row.parent.empty()) {
      EXPECT_EQ(w->parentWidget(), form.get());
    } else {
      ASSERT_NE(w->parentWidget(), nullptr);
      EXPECT_EQ(w->parentWidget()->objectName().toStdString(), row.parent);
    }

    const QRect g = w->geometry();
    EXPECT_EQ(g.x(), designX(row.x, cell));
    EXPECT_EQ(g.y(), designY(row.y, cell));
    EXPECT_EQ(g.height(), designY(row.h, cell));
    if (sizesToText(row.kind)) {
      // As wide as the table says, or as its text where that is wider in this font.
      EXPECT_EQ(g.width(), std::max(designX(row.w, cell), w->sizeHint().width()));
    } else {
      EXPECT_EQ(g.width(), designX(row.w, cell));
    }

    EXPECT_EQ(textOf(w), row.text);
    EXPECT_TRUE(w->isEnabled());
    // Push buttons are not checkable and drop out here; the radio buttons and check boxes must
    // start unchecked, so no mode looks chosen before anything has been read.
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable()) {
      EXPECT_FALSE(button->isChecked());
    }

    // Only the two dark fields and the limit fields have a background of their own.
    const bool field = row.look == Look::DarkField || row.look == Look::DefaultField;
    if (!field) {
      // Without a fill of its own the control lets the window's grey through; the palette's Window
      // colour must still be that grey for whatever the style draws with it.
      EXPECT_FALSE(w->autoFillBackground());
      EXPECT_EQ(w->palette().color(QPalette::Window), kWindowGrey);
    }

    const QPalette p = w->palette();
    switch (row.look) {
      case Look::Unspecified:
        break;
      case Look::LightGrey:
        EXPECT_EQ(p.color(QPalette::WindowText), kLightGrey);
        break;
      case Look::Red:
        EXPECT_EQ(p.color(QPalette::WindowText), QColor(255, 0, 0));
        break;
      case Look::Highlight:
        // Checked twice: against the application's palette, then against plain white, so that a
        // palette with another highlight text colour is noticed as well.
        EXPECT_EQ(p.color(QPalette::WindowText), highlight);
        EXPECT_EQ(p.color(QPalette::WindowText), QColor(Qt::white));  // the standard scheme
        break;
      case Look::WhiteButton:
        // Button captions are drawn in the ButtonText role, not in WindowText as the labels are,
        // so that is the role to look at.
        EXPECT_EQ(p.color(QPalette::ButtonText), QColor(Qt::white));
        break;
      case Look::DarkField:
        EXPECT_EQ(p.color(QPalette::Base), kDarkField);
        EXPECT_EQ(p.color(QPalette::Text), QColor(Qt::white));
        break;
      case Look::DefaultField:
        EXPECT_EQ(p.color(QPalette::Base), defaults.color(QPalette::Base));
        EXPECT_EQ(p.color(QPalette::Text), defaults.color(QPalette::Text));
        break;
    }

    if (row.look == Look::Highlight) {
      // QFontInfo tells which font was really matched, not which was asked for. Machines differ in
      // their Song faces, hence the list of names and, failing that, any family that covers
      // Simplified Chinese.
      const QFontInfo info(w->font());
      EXPECT_EQ(info.pointSize(), 12);
      const QStringList songStandIns = {"SimSun", "宋体", "NSimSun", "TK4D9P Serif SC",
                                        "Noto Serif CJK SC"};
      EXPECT_TRUE(
          songStandIns.contains(info.family()) ||
          QFontDatabase::writingSystems(info.family()).contains(QFontDatabase::SimplifiedChinese))
          << info.family().toStdString();
    } else {
      // Qt sets this attribute when setFont is called on the widget itself; without it the font is
      // inherited from the window.
      EXPECT_FALSE(w->testAttribute(Qt::WA_SetFont)) << "has a font of its own";
    }
  }
}

TEST_F(LayoutTest, NothingElseIsPlacedInTheWindow) {
  QSet<QString> expected;
  for (const Row& row : layoutTable()) expected.insert(QString::fromStdString(row.name));
  // Everything placed in the window or in one of its boxes (not the inner parts of a control).
  QSet<QString> placed;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    QWidget* parent = w->parentWidget();
    if (parent == form.get() || qobject_cast<QGroupBox*>(parent) != nullptr) {
      placed.insert(w->objectName());
    }
  }
  // Comparing the sets finds extra and missing controls alike. A placed widget without an
  // objectName adds an empty name, which no row has, and fails the test too.
  EXPECT_EQ(placed, expected);
}

// The faces that show `text` in `font`, as the toolkit lays it out, and whether any character
// came out as the missing glyph.
struct Shown {
  QSet<QString> faces;
  bool missingGlyph = false;
};

// Lays the text out as a single line and reads back the glyph runs, which name the faces after
// font fallback. A text mixing Chinese and digits can come out as several runs in different faces.
// createLine must stand between beginLayout and endLayout; without a line there are no runs to
// read.
Shown howTheToolkitShows(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  Shown shown;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    shown.faces.insert(run.rawFont().familyName());
    // Glyph index 0 is a font's "missing glyph" by convention, so finding it means that no face
    // had the character.
    if (run.glyphIndexes().contains(0)) shown.missingGlyph = true;
  }
  return shown;
}

// Where no "宋体" is installed, the Chinese texts come from the subsets embedded in the
// program, so that showing them loads no installed CJK collection (megabytes of memory).
TEST_F(LayoutTest, TheWindowsTextsNeedNoInstalledChineseFace) {
#if !TK_EMBEDS_CJK_FONTS
  GTEST_SKIP() << "built without the embedded Chinese faces";
#endif
  if (QFontDatabase::families().contains(QStringLiteral("SimSun"))) {
    GTEST_SKIP() << "SimSun is installed and used instead";
  }
  const QString windowLatin = QFontInfo(form->font()).family();
  // Two faces, because a text such as "通道1" may take its digit from the window's Latin font and
  // its Chinese characters from the embedded one.
  const QSet<QString> windowFaces = {windowLatin, QStringLiteral("TK4D9P Sans SC")};
  // One face only: the telemetry labels must show their digits, minus sign and colon in the serif
  // face as well.
  const QSet<QString> telemetryFaces = {QStringLiteral("TK4D9P Serif SC")};
  for (const Row& row : layoutTable()) {
    SCOPED_TRACE(row.name);
    QWidget* w = control(row.name);
    ASSERT_NE(w, nullptr);
    QStringList texts = {textOf(w)};
    // The telemetry labels also show their values after a colon.
    if (row.look == Look::Highlight) texts << textOf(w) + QStringLiteral("：-128");
    for (const QString& text : texts) {
      const Shown shown = howTheToolkitShows(text, w->font());
      EXPECT_FALSE(shown.missingGlyph) << text.toStdString();
      const QSet<QString>& allowed = row.look == Look::Highlight ? telemetryFaces : windowFaces;
      // A subset test: a text may use fewer faces than allowed, and an empty text, which has no
      // runs, passes.
      EXPECT_TRUE(allowed.contains(shown.faces))
          << text.toStdString() << " is shown by "
          << QStringList(shown.faces.values()).join(", ").toStdString();
    }
  }
}

TEST_F(LayoutTest, LooksOfTheFieldsAndButtons) {
  EXPECT_TRUE(form->btnReset->isFlat());
  EXPECT_TRUE(form->btnUpdateIM->isFlat());
  EXPECT_FALSE(form->cobDevPath->hasFrame());
  EXPECT_TRUE(form->cobDevPath->isEditable());
  // With NoInsert, pressing Enter in the field does not add the typed text to the list.
  EXPECT_EQ(form->cobDevPath->insertPolicy(), QComboBox::NoInsert);
  EXPECT_EQ(form->cobDevPath->count(), 0);
  // The list starts empty with nothing selected, so the prompt seen in the field is edit text and
  // not an entry.
  EXPECT_EQ(form->cobDevPath->currentIndex(), -1);
  EXPECT_FALSE(form->txbModel->isReadOnly());
  EXPECT_FALSE(form->labelErrMsg->wordWrap());
}

// What the window paints, not only what the palettes say: a style sheet or a style may ignore
// a palette.
TEST_F(LayoutTest, BackgroundsArePaintedInTheirColours) {
  // grab renders the window with its children into a pixmap, so the test sees what style, palette
  // and style sheet produce together. The lambda below maps a point of a control to window
  // coordinates before reading it.
  const QImage image = form->grab().toImage();
  auto pixel = [&](QWidget* w, QPoint local) {
    return QColor(image.pixel(w->mapTo(form.get(), local)));
  };
  // Near the right edge at half height: inside the border, and clear of the field's text, which
  // starts at the left.
  auto interior = [](QWidget* w) { return QPoint(w->width() - 8, w->height() / 2); };

  EXPECT_EQ(QColor(image.pixel(3, 3)), kWindowGrey);
  // An empty spot inside the frame, between the model box and the buttons.
  EXPECT_EQ(pixel(form->groupBox1, QPoint(designX(450, cell), designY(130, cell))), kWindowGrey);
  // An empty spot inside an input box.
  EXPECT_EQ(pixel(form->groupInput, QPoint(designX(110, cell), designY(75, cell))), kWindowGrey);
  EXPECT_EQ(pixel(form->txbModel, interior(form->txbModel)), kDarkField);
  // Sampled in the inner line edit, because the right end of the combo box itself holds its arrow.
  EXPECT_EQ(pixel(form->cobDevPath->lineEdit(), interior(form->cobDevPath->lineEdit())),
            kDarkField);
  EXPECT_EQ(pixel(form->tb_ch1Max, interior(form->tb_ch1Max)),
            QApplication::palette().color(QPalette::Base));
  // A flat button shows the window behind it.
  EXPECT_EQ(pixel(form->btnReset, QPoint(5, form->btnReset->height() / 2)), kWindowGrey);
}

TEST_F(LayoutTest, TabFollowsEachBoxsOrderDepthFirst) {
  // The order is not simply top to bottom: btnUpdateIM comes before btnReset, though it stands
  // below it.
  const QStringList expected = {
      "cobDevPath",      "txbModel",        "btnUpdateIM",     "btnReset",        "rb_in0",
      "rb_in2",          "rb_out0",         "rb_out1",         "rb_out2",         "cb_invert_chin1",
      "cb_invert_chin2", "cb_invert_chin3", "cb_invert_chin4", "cb_invert_chin5", "cb_invert_chin6",
      "cb_invert_chin7", "cb_invert_chin8", "tb_ch1Max",       "tb_ch2Max"};
  QSet<QString> named;
  for (const Row& row : layoutTable()) named.insert(QString::fromStdString(row.name));

  QStringList chain;
  QWidget* w = form->cobDevPath;
  // The focus chain is a ring, so the walk ends when it is back at its start. The size check stops
  // it one name past the 19 expected, should it go round without meeting the start.
  do {
    // Drops the inner parts of controls, which the table does not name, and the labels and group
    // boxes, which do not take the Tab key.
    if (named.contains(w->objectName()) && (w->focusPolicy() & Qt::TabFocus) != 0) {
      chain << w->objectName();
    }
    w = w->nextInFocusChain();
  } while (w != form->cobDevPath && chain.size() <= expected.size());
  EXPECT_EQ(chain, expected);
}

// What a screen reader announces: every control that takes the keyboard focus has a name of
// its own, in Chinese, and the two labels beside fields are those fields' buddies.
TEST_F(LayoutTest, EveryFocusableControlHasANameThatTellsItApart) {
  const std::vector<std::pair<QWidget*, QString>> named = {
      {form->cobDevPath->lineEdit(), "设备路径"},
      {form->txbModel, "型号"},
      {form->tb_ch1Max, "通道1 上限"},
      {form->tb_ch2Max, "通道2 上限"},
      {form->cb_invert_chin1, "输入通道1 翻转"},
      {form->cb_invert_chin8, "输入通道8 翻转"},
      {form->btnUpdateIM, "保存"},
      {form->rb_out2, "坦克模式(无旋转)"},
  };
  auto nameOf = [](QWidget* w) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
  };
  for (const auto& [widget, name] : named)
    EXPECT_EQ(nameOf(widget), name) << widget->objectName().toStdString();

  // Maps each accessible name to the control that has it, so a clash can report both. The eight
  // check boxes show the same "翻转", so their visible text would not tell them apart.
  QMap<QString, QString> seen;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || w->objectName().isEmpty()) continue;
    const QString name = nameOf(w);
    EXPECT_FALSE(name.isEmpty()) << w->objectName().toStdString() << " has no name";
    EXPECT_FALSE(seen.contains(name))
        << w->objectName().toStdString() << " and " << seen.value(name).toStdString()
        << " are both " << name.toStdString();
    seen.insert(name, w->objectName());
  }
  // At least the 19 controls of the tab order; this keeps the loop from passing because it skipped
  // everything.
  EXPECT_GE(seen.size(), 19);

  EXPECT_EQ(form->label1->buddy(), form->cobDevPath);
  EXPECT_EQ(form->label3->buddy(), form->txbModel);
}

TEST_F(LayoutTest, TheWindowCarriesTheDesktopEntrysIcon) {
  const QIcon icon = form->windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (const int side : {16, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
  // The icon's frame colour, RGB(65, 65, 65), fills its middle-left edge.
  const QImage image = icon.pixmap(QSize(64, 64)).toImage();
  // QColor::rgb reports an opaque alpha, so only the red, green and blue parts are compared.
  EXPECT_EQ(image.pixelColor(6, 32).rgb(), QColor(65, 65, 65).rgb());
}

TEST_F(LayoutTest, TheWindowHasAFixedFrameCentredOnTheScreen) {
  EXPECT_EQ(form->windowTitle(), "TK4D9P");
  const QSize client(designX(824, cell), designY(528, cell));
  EXPECT_EQ(form->size(), client);
  // Equal minimum and maximum sizes are what fixes the window: the resize at the end of this test
  // is clamped back to them.
  EXPECT_EQ(form->minimumSize(), client);
  EXPECT_EQ(form->maximumSize(), client);

  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_EQ(form->windowType(), Qt::Window);
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));

  EXPECT_EQ(form->pos(), centredTopLeft(form->screen()->availableGeometry(), client));

  // Asking for another size changes nothing.
  form->resize(client + QSize(100, 100));
  EXPECT_EQ(form->size(), client);
}

// Enter, on the main keypad or the number pad, presses a focused push button as Space does.
TEST_F(LayoutTest, EnterOrSpacePressesAFocusedButton) {
  for (QPushButton* button : {form->btnUpdateIM, form->btnReset}) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
      SCOPED_TRACE(button->text().toStdString() + " " + std::to_string(key));
      QSignalSpy clicks(button, &QPushButton::clicked);
      QTest::keyClick(button, key);
      EXPECT_EQ(clicks.count(), 1);
    }
  }
}

// A request to maximise the window or show it full screen, however it comes, is withdrawn once
// the window system has applied it, and the window is back at its size. (The offscreen window
// system, like a Wayland compositor, gives a maximised window the screen's size.)
TEST_F(LayoutTest, AMaximiseOrFullScreenRequestIsWithdrawnAndTheSizeKept) {
  form->show();
  const QSize size = form->size();
  for (const Qt::WindowStates request :
       {Qt::WindowStates(Qt::WindowMaximized), Qt::WindowStates(Qt::WindowFullScreen),
        Qt::WindowMaximized | Qt::WindowFullScreen}) {
    SCOPED_TRACE(static_cast<int>(request));
    form->windowHandle()->setWindowStates(request);
    // The window system's report of the state, then the window's answer to it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->windowState(), Qt::WindowNoState);
    EXPECT_EQ(form->windowHandle()->windowStates(), Qt::WindowNoState);
    EXPECT_EQ(form->size(), size);
  }
}

TEST(WindowPlacement, CentredOnTheScreenButNeverOffItsTopLeft) {
  struct Case {
    const char* name;
    QRect available;
    QSize window;
    QPoint expected;
  };
  // Half the spare room is added to the area's corner, fractions dropped: (1920 - 961) / 2 = 479.5
  // gives 479, and below the panel y = 32 + (768 - 616) / 2 = 108. Where the window is larger, the
  // area's own corner holds: "too small" would give y = 24 - 20 = 4, above the usable area, so 24
  // is expected. The axes are treated separately, as "too narrow only" shows.
  const Case cases[] = {
      {"fits", {0, 0, 1920, 1080}, {961, 616}, {479, 232}},
      {"below a top panel", {0, 32, 1280, 768}, {961, 616}, {159, 108}},
      {"second screen", {1920, 0, 1280, 800}, {961, 616}, {2079, 92}},
      {"exactly", {0, 0, 961, 616}, {961, 616}, {0, 0}},
      {"too small", {0, 24, 800, 576}, {961, 616}, {0, 24}},
      {"too narrow only", {0, 0, 800, 1080}, {961, 616}, {0, 232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centredTopLeft(c.available, c.window), c.expected);
  }
}

// A label the program writes grows (or shrinks) to its text from its top-left corner.
TEST_F(LayoutTest, LabelsSizeThemselvesToTheTextTheProgramSets) {
  for (AutoSizeLabel* label : {form->labelBaud, form->l_batvol, form->inputChannelLabel(8)}) {
    SCOPED_TRACE(label->objectName().toStdString());
    const QPoint corner = label->pos();
    label->setTextFitted(QStringLiteral("一段比开始时长得多的文字 2000000"));
    EXPECT_EQ(label->pos(), corner);
    EXPECT_EQ(label->size(), label->sizeHint());
    // Compares with the measured start of the text, so that a size and a hint both too small
    // cannot agree and pass.
    EXPECT_GT(label->width(),
              QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("一段比开始时长得多")));
    // A much shorter text next, because a label that could grow but not shrink would pass up to
    // here.
    label->setTextFitted(QStringLiteral("1"));
    EXPECT_EQ(label->size(), label->sizeHint());
  }
}

// A text shown before gets the size it needs now, after the font or the margin changed.
TEST_F(LayoutTest, ALabelResizesARepeatedTextAfterItsLookChanged) {
  AutoSizeLabel* label = form->l_batvol;
  const QString low = QStringLiteral("电池电压：7"), high = QStringLiteral("电池电压：-128");
  // Shows both texts twice, so that any size kept from an earlier showing exists before the look
  // changes. After that, font, margin and style sheet change in turn, each followed by a text
  // already shown, for which an old size would now be wrong.
  for (const QString& text : {low, high, low, high}) {
    label->setTextFitted(text);
    EXPECT_EQ(label->size(), label->sizeHint());
  }
  QFont larger = label->font();
  larger.setPointSizeF(larger.pointSizeF() * 2);
  label->setFont(larger);
  label->setTextFitted(low);
  EXPECT_EQ(label->size(), label->sizeHint());
  label->setMargin(9);
  label->setTextFitted(high);
  EXPECT_EQ(label->size(), label->sizeHint());
  label->setStyleSheet(QStringLiteral("padding: 0 20px"));
  label->setTextFitted(low);
  EXPECT_EQ(label->size(), label->sizeHint());
}

TEST_F(LayoutTest, TheMessageLineIsOneLineCutAtTheFrame) {
  QLabel* line = form->labelErrMsg;
  form->setErrorMessage(QStringLiteral("短"));
  EXPECT_EQ(line->width(), line->sizeHint().width());
  EXPECT_EQ(line->x(), designX(29, cell));

  form->setErrorMessage(QString(400, QChar(u'错')));
  EXPECT_EQ(line->x(), designX(29, cell));
  EXPECT_EQ(line->height(), line->sizeHint().height());  // one line, not wrapped
  // The line is a child of groupBox1, so its geometry is in that box's coordinates and can be
  // compared with the box's width directly.
  EXPECT_LT(line->geometry().right(), form->groupBox1->width());
  // The cut must not come too early either: from x = 29 the frame of 792 leaves 763 units, and the
  // line has to fill more than 700 of them.
  EXPECT_GT(line->width(), designX(700, cell));
}

}  // namespace
