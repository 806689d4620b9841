// TEMPORARY: a minimal window (controls, timers, message line, string bridging) so the
// connection tests link before app/ and operations/discovery.cpp are written. Remove once
// those land.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <cstring>
#include <string>

#include "app/main_form.h"

// QLabel::setText is not virtual: a call through a QLabel pointer changes the text but not the
// size. adjustSize comes second because it measures the new text.
void AutoSizeLabel::setText(const QString& text) {
  QLabel::setText(text);
  adjustSize();
}

namespace {
// QComboBox also raises `activated` when editing finishes (Enter, focus out) on a text that
// equals an entry; that is no pick, so the box's signals are held back meanwhile.
class NoPickOnEditingFinished : public QObject {
 public:
  explicit NoPickOnEditingFinished(QComboBox* box) : QObject(box), box_(box) {}
  // Takes the finishing event out of normal delivery, hands it to the line edit while the box is
  // silent, and returns true so that it is not delivered twice. Other events pass untouched.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool finishing = event->type() == QEvent::FocusOut ||
                           (event->type() == QEvent::KeyPress &&
                            (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                             static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter));
    // Handling the event can raise another finishing event; inside_ lets that one through while
    // the outer blocker still holds.
    if (!finishing || inside_) return false;
    const QSignalBlocker blocker(box_);
    inside_ = true;
    // A direct call to event() skips the event filters; sending the event again would come back
    // here.
    watched->event(event);
    inside_ = false;
    return true;
  }

 private:
  QComboBox* box_;
  bool inside_ = false;
};
}  // namespace

DevicePathBox::DevicePathBox(QWidget* parent) : QComboBox(parent) {
  // Comes first: lineEdit() is null until the box is editable, and the filter below is installed
  // on it.
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  lineEdit()->installEventFilter(new NoPickOnEditingFinished(this));
  connect(this, &QComboBox::activated, this, &DevicePathBox::entryPicked);
}

// Swaps the list and keeps the text in the edit field. clear() empties that field and adding to an
// empty box selects its first entry, so the text is saved first and put back last, after index -1
// has left no entry selected.
void DevicePathBox::replaceEntries(const QStringList& paths) {
  const QString text = currentText();
  clear();
  addItems(paths);
  setCurrentIndex(-1);
  setEditText(text);
}

void DevicePathBox::clearEntries() { replaceEntries({}); }

// Saves and restores the text as replaceEntries does, since adding the first entry would select
// it. An earlier selection is dropped too, and duplicates are not filtered out.
void DevicePathBox::appendEntry(const QString& path) {
  const QString text = currentText();
  addItem(path);
  setCurrentIndex(-1);
  setEditText(text);
}

// channel must be 1 to 8 and is not checked. The array is built from the members at each call, so
// setupUi must have run.
AutoSizeLabel* MainFormUi::inputChannelLabel(int channel) const {
  AutoSizeLabel* const all[] = {l_ch1in, l_ch2in, l_ch3in, l_ch4in,
                                l_ch5in, l_ch6in, l_ch7in, l_ch8in};
  return all[channel - 1];
}

AutoSizeLabel* MainFormUi::outputChannelLabel(int channel) const {
  AutoSizeLabel* const all[] = {l_ch1out, l_ch2out, l_ch3out, l_ch4out,
                                l_ch5out, l_ch6out, l_ch7out, l_ch8out};
  return all[channel - 1];
}

QCheckBox* MainFormUi::invertCheckBox(int channel) const {
  QCheckBox* const all[] = {cb_invert_chin1, cb_invert_chin2, cb_invert_chin3, cb_invert_chin4,
                            cb_invert_chin5, cb_invert_chin6, cb_invert_chin7, cb_invert_chin8};
  return all[channel - 1];
}

