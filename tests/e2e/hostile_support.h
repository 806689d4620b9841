// What the hostile-module tests share: the bounds of a handler, the checks of what the window
// shows, and a connection of the window's device object without the probe.
#pragma once

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>
#include <chrono>
#include <string>

#include "app/main_form.h"
#include "device/library_guards.h"
#include "lib/protocol/protocol.h"
#include "operations/baud_rates.h"

namespace hostile {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kReplyTimeout = 500ms;  // the window's device time-out
// Generous wall-clock bounds: a probe makes an attempt per rate, each ending at its first
// failing call; a tick makes at most ten calls, each ending by the time-out.
inline constexpr std::chrono::milliseconds kProbeBound =
    static_cast<int>(kProbeRateCount) * kReplyTimeout;
inline constexpr std::chrono::milliseconds kTickBound = 10 * kReplyTimeout + 500ms;
inline constexpr uint32_t kSimRate = 115200;
inline constexpr qsizetype kMaxModelUnits = static_cast<qsizetype>(proto::kMaxPayload);

// The model box holds what a module may legally make the window show.
inline void expectWellFormedModelText(const QString& text) {
  EXPECT_LE(text.size(), kMaxModelUnits) << text.size();
  EXPECT_TRUE(text.isValidUtf16());
  for (const char32_t c : text.toUcs4()) {
    const QChar::Category category = QChar::category(c);
    EXPECT_TRUE(category != QChar::Other_Control && category != QChar::Other_Format &&
                category != QChar::Separator_Line && category != QChar::Separator_Paragraph)
        << "control, format or separator character U+" << std::hex << static_cast<unsigned>(c)
        << " in the model box";
  }
}

// Every live label shows its initial text or its prefix and a byte value; the status field
// shows "NOT SUPPORT" or the tokens of a status word.
inline void expectWellFormedLiveLabels(const MainForm& form, const QStringList& initial) {
  static const QRegularExpression status(
      QStringLiteral("^(NOT SUPPORT|(IT )?(ERROR\\(-?[0-9]+\\) )?(AP )?(CP )?(KC )?(OC )?)$"));
  const QString statusText = form.labelStatus->text();
  EXPECT_TRUE(statusText == initial.front() || status.match(statusText).hasMatch())
      << statusText.toStdString();

  static const QRegularExpression value(QStringLiteral("^(.+[:：])(-?[0-9]{1,3})$"));
  const std::vector<AutoSizeLabel*> labels{
      form.l_ch1in,  form.l_ch2in,  form.l_ch3in,  form.l_ch4in,  form.l_ch5in,  form.l_ch6in,
      form.l_ch7in,  form.l_ch8in,  form.l_ch1out, form.l_ch2out, form.l_ch3out, form.l_ch4out,
      form.l_ch5out, form.l_ch6out, form.l_ch7out, form.l_ch8out, form.l_gear,   form.l_batvol,
      form.l_elec,   form.l_tempe,  form.l_tempc,  form.l_tempb};
  for (size_t i = 0; i < labels.size(); ++i) {
    const QString text = labels[i]->text();
    if (text == initial[static_cast<qsizetype>(i + 1)]) continue;
    const auto match = value.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const int v = match.captured(2).toInt();
    EXPECT_TRUE(v >= -128 && v <= 127) << text.toStdString();
  }
}

inline QStringList liveTexts(const MainForm& form) {
  return {
      form.labelStatus->text(), form.l_ch1in->text(),  form.l_ch2in->text(),  form.l_ch3in->text(),
      form.l_ch4in->text(),     form.l_ch5in->text(),  form.l_ch6in->text(),  form.l_ch7in->text(),
      form.l_ch8in->text(),     form.l_ch1out->text(), form.l_ch2out->text(), form.l_ch3out->text(),
      form.l_ch4out->text(),    form.l_ch5out->text(), form.l_ch6out->text(), form.l_ch7out->text(),
      form.l_ch8out->text(),    form.l_gear->text(),   form.l_batvol->text(), form.l_elec->text(),
      form.l_tempe->text(),     form.l_tempc->text(),  form.l_tempb->text()};
}

// Connects the window's own device object at `rate` as one probe attempt would, for modes in
// which the probe cannot get through but the handshake can: the ticks then meet the module.
inline bool connectWindowDevice(MainForm& form, const std::string& path, uint32_t rate) {
  if (form.m_selectedDevice == nullptr) {
    form.m_selectedDevice = new VZSerialDevice();
    form.m_selectedDevice->SetTimeout(static_cast<int>(kReplyTimeout.count()));
  }
  FormStringRef s(form.StringToVZString(QString::fromStdString(path)));
  // A handshake that a loaded machine made miss its deadline is tried again (see
  // pickAGoodModule).
  constexpr int kTries = 10;
  for (int i = 0; i < kTries; ++i) {
    try {
      form.m_selectedDevice->Connect(s.get(), rate);
      return true;
    } catch (VZException* raised) {
      ExceptionRef failure(raised);
      if (!form.VZStringToString(failure->GetMsg()).contains(QStringLiteral("模块没有应答"))) {
        return false;
      }
    }
  }
  return false;
}

// Which part of a connection gets through to the module.
}  // namespace hostile
