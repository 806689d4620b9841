// The controls of the main window and the code that places them.
#pragma once

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWheelEvent;
class QWidget;

// A label that sizes itself to its text whenever the program sets it, so a longer text is
// never cut by the size the label had at start. Fields are typed with this class, so every
// setText through them takes this path.
class AutoSizeLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void setText(const QString& text);

 protected:
  bool event(QEvent* event) override;

 private:
  // What a label's size for a text depends on besides the text and the font and style (whose
  // changes arrive as events).
  struct Look {
    int margin = 0;
    int indent = 0;
    Qt::Alignment alignment;
    Qt::TextFormat format = Qt::PlainText;
    QMargins contents;
    QSize minimum;
    bool operator==(const Look&) const = default;
  };
  Look look() const;

  // Size hints of the texts shown before: a live value shows at most a few hundred different
  // texts, and laying one out again (shaping its Chinese prefix) is most of what a tick's
  // label updates cost. Emptied when anything the sizes depend on changes.
  QHash<QString, QSize> sizeHints_;
  Look sizeHintsLook_;
};

// The editable device path list. Refilling it keeps the text of its edit field, leaves no
// entry selected and is never a selection; only a pick by the user raises entryPicked.
class DevicePathBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DevicePathBox(QWidget* parent = nullptr);

  // Replaces all entries by `paths`, keeping the edit text (and its cursor) as it was.
  void replaceEntries(const QStringList& paths);
  // Removes all entries, keeping the edit text.
  void clearEntries();
  // Appends one entry, keeping the edit text and selecting nothing.
  void appendEntry(const QString& path);

 signals:
  // The user picked entry `index`; its text is already in the edit field.
  void entryPicked(int index);

 public:
  // Opens the list at least as wide as its longest path, so no path is shown cut short.
  void showPopup() override;

 protected:
  // Only a list that has the keyboard focus takes the mouse wheel.
  void wheelEvent(QWheelEvent* event) override;
};

// Every control of the window, named as the rest of the program refers to them.
struct MainFormUi {
  QGroupBox* groupBox1 = nullptr;
  AutoSizeLabel* label1 = nullptr;
  DevicePathBox* cobDevPath = nullptr;
  AutoSizeLabel* label14 = nullptr;
  AutoSizeLabel* labelStatus = nullptr;
  AutoSizeLabel* label16 = nullptr;
  AutoSizeLabel* labelBaud = nullptr;
  AutoSizeLabel* label3 = nullptr;
  QLineEdit* txbModel = nullptr;
  AutoSizeLabel* labelErrMsg = nullptr;
  QPushButton* btnReset = nullptr;
  QPushButton* btnUpdateIM = nullptr;
  AutoSizeLabel* l_gear = nullptr;
  AutoSizeLabel* l_batvol = nullptr;
  AutoSizeLabel* l_elec = nullptr;
  AutoSizeLabel* l_tempe = nullptr;
  AutoSizeLabel* l_tempc = nullptr;
  AutoSizeLabel* l_tempb = nullptr;
  QGroupBox* groupInput = nullptr;
  QRadioButton* rb_in0 = nullptr;
  QRadioButton* rb_in2 = nullptr;
  QGroupBox* groupOutput = nullptr;
  QRadioButton* rb_out0 = nullptr;
  QRadioButton* rb_out1 = nullptr;
  QRadioButton* rb_out2 = nullptr;
  AutoSizeLabel* label24 = nullptr;
  QGroupBox* groupBox4 = nullptr;
  AutoSizeLabel* l_ch1in = nullptr;
  AutoSizeLabel* l_ch2in = nullptr;
  AutoSizeLabel* l_ch3in = nullptr;
  AutoSizeLabel* l_ch4in = nullptr;
  AutoSizeLabel* l_ch5in = nullptr;
  AutoSizeLabel* l_ch6in = nullptr;
  AutoSizeLabel* l_ch7in = nullptr;
  AutoSizeLabel* l_ch8in = nullptr;
  QCheckBox* cb_invert_chin1 = nullptr;
  QCheckBox* cb_invert_chin2 = nullptr;
  QCheckBox* cb_invert_chin3 = nullptr;
  QCheckBox* cb_invert_chin4 = nullptr;
  QCheckBox* cb_invert_chin5 = nullptr;
  QCheckBox* cb_invert_chin6 = nullptr;
  QCheckBox* cb_invert_chin7 = nullptr;
  QCheckBox* cb_invert_chin8 = nullptr;
  QGroupBox* groupBox5 = nullptr;
  AutoSizeLabel* l_ch1out = nullptr;
  AutoSizeLabel* l_ch2out = nullptr;
  AutoSizeLabel* l_ch3out = nullptr;
  AutoSizeLabel* l_ch4out = nullptr;
  AutoSizeLabel* l_ch5out = nullptr;
  AutoSizeLabel* l_ch6out = nullptr;
  AutoSizeLabel* l_ch7out = nullptr;
  AutoSizeLabel* l_ch8out = nullptr;
  QLineEdit* tb_ch1Max = nullptr;
  QLineEdit* tb_ch2Max = nullptr;

  // Channel controls by channel number 1..8 (index 0..7), for loops.
  AutoSizeLabel* inputChannelLabel(int channel) const;
  AutoSizeLabel* outputChannelLabel(int channel) const;
  QCheckBox* invertCheckBox(int channel) const;

  // Creates every control inside `form`, placed, sized, coloured and in tab order.
  // Positions are scaled from a 6 x 12 character cell to the cell of form's font.
  void setupUi(QWidget* form);
};