void MainFormUi::setupUi(QWidget* form) {
  groupBox1 = new QGroupBox(form);
  auto label = [&](QWidget* parent, const char* text) {
    return new AutoSizeLabel(QString::fromUtf8(text), parent);
  };
  label1 = label(groupBox1, "设备路径：");
  cobDevPath = new DevicePathBox(groupBox1);
  cobDevPath->setEditText(QStringLiteral("请选择设备"));
  label14 = label(groupBox1, "状态：");
  labelStatus = label(groupBox1, "未连接");
  label16 = label(groupBox1, "波特率：");
  labelBaud = label(groupBox1, "未连接");
  label3 = label(groupBox1, "型号：");
  txbModel = new QLineEdit(groupBox1);
  labelErrMsg = label(groupBox1, "");
  btnReset = new QPushButton(QStringLiteral("重置"), groupBox1);
  btnUpdateIM = new QPushButton(QStringLiteral("保存"), groupBox1);
  l_gear = label(groupBox1, "档位");
  l_batvol = label(groupBox1, "电池电压");
  l_elec = label(groupBox1, "剩余电量");
  l_tempe = label(groupBox1, "TEMPE");
  l_tempc = label(groupBox1, "TEMPC");
  l_tempb = label(groupBox1, "TEMPB");
  // Radio buttons exclude each other within one parent, so input and output modes need a group box
  // each.
  groupInput = new QGroupBox(QStringLiteral("输入模式"), groupBox1);
  rb_in0 = new QRadioButton(QStringLiteral("手柄模式"), groupInput);
  rb_in2 = new QRadioButton(QStringLiteral("档杆换挡"), groupInput);
  groupOutput = new QGroupBox(QStringLiteral("输出模式"), groupBox1);
  rb_out0 = new QRadioButton(QStringLiteral("舵机转向"), groupOutput);
  rb_out1 = new QRadioButton(QStringLiteral("坦克模式"), groupOutput);
  rb_out2 = new QRadioButton(QStringLiteral("坦克模式(无旋转)"), groupOutput);
  label24 = label(groupBox1, "注意：");
  groupBox4 = new QGroupBox(QStringLiteral("输入通道"), groupBox1);
  groupBox5 = new QGroupBox(QStringLiteral("输出通道"), groupBox1);
  // Addresses of the members, so the loop below stores the new widgets in the members and not in
  // copies.
  AutoSizeLabel** ins[] = {&l_ch1in, &l_ch2in, &l_ch3in, &l_ch4in,
                           &l_ch5in, &l_ch6in, &l_ch7in, &l_ch8in};
  AutoSizeLabel** outs[] = {&l_ch1out, &l_ch2out, &l_ch3out, &l_ch4out,
                            &l_ch5out, &l_ch6out, &l_ch7out, &l_ch8out};
  QCheckBox** boxes[] = {&cb_invert_chin1, &cb_invert_chin2, &cb_invert_chin3, &cb_invert_chin4,
                         &cb_invert_chin5, &cb_invert_chin6, &cb_invert_chin7, &cb_invert_chin8};
  for (int i = 0; i < 8; ++i) {
    const std::string name = "通道" + std::to_string(i + 1);
    *ins[i] = label(groupBox4, name.c_str());
    *outs[i] = label(groupBox5, name.c_str());
    *boxes[i] = new QCheckBox(QStringLiteral("翻转"), groupBox4);
  }
  tb_ch1Max = new QLineEdit(groupBox5);
  tb_ch2Max = new QLineEdit(groupBox5);
}

// setupUi runs first because the connections below need its widgets. The timers belong to
// components, which belongs to the form, so they are destroyed with it; nothing here starts them.
MainForm::MainForm(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  components = new QObject(this);
  timerDeviceScan = new QTimer(components);
  timerDeviceScan->setInterval(kDeviceScanInterval);
  timerValueUpdate = new QTimer(components);
  timerValueUpdate->setInterval(kValueUpdateInterval);
  timerOneSecond = new QTimer(components);
  timerOneSecond->setInterval(kOneSecondInterval);
  connect(cobDevPath, &DevicePathBox::entryPicked, this,
          [this] { cobDevPath_SelectedIndexChanged(); });
  connect(tb_ch1Max, &QLineEdit::textChanged, this, [this] { tb_ch1Max_TextChanged(); });
  connect(tb_ch2Max, &QLineEdit::textChanged, this, [this] { tb_ch2Max_TextChanged(); });
  m_selectedDevice = nullptr;
}

MainForm::~MainForm() = default;

void MainForm::showEvent(QShowEvent* event) { QWidget::showEvent(event); }

// Restarts the keep count with each call, even for an empty or unchanged text.
void MainForm::setErrorMessage(const QString& text) {
  labelErrMsg->setText(text);
  m_errMsgKeep = kMessageKeepTicks;
}

// The caller owns the result; Recycle deletes it.
VZString* MainForm::StringToVZString(const QString& text) {
  const std::wstring wide = text.toStdWString();
  return new VZString(wide.c_str());
}

// str must not be null and stays the caller's. The zero-filled buffer is read as UTF-8 up to the
// first zero byte, so text behind an embedded zero is lost.
QString MainForm::VZStringToString(VZString* str) {
  std::string bytes(static_cast<size_t>(str->GetSize()) + 4096, '\0');
  VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, str->GetStructPointer(), bytes.data(),
                       static_cast<int64_t>(bytes.size()));
  return QString::fromUtf8(bytes.c_str());
}

// Takes the address of the caller's pointer to set it to null; as deleting null does nothing, a
// second call on the same variable has no effect.
void MainForm::Recycle(VZString** p) {
  delete *p;
  *p = nullptr;
}

void MainForm::MainForm_Load() {}
void MainForm::timerOneSecond_Tick() {}
void MainForm::timerDeviceScan_Tick() {}
