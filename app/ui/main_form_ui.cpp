#include "app/ui/main_form_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRectF>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <vector>

#include "app/ui/layout_metrics.h"
#include "device/model_profile.h"

namespace {

// Colours of the window.
const QColor kWindowBackground(65, 65, 65);
const QColor kLightGrey(225, 225, 225);
const QColor kDarkFieldBackground(50, 50, 50);
const QColor kDarkFieldText(255, 255, 255);
const QColor kButtonText(255, 255, 255);
const QColor kMessageText(255, 0, 0);
// Palettes cannot draw these two looks. The model box: a thin plain border, as a single-line
// field with a fixed single border has on Windows. The buttons: flat, with a thin border so
// that they still read as buttons, lighter while pointed at or pressed.
const char* const kModelBoxStyle =
    "QLineEdit#txbModel { border: 1px solid rgb(122, 122, 122);"
    " background-color: rgb(50, 50, 50); color: rgb(255, 255, 255); }"
    "QLineEdit#txbModel:focus { border-color: rgb(255, 220, 0); }";  // FocusColour
const char* const kFlatButtonStyle =
    "QPushButton { border: 1px solid rgb(160, 160, 160); background-color: transparent;"
    " color: rgb(255, 255, 255); }"
    "QPushButton:focus { border-color: rgb(255, 255, 255); }"
    "QPushButton:hover { background-color: rgb(80, 80, 80); }"
    "QPushButton:pressed { background-color: rgb(95, 95, 95); }";

// Draws group boxes as on Windows: a thin line with the title sitting on it, and nothing
// painted inside, so that a box shows the window's colour (Fusion tints the inside of a box).
// Everything else is left to the application's style.
class PlainGroupBoxStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    const QRect title = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
    const bool titled = !box->text.isEmpty();
    painter->save();
    if (titled) {
      painter->setClipRegion(QRegion(box->rect) - title.adjusted(-kTitleGap, 0, kTitleGap, 0));
    }
    // A line of whole device pixels (about one logical pixel thick) whose middle lies half its
    // width inside the box's edge, so that at any device pixel ratio (1.25, 1.5, ...) it falls
    // on the box's own outermost pixels rather than half outside them, where the box's clip
    // would cut the left and top lines away.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const qreal width = std::max<qreal>(1.0, std::round(ratio));
    const qreal inset = width / 2.0 / ratio;
    QPen pen(kFrameLine, width);
    pen.setCosmetic(true);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const QRectF frame = QRectF(box->rect).adjusted(
        inset, (titled ? title.center().y() : 0) + inset, -inset, -inset);
    painter->drawRoundedRect(frame, kFrameRadius, kFrameRadius);
    painter->restore();

    QStyleOptionGroupBox labelOnly = *box;
    labelOnly.subControls &= ~SC_GroupBoxFrame;
    QProxyStyle::drawComplexControl(control, &labelOnly, painter, widget);
  }

  // The title stands a little in from the box's left edge, as on Windows.
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                       SubControl subControl, const QWidget* widget) const override {
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    if (control == CC_GroupBox && subControl == SC_GroupBoxLabel) {
      rect.translate(option->fontMetrics.height() / 2, 0);
    }
    return rect;
  }

 private:
  static constexpr int kTitleGap = 2;
  static constexpr qreal kFrameRadius = 2.0;
  inline static const QColor kFrameLine{150, 150, 150};
};

void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Active, role, colour);
  palette.setColor(QPalette::Inactive, role, colour);
  widget->setPalette(palette);
}

void setDarkField(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, kDarkFieldBackground);
  palette.setColor(QPalette::Button, kDarkFieldBackground);
  palette.setColor(QPalette::Active, QPalette::Text, kDarkFieldText);
  palette.setColor(QPalette::Inactive, QPalette::Text, kDarkFieldText);
  palette.setColor(QPalette::Active, QPalette::ButtonText, kDarkFieldText);
  palette.setColor(QPalette::Inactive, QPalette::ButtonText, kDarkFieldText);
  widget->setPalette(palette);
}

// Places the controls and records the keyboard order within each box.
class Builder {
 public:
  explicit Builder(const LayoutScale& scale) : scale_(scale) {}

