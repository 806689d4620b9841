// A label that sizes itself to the text the program gives it.
#pragma once

#include <QHash>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>

// A label that sizes itself to its text whenever the program sets it through setTextFitted,
// so a longer text is never cut by the size the label had at start. QLabel::setText is not
// virtual, so the resizing setter has a name of its own, and QLabel's is hidden here: a call
// through an AutoSizeLabel* cannot skip the resize by accident (one through a QLabel* still
// can, so fields keep this type).
class AutoSizeLabel : public QLabel {
 public:
  using QLabel::QLabel;

  // Shows `text` and resizes the label to it from its top-left corner; a maximum width set
  // by the layout cuts it.
  void setTextFitted(const QString& text);

  // The label that names this value ("波特率：" beside the rate): it labels the value for
  // assistive tools, which then read the value as "波特率： 115200". The value's own name stays
  // its text, so a screen reader's review of every label in a row reads the caption once.
  void setCaption(QLabel* caption);
  // What assistive tools read before the value where no caption names it ("输入" before
  // "通道1:18": the input and output rows have the same texts).
  void setNamePrefix(const QString& prefix);

 protected:
  bool event(QEvent* event) override;

 private:
  using QLabel::setText;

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
  // The accessible name for `text`, as the prefix makes it (empty: Qt's own, the text).
  QString accessibleNameFor(const QString& text) const;

  QString namePrefix_;
  Look sizeHintsLook_;
};
