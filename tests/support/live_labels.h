// What the window's live labels may show after each poll tick against tk4d9p-sim, as the soak
// and the noisy-line benchmark check them. A good tick shows one poll step of the module's
// live values in every label. A failed one ("NOT SUPPORT") shows, for the calls before its
// failing call, the values of one step and leaves the rest as they were. Steps only grow, and
// one tick moves the module at most one step (it sends one status request; a copy of it sent
// again is answered without a new step).
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <string>

#include "app/main_form.h"
#include "tools/sim/module.h"
#include "tools/sim/options.h"

namespace support {

namespace live {

// The live labels in the order the tick writes them, in groups of one device call each.
inline constexpr int kLabelCount = 23;  // status, 8 inputs, 8 outputs, 6 single values
struct Group {
  int first;
  int count;
};
inline constexpr std::array<Group, 9> kGroups = {
    {{0, 1}, {1, 8}, {9, 8}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1}, {22, 1}}};
using Texts = std::array<QString, kLabelCount>;

inline Texts readLabels(const MainForm& form) {
  Texts t;
  t[0] = form.labelStatus->text();
  for (int ch = 1; ch <= 8; ++ch) {
    t[static_cast<size_t>(ch)] = form.inputChannelLabel(ch)->text();
    t[static_cast<size_t>(8 + ch)] = form.outputChannelLabel(ch)->text();
  }
  t[17] = form.l_gear->text();
  t[18] = form.l_batvol->text();
  t[19] = form.l_elec->text();
  t[20] = form.l_tempe->text();
  t[21] = form.l_tempc->text();
  t[22] = form.l_tempb->text();
  return t;
}

// The status field's text for a status word, derived here on its own from the field's rules.
inline QString statusFor(int32_t status, int32_t errorCode) {
  QString s;
  if (status & 1) s += QStringLiteral("IT ");
  if (status & 2) s += QStringLiteral("ERROR(%1) ").arg(errorCode);
  if (status & 4) s += QStringLiteral("AP ");
  if (status & 8) s += QStringLiteral("CP ");
  if (status & 64) s += QStringLiteral("KC ");
  if (status & 32) s += QStringLiteral("OC ");
  return s;
}

// What every label shows after a good tick at `step`.
inline Texts truthAt(uint32_t step, const sim::Options& o) {
  const sim::LiveValues v = sim::liveValuesAt(step, o);
  Texts t;
  t[0] = statusFor(v.status, v.errorCode);
  for (int ch = 1; ch <= 8; ++ch) {
    t[static_cast<size_t>(ch)] = QStringLiteral("通道%1:%2").arg(ch).arg(v.inputs[ch - 1]);
    t[static_cast<size_t>(8 + ch)] = QStringLiteral("通道%1:%2").arg(ch).arg(v.outputs[ch - 1]);
  }
  t[17] = QStringLiteral("档位：%1").arg(v.gear);
  t[18] = QStringLiteral("电池电压：%1").arg(v.battery);
  t[19] = QStringLiteral("剩余电量：%1").arg(v.charge);
  t[20] = QStringLiteral("TEMPE：%1").arg(v.tempE);
  t[21] = QStringLiteral("TEMPC：%1").arg(v.tempC);
  t[22] = QStringLiteral("TEMPB：%1").arg(v.tempB);
  return t;
}

inline bool groupEquals(const Texts& a, const Texts& b, const Group& g) {
  for (int i = g.first; i < g.first + g.count; ++i) {
    if (a[static_cast<size_t>(i)] != b[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// Whether `now` is what one tick at `step` may leave after `before`. A good tick writes every
// label from its step. A failed one ("NOT SUPPORT") writes the groups of the calls before the
// failing call from its step and leaves that group and every later one as they were.
inline bool legalAt(const Texts& before, const Texts& now, const Texts& truth, bool failed) {
  if (!failed) {
    for (const Group& g : kGroups) {
      if (!groupEquals(now, truth, g)) return false;
    }
    return true;
  }
  bool cut = false;
  for (size_t k = 1; k < kGroups.size(); ++k) {
    const Group& g = kGroups[k];
    const bool asBefore = groupEquals(now, before, g);
    if (cut) {
      if (!asBefore) return false;
    } else if (!groupEquals(now, truth, g)) {
      if (!asBefore) return false;
      cut = true;
    }
  }
  return true;
}

}  // namespace live

// Checks tick after tick that the labels show what the module can have sent.
class LiveLabelCheck {
 public:
  struct Verdict {
    bool failed = false;  // the tick showed "NOT SUPPORT"
    bool wrong = false;   // a label shows what no step of the module explains
  };

  explicit LiveLabelCheck(sim::Options module) : module_(std::move(module)) {}

  // The labels before the first tick.
  void start(const MainForm& form) { before_ = live::readLabels(form); }

  // After one more tick: whether it failed and whether what it left is explained.
  Verdict afterTick(const MainForm& form) {
    ++statusRequestsBound_;  // a tick sends at most one status request: the step is below this
    const live::Texts now = live::readLabels(form);
    Verdict verdict;
    verdict.failed = now[0] == QStringLiteral("NOT SUPPORT");
    bool unchanged = true;
    for (size_t k = 1; k < live::kGroups.size(); ++k)
      unchanged = unchanged && live::groupEquals(now, before_, live::kGroups[k]);
    if (verdict.failed && unchanged) {
      before_ = now;
      return verdict;
    }
    low_ = stepFloor_;
    high_ = static_cast<uint32_t>(statusRequestsBound_ - 1);
    for (uint32_t step = low_; step <= high_; ++step) {
      if (live::legalAt(before_, now, live::truthAt(step, module_), verdict.failed)) {
        if (!verdict.failed) stepFloor_ = step + 1;
        before_ = now;
        return verdict;
      }
    }
    verdict.wrong = true;
    wrongShown_ = now;
    wrongBefore_ = before_;
    before_ = now;
    return verdict;
  }

  // For the last wrong verdict: the steps searched, what the labels showed, and the steps
  // whose value each changed group shows, if any nearby. Lines ending in a newline.
  std::string describeWrong() const {
    QStringList shown;
    for (const QString& t : wrongShown_) shown << t;
    std::string text = "(steps " + std::to_string(low_) + ".." + std::to_string(high_) +
                       "): " + shown.join(QStringLiteral(" | ")).toStdString() + "\n";
    constexpr uint32_t kLookAround = 64;
    for (size_t k = 0; k < live::kGroups.size(); ++k) {
      if (live::groupEquals(wrongShown_, wrongBefore_, live::kGroups[k])) continue;
      QStringList steps;
      for (uint32_t step = high_ > kLookAround ? high_ - kLookAround : 0;
           step <= high_ + kLookAround; ++step) {
        if (live::groupEquals(wrongShown_, live::truthAt(step, module_), live::kGroups[k])) {
          steps << QString::number(step);
        }
      }
      text += "  label group " + std::to_string(k) + " shows step " +
              (steps.isEmpty() ? std::string("none") : steps.join(u',').toStdString()) + "\n";
    }
    return text;
  }

 private:
  const sim::Options module_;
  live::Texts before_;
  live::Texts wrongShown_;
  live::Texts wrongBefore_;
  uint32_t stepFloor_ = 0;
  int64_t statusRequestsBound_ = 0;
  uint32_t low_ = 0;
  uint32_t high_ = 0;
};

}  // namespace support