  template <class Widget>
  Widget* place(Widget* widget, const char* name, int x, int y, int w, int h, int tab) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(scale_.x(x), scale_.y(y), scale_.x(w), scale_.y(h));
    tabIndex_[widget] = tab;
    return widget;
  }

  // Chains the keyboard focus depth-first: a box's children in their order, each box's
  // children in place of the box itself.
  void chainTabOrder(QWidget* root) const {
    std::vector<QWidget*> chain;
    collect(root, chain);
    for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
  }

 private:
  void collect(QWidget* box, std::vector<QWidget*>& chain) const {
    std::vector<QWidget*> children;
    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (tabIndex_.count(child) != 0) children.push_back(child);
    }
    std::stable_sort(children.begin(), children.end(),
                     [this](QWidget* a, QWidget* b) { return tabIndex_.at(a) < tabIndex_.at(b); });
    for (QWidget* child : children) {
      if (qobject_cast<QGroupBox*>(child) != nullptr) {
        collect(child, chain);
      } else if ((child->focusPolicy() & Qt::TabFocus) != 0) {
        chain.push_back(child);
      }
    }
  }

  LayoutScale scale_;
  std::map<QWidget*, int> tabIndex_;
};

// What a screen reader says for each control. Without these, the model field has no name, the
// two limit fields are both "输出通道" (their box) and the eight check boxes all "翻转". The
// labels beside the two fields are their buddies too, so that they are announced as the
// fields' labels; the names drop the labels' colons. Buttons and radio buttons are told apart
// by their own texts.
void nameForAssistiveTools(const MainFormUi& ui) {
  ui.label1->setBuddy(ui.cobDevPath);
  // The list's edit field is what takes the focus (and what a reader announces).
  for (QWidget* list : std::initializer_list<QWidget*>{ui.cobDevPath, ui.cobDevPath->lineEdit()}) {
    list->setAccessibleName(QStringLiteral("设备路径"));
  }
  ui.label3->setBuddy(ui.txbModel);
  ui.labelStatus->setCaption(ui.label14);
  ui.labelBaud->setCaption(ui.label16);
  ui.txbModel->setAccessibleName(QStringLiteral("型号"));
  for (int channel = 1; channel <= kChannelCount; ++channel) {
    ui.invertCheckBox(channel)->setAccessibleName(QStringLiteral("输入通道%1 翻转").arg(channel));
  }
  ui.tb_ch1Max->setAccessibleName(QStringLiteral("通道1 上限"));
  ui.tb_ch2Max->setAccessibleName(QStringLiteral("通道2 上限"));
  for (QLineEdit* limit : {ui.tb_ch1Max, ui.tb_ch2Max}) {
    limit->setAccessibleDescription(QStringLiteral("输出通道的上限，0 到 127 的整数"));
  }
}

}  // namespace

AutoSizeLabel* MainFormUi::inputChannelLabel(int channel) const {
  const std::array all{l_ch1in, l_ch2in, l_ch3in, l_ch4in, l_ch5in, l_ch6in, l_ch7in, l_ch8in};
  return all.at(static_cast<size_t>(channel - 1));
}

AutoSizeLabel* MainFormUi::outputChannelLabel(int channel) const {
  const std::array all{l_ch1out, l_ch2out, l_ch3out, l_ch4out,
                       l_ch5out, l_ch6out, l_ch7out, l_ch8out};
  return all.at(static_cast<size_t>(channel - 1));
}

QCheckBox* MainFormUi::invertCheckBox(int channel) const {
  const std::array all{cb_invert_chin1, cb_invert_chin2, cb_invert_chin3, cb_invert_chin4,
                       cb_invert_chin5, cb_invert_chin6, cb_invert_chin7, cb_invert_chin8};
  return all.at(static_cast<size_t>(channel - 1));
}

void MainFormUi::setupUi(QWidget* form, const LayoutScale& scale) {
  Builder b(scale);

  QPalette windowPalette = form->palette();
  windowPalette.setColor(QPalette::Window, kWindowBackground);
  form->setPalette(windowPalette);
  form->setAutoFillBackground(true);

  auto label = [](QWidget* parent, const QString& text) { return new AutoSizeLabel(text, parent); };
  auto lightGrey = [](QWidget* w) { setTextColour(w, QPalette::WindowText, kLightGrey); };

  // One per window, living as long as the window's boxes that use it.
  auto* groupBoxStyle =
      new PlainGroupBoxStyle(QStyleFactory::create(QApplication::style()->name()));
  groupBoxStyle->setParent(form);

  groupBox1 = b.place(new QGroupBox(form), "groupBox1", 17, 12, 792, 495, 12);
  groupBox1->setStyle(groupBoxStyle);

  label1 = b.place(label(groupBox1, QStringLiteral("设备路径：")), "label1", 29, 27, 65, 12, 13);
  lightGrey(label1);

  cobDevPath = b.place(new DevicePathBox(groupBox1), "cobDevPath", 112, 24, 174, 20, 10);
  cobDevPath->setFrame(false);
  setDarkField(cobDevPath);
  setDarkField(cobDevPath->lineEdit());
  cobDevPath->setEditText(QStringLiteral("请选择设备"));

  label14 = b.place(label(groupBox1, QStringLiteral("状态：")), "label14", 29, 54, 41, 12, 31);
  lightGrey(label14);
  labelStatus = b.place(new StatusField(QStringLiteral("未连接"), groupBox1), "labelStatus", 110,
                        54, 41, 12, 32);
  lightGrey(labelStatus);
  label16 = b.place(label(groupBox1, QStringLiteral("波特率：")), "label16", 110, 73, 53, 12, 42);
  lightGrey(label16);
  labelBaud = b.place(label(groupBox1, QStringLiteral("未连接")), "labelBaud", 160, 73, 41, 12, 43);
  lightGrey(labelBaud);
  label3 = b.place(label(groupBox1, QStringLiteral("型号：")), "label3", 29, 101, 41, 12, 17);
  lightGrey(label3);

  txbModel = b.place(new QLineEdit(groupBox1), "txbModel", 112, 98, 174, 21, 18);
  setDarkField(txbModel);
  txbModel->setStyleSheet(QString::fromLatin1(kModelBoxStyle));

  // The message line: one line, growing to the right from its corner and cut at the frame.
  labelErrMsg = b.place(new MessageLine(groupBox1), "labelErrMsg", 29, 155, 0, 12, 16);
  setTextColour(labelErrMsg, QPalette::WindowText, kMessageText);
  labelErrMsg->setWordWrap(false);
  labelErrMsg->setMaximumWidth(std::max(
      0, groupBox1->width() - labelErrMsg->x() -
             groupBox1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, groupBox1)));

  auto button = [&](const char* name, const QString& text, int x, int y, int tab) {
    auto* pushButton = b.place(new QPushButton(text, groupBox1), name, x, y, 75, 23, tab);
    pushButton->setFlat(true);
    // Enter presses a focused button as Space does, as on Windows (Qt's buttons take Enter
    // only in dialogs otherwise).
    pushButton->setAutoDefault(true);
    setTextColour(pushButton, QPalette::ButtonText, kButtonText);
    pushButton->setStyleSheet(QString::fromLatin1(kFlatButtonStyle));
    return pushButton;
  };
  btnReset = button("btnReset", QStringLiteral("重置"), 702, 24, 34);
  btnUpdateIM = button("btnUpdateIM", QStringLiteral("保存"), 702, 73, 25);

  const QFont telemetry = telemetryFont(scale.fit());
  const QColor highlight = QApplication::palette().color(QPalette::HighlightedText);
  auto telemetryLabel = [&](const char* name, const QString& text, int x, int y, int w, int tab) {
    AutoSizeLabel* l = b.place(label(groupBox1, text), name, x, y, w, 16, tab);
    l->setFont(telemetry);
    setTextColour(l, QPalette::WindowText, highlight);
    return l;
  };
  l_gear = telemetryLabel("l_gear", QStringLiteral("档位"), 338, 69, 39, 59);
  l_batvol = telemetryLabel("l_batvol", QStringLiteral("电池电压"), 440, 69, 71, 60);
  l_elec = telemetryLabel("l_elec", QStringLiteral("剩余电量"), 581, 69, 71, 61);
  l_tempe = telemetryLabel("l_tempe", QStringLiteral("TEMPE"), 338, 170, 47, 62);
  l_tempc = telemetryLabel("l_tempc", QStringLiteral("TEMPC"), 444, 170, 47, 63);
  l_tempb = telemetryLabel("l_tempb", QStringLiteral("TEMPB"), 581, 170, 47, 64);

  auto box = [&](const char* name, const QString& title, int x, int y, int w, int h, int tab) {
    QGroupBox* g = b.place(new QGroupBox(title, groupBox1), name, x, y, w, h, tab);
    lightGrey(g);
    g->setStyle(groupBoxStyle);
    return g;
  };
  auto radio = [&](QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                   int tab) {
    return b.place(new QRadioButton(text, parent), name, x, y, w, 16, tab);
  };

  groupInput = box("groupInput", QStringLiteral("输入模式"), 20, 170, 130, 90, 54);
  rb_in0 = radio(groupInput, "rb_in0", QStringLiteral("手柄模式"), 14, 17, 71, 49);
  rb_in2 = radio(groupInput, "rb_in2", QStringLiteral("档杆换挡"), 14, 35, 71, 51);

  groupOutput = box("groupOutput", QStringLiteral("输出模式"), 155, 170, 142, 90, 55);
  rb_out0 = radio(groupOutput, "rb_out0", QStringLiteral("舵机转向"), 14, 18, 71, 51);
  rb_out1 = radio(groupOutput, "rb_out1", QStringLiteral("坦克模式"), 14, 39, 71, 52);
  rb_out2 = radio(groupOutput, "rb_out2", QStringLiteral("坦克模式(无旋转)"), 14, 59, 119, 53);

  label24 = b.place(label(groupBox1, QStringLiteral("注意：")), "label24", 17, 262, 41, 12, 58);
  lightGrey(label24);

  groupBox4 = box("groupBox4", QStringLiteral("输入通道"), 20, 284, 758, 84, 56);
  groupBox5 = box("groupBox5", QStringLiteral("输出通道"), 20, 380, 758, 95, 57);

  constexpr std::array kLabelX{20, 100, 180, 260, 340, 421, 501, 581};
  constexpr std::array kCheckBoxX{22, 102, 182, 262, 343, 423, 503, 584};
  const std::array inputLabels{&l_ch1in, &l_ch2in, &l_ch3in, &l_ch4in,
                               &l_ch5in, &l_ch6in, &l_ch7in, &l_ch8in};
  const std::array outputLabels{&l_ch1out, &l_ch2out, &l_ch3out, &l_ch4out,
                                &l_ch5out, &l_ch6out, &l_ch7out, &l_ch8out};
  const std::array checkBoxes{&cb_invert_chin1, &cb_invert_chin2, &cb_invert_chin3,
                              &cb_invert_chin4, &cb_invert_chin5, &cb_invert_chin6,
                              &cb_invert_chin7, &cb_invert_chin8};
  static_assert(kLabelX.size() == kChannelCount && kCheckBoxX.size() == kChannelCount);
  for (size_t k = 0; k < kLabelX.size(); ++k) {
    const int i = static_cast<int>(k);
    const QString channel = QStringLiteral("通道%1").arg(i + 1);
    const QByteArray inName = QStringLiteral("l_ch%1in").arg(i + 1).toLatin1();
    const QByteArray outName = QStringLiteral("l_ch%1out").arg(i + 1).toLatin1();
    const QByteArray boxName = QStringLiteral("cb_invert_chin%1").arg(i + 1).toLatin1();
    *inputLabels[k] =
        b.place(label(groupBox4, channel), inName.constData(), kLabelX[k], 25, 35, 12, 44 + i);
    *checkBoxes[k] = b.place(new QCheckBox(QStringLiteral("翻转"), groupBox4), boxName.constData(),
                             kCheckBoxX[k], 51, 48, 16, i);
    *outputLabels[k] =
        b.place(label(groupBox5, channel), outName.constData(), kLabelX[k], 25, 35, 12, i);
    (*inputLabels[k])->setNamePrefix(QStringLiteral("输入"));
    (*outputLabels[k])->setNamePrefix(QStringLiteral("输出"));
  }

  // The limit fields keep the toolkit's own field colours.
  tb_ch1Max = b.place(new QLineEdit(groupBox5), "tb_ch1Max", 22, 50, 46, 21, 8);
  tb_ch2Max = b.place(new QLineEdit(groupBox5), "tb_ch2Max", 102, 50, 46, 21, 9);

  // Labels, check boxes and radio buttons size themselves to their text. The sizes above are
  // what the layout's own font gave; where this font's text is wider, the control widens from
  // its left edge rather than cutting its text.
  for (QWidget* control : form->findChildren<QWidget*>()) {
    const bool sizesToText = qobject_cast<QLabel*>(control) != nullptr ||
                             qobject_cast<QCheckBox*>(control) != nullptr ||
                             qobject_cast<QRadioButton*>(control) != nullptr;
    if (sizesToText && control->sizeHint().width() > control->width()) {
      control->resize(control->sizeHint().width(), control->height());
    }
  }

  nameForAssistiveTools(*this);
  b.chainTabOrder(form);
}
