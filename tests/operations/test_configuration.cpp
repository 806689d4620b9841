// The save and reset buttons, the limit fields and the number parser behind them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/commands.h"
#include "operations/whole_number.h"
#include "tests/fakes/fake_device.h"
#include "tests/operations/scripted_form.h"
#include "tests/support/row_name.h"

namespace {

using namespace DeviceFunction;

// A UTF-16 literal as it stands (QString::fromUtf16 would drop a leading U+FEFF).
QString fromU16(const char16_t* text) { return QStringView(text).toString(); }

// ---- An independent statement of the parsing rule, for the property tests ------------------

enum class Parsed { Value, NotANumber, OutOfRange };
// `value` counts only when `kind` is `Value`. Its default lets the other outcomes be returned as
// `{Parsed::NotANumber}` with no number given.
struct Expected {
  Parsed kind;
  int64_t value = 0;
};

// White space, one optional ASCII sign, ASCII digits, white space; the value in 32 bits.
Expected byTheRule(const QString& text) {
  // Matched against UTF-8 bytes: a character outside ASCII becomes bytes that are in none of the
  // classes, so foreign digits, signs and spaces fail the match. Static, so the pattern is
  // compiled once and not again for thousands of random texts.
  static const std::regex form("^[ \t\n\v\f\r]*([+-]?)([0-9]+)[ \t\n\v\f\r]*$");
  const std::string utf8 = text.toStdString();
  std::smatch m;
  if (!std::regex_match(utf8, m, form)) return {Parsed::NotANumber};
  std::string digits = m[2].str();
  // Drops leading zeros but keeps the last digit. "007" has its first non-zero at index 2 and
  // becomes "7"; in "000" the search gives npos, so the minimum picks size - 1 = 2 and "0" is
  // left. Without the minimum the string would end up empty and `stoll` would throw.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  // More than ten significant digits cannot fit in 32 bits. Returning here also keeps `stoll`
  // within 64 bits, since what goes on is at most 9999999999.
  if (digits.size() > 10) return {Parsed::OutOfRange};
  // The sign is applied in 64 bits, so "-2147483648" passes through +2147483648, which 32 bits
  // could not hold, and arrives at exactly INT32_MIN.
  const int64_t value = (m[1].str() == "-" ? -1 : 1) * std::stoll(digits);
  if (value < INT32_MIN || value > INT32_MAX) return {Parsed::OutOfRange};
  return {Parsed::Value, value};
}

// The message of the parse failure for `text`, as the save shows it.
QString parseFailureMessage(const QString& text) {
  // Catching the common base takes in both failure kinds, `std::invalid_argument` and
  // `std::out_of_range`, so callers can ask for either message.
  try {
    parseWholeNumber(text);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  // Reached when the text parsed after all. `ADD_FAILURE` marks the test failed but does not stop
  // it, so the caller goes on with an empty message.
  ADD_FAILURE() << "\"" << text.toStdString() << "\" parsed";
  return {};
}

// Strings made of pieces a user, a paste or a broken device might produce.
class HostileText {
 public:
  // A fixed seed repeats the same texts from run to run. `std::uniform_int_distribution` is not
  // specified down to its output, so another standard library may give other texts; tests should
  // rely on rough counts and not on particular strings.
  explicit HostileText(uint32_t seed) : random_(seed) {}

  // Half of the texts are shaped like a number (ASCII white space, sign, digits), a third of
  // those with one hostile piece put in somewhere; the rest are runs of random pieces.
  QString next() {
    // Each `pick` advances the one generator, so adding, removing or moving a draw here or in
    // `piece` changes the texts that follow for a given seed.
    QString text;
    if (pick(0, 1) == 0) {
      const int pieces = pick(1, 6);
      for (int i = 0; i < pieces; ++i) text += piece();
      return text;
    }
    static const char16_t kAsciiSpaces[] = u" \t\n\v\f\r";
    // `pick` in the initialiser runs once and sets the number of spaces, 0 to 2. The index stops
    // at 5 because the array's seventh element is the terminating NUL.
    for (int i = pick(0, 2); i > 0; --i) text += QChar(kAsciiSpaces[pick(0, 5)]);
    // Of the four outcomes 0 is a minus, 1 a plus, and 2 and 3 mean no sign, so about half of
    // these texts are unsigned.
    if (const int sign = pick(0, 3); sign < 2) text += sign == 0 ? u'-' : u'+';
    // One text in four may have up to 12 digits, enough to leave the 32-bit range; the others have
    // at most 3, which keeps many values near the limit of 127 that the field test checks.
    text += digitRun(pick(0, 3) == 0 ? 12 : 3);
    for (int i = pick(0, 2); i > 0; --i) text += QChar(kAsciiSpaces[pick(0, 5)]);
    // The position may equal the size, which appends. The piece can itself be a digit or an ASCII
    // space, so a text changed here may still be a valid number; `byTheRule` decides, not the way
    // the text was built.
    if (pick(0, 2) == 0) text.insert(pick(0, static_cast<int>(text.size())), piece());
    return text;
  }

 private:
  // Both ends are included, so an array index needs size - 1 as `hi`. `lo` must not exceed `hi`.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  // Gives at least one digit and may start with zeros, so a long run is not necessarily a large
  // value.
  QString digitRun(int maxLength) {
    QString run;
    const int length = pick(1, maxLength);
    for (int i = 0; i < length; ++i) run += QChar(u'0' + pick(0, 9));
    return run;
  }

  // The ten equally likely cases set the weights: three give ASCII digits, two a space, and one
  // each a listed sign, an ASCII sign, a foreign digit, some other character and random bytes.
  QString piece() {
    static const char16_t* const kSigns[] = {u"+",      u"-",      u"\u2212", u"\uFF0D",
                                             u"\uFE63", u"\uFF0B", u"\u2010", u"\u2013"};
    // The first six are the ASCII white space that the rule accepts around a number. The others
    // look or act like space but make the text not a number.
    static const char16_t* const kSpaces[] = {u" ",      u"\t",     u"\n",     u"\v",     u"\f",
                                              u"\r",     u"\u00A0", u"\u2003", u"\u3000", u"\u200B",
                                              u"\u1680", u"\u0085", u"\u2028", u"\uFEFF"};
    // Strings and not single `char16_t` values, because U+1D7D9 lies outside the basic plane and
    // takes two UTF-16 units.
    static const char16_t* const kForeignDigits[] = {u"\u0661", u"\u0662", u"\u06F5", u"\uFF15",
                                                     u"\u0966", u"\u00B2", u"\u2167", u"\U0001D7D9",
                                                     u"\u0E51", u"\u1040"};
    static const char16_t* const kOther[] = {u"a", u"e", u"x",      u"0x",         u".", u",",
                                             u"_", u"'", u"\uFFFD", u"\U0001F600", u"٫"};
    switch (pick(0, 9)) {
      case 0:
      case 1:
        return digitRun(3);
      case 2:
        // Up to 40 digits goes past 64-bit integers as well, so a parser that accumulates first
        // and checks the range afterwards would be caught.
        return digitRun(40);
      case 3:
        return fromU16(kSigns[pick(0, std::size(kSigns) - 1)]);
      case 4:
        return pick(0, 1) ? QStringLiteral("-") : QStringLiteral("+");
      case 5:
      case 6:
        return fromU16(kSpaces[pick(0, std::size(kSpaces) - 1)]);
      case 7:
        return fromU16(kForeignDigits[pick(0, std::size(kForeignDigits) - 1)]);
      case 8: {
        // No - 1 here: the index one past the end stands for a NUL character. NUL cannot be an
        // entry of the table, since `fromU16` reads up to the terminator and would return an empty
        // string.
        const int k = pick(0, std::size(kOther));
        return k == std::size(kOther) ? QString(1, QChar(u'\0')) : fromU16(kOther[k]);
      }
      default: {
        // Random bytes are mostly not valid UTF-8. Decoding turns the broken sequences into U+FFFD
        // and lets control characters through, as a garbled device reply might.
        QByteArray bytes;
        const int length = pick(1, 8);
        for (int i = 0; i < length; ++i) bytes += static_cast<char>(pick(0, 255));
        return QString::fromUtf8(bytes);
      }
    }
  }

  std::mt19937 random_;
};

// ---- The parser ---------------------------------------------------------------------------

TEST(ParseWholeNumber, FollowsTheRule) {
  struct Row {
    const char16_t* text;
    Parsed kind;
    int64_t value;
  };
  // Form is judged before range: "99999999999x" is not a number although its digits alone would be
  // out of range. The length of the text does not decide either, as the long zero-padded 127 is a
  // value. `value` is ignored in rows of the other two kinds.
  const Row rows[] = {
      {u"0", Parsed::Value, 0},
      {u"42", Parsed::Value, 42},
      {u" 42 ", Parsed::Value, 42},
      {u"\t\n\v\f\r 7 \r\n", Parsed::Value, 7},
      {u"+7", Parsed::Value, 7},
      {u"-5", Parsed::Value, -5},
      {u"-0", Parsed::Value, 0},
      {u"007", Parsed::Value, 7},
      {u"2147483647", Parsed::Value, INT32_MAX},
      {u"-2147483648", Parsed::Value, INT32_MIN},
      {u"000000000000000000000000000000127", Parsed::Value, 127},
      {u"2147483648", Parsed::OutOfRange, 0},
      {u"-2147483649", Parsed::OutOfRange, 0},
      {u"99999999999", Parsed::OutOfRange, 0},
      {u"99999999999999999999999999999999999999999", Parsed::OutOfRange, 0},
      {u"", Parsed::NotANumber, 0},
      {u"   ", Parsed::NotANumber, 0},
      {u"-", Parsed::NotANumber, 0},
      {u"+", Parsed::NotANumber, 0},
      {u"abc", Parsed::NotANumber, 0},
      {u"12a", Parsed::NotANumber, 0},
      {u"1 2", Parsed::NotANumber, 0},
      {u"- 5", Parsed::NotANumber, 0},
      {u"+-5", Parsed::NotANumber, 0},
      {u"--5", Parsed::NotANumber, 0},
      {u"5-", Parsed::NotANumber, 0},
      {u"1e2", Parsed::NotANumber, 0},
      {u"0x10", Parsed::NotANumber, 0},
      {u"1,000", Parsed::NotANumber, 0},
      {u"1.0", Parsed::NotANumber, 0},
      {u"99999999999x", Parsed::NotANumber, 0},
      {u"\u0661\u0662", Parsed::NotANumber, 0},  // Arabic-Indic digits
      {u"\uFF15", Parsed::NotANumber, 0},        // full-width digit five
      {u"\uFF0D5", Parsed::NotANumber, 0},       // full-width hyphen-minus
      {u"\u22125", Parsed::NotANumber, 0},       // minus sign
      {u"\u00A05", Parsed::NotANumber, 0},       // no-break space
      {u"5\u3000", Parsed::NotANumber, 0},       // ideographic space
      {u"\uFEFF5", Parsed::NotANumber, 0},       // byte order mark
  };
  for (const Row& row : rows) {
    const QString text = fromU16(row.text);
    SCOPED_TRACE(text.toStdString());
    switch (row.kind) {
      case Parsed::Value:
        EXPECT_EQ(parseWholeNumber(text), row.value);
        break;
      case Parsed::NotANumber:
        // `invalid_argument` and `out_of_range` both derive from `logic_error` but not from each
        // other, so a parser that threw the wrong one of the two would fail this check and the one
        // below.
        EXPECT_THROW(parseWholeNumber(text), std::invalid_argument);
        break;
      case Parsed::OutOfRange:
        EXPECT_THROW(parseWholeNumber(text), std::out_of_range);
        break;
    }
  }
  // A text with an embedded NUL is judged as a whole, not up to the NUL.
  EXPECT_THROW(parseWholeNumber(QStringView(u"5\0", 2)), std::invalid_argument);
}

TEST(ParseWholeNumber, MessagesQuoteTheTextOnOneLine) {
  EXPECT_EQ(parseFailureMessage(QStringLiteral("abc")), QStringLiteral("“abc”不是整数"));
  // Empty text has its own wording, without the quotation marks that would otherwise enclose
  // nothing.
  EXPECT_EQ(parseFailureMessage(QString()), QStringLiteral("内容为空，不是整数"));
  EXPECT_TRUE(parseFailureMessage(QStringLiteral("99999999999")).startsWith("“99999999999”超出"));

  // Long pasted text is cut, control characters do not break the line, and a cut never
  // splits a character.
  const QString longText = QStringLiteral("1\n2\u20283\r") + QString(30, u'x');
  const QString message = parseFailureMessage(longText);
  EXPECT_LT(message.size(), 80);
  EXPECT_TRUE(message.startsWith(QStringLiteral("“1 2 3 x")));
  EXPECT_TRUE(message.contains(u'…'));
  // The emoji occupies units 24 and 25, so a cut after 24 units would keep half of a surrogate
  // pair. The expected message drops the character as a whole and ends after the 23 letters.
  const QString split = parseFailureMessage(QString(23, u'y') + QStringLiteral("\U0001F600z"));
  // The message travels as UTF-8, which cannot carry half a pair; a split character would come
  // back as the replacement character.
  EXPECT_FALSE(split.contains(QChar(QChar::ReplacementCharacter)));
  EXPECT_EQ(split, u'“' + QString(23, u'y') + QStringLiteral("…”不是整数"));
}

TEST(ParseWholeNumber, AgreesWithTheRuleOnHostileText) {
  HostileText source(20240611);
  int values = 0, notNumbers = 0, outOfRange = 0;
  for (int i = 0; i < 4000; ++i) {
    const QString text = source.next();
    SCOPED_TRACE(text.toStdString());
    // The expected outcome is worked out before the parser runs and shares no code with it, so a
    // mistake in one is not copied into the other.
    const Expected expected = byTheRule(text);
    switch (expected.kind) {
      case Parsed::Value:
        ++values;
        EXPECT_EQ(parseWholeNumber(text), expected.value);
        break;
      case Parsed::NotANumber:
        ++notNumbers;
        EXPECT_THROW(parseWholeNumber(text), std::invalid_argument);
        break;
      case Parsed::OutOfRange:
        ++outOfRange;
        EXPECT_THROW(parseWholeNumber(text), std::out_of_range);
        break;
    }
  }
  // The source reaches every outcome often enough for the comparison to mean something.
  EXPECT_GT(values, 200);
  EXPECT_GT(notNumbers, 200);
  EXPECT_GT(outOfRange, 50);
}

// ---- Save ---------------------------------------------------------------------------------

class SaveTest : public ScriptedFormTest {
 protected:
  // Channels count from 1. Boxes that are not listed keep their state, so the mask a test expects
  // also depends on them being unchecked beforehand.
  void checkInvertBoxes(std::initializer_list<int> channels) {
    for (int channel : channels) form->invertCheckBox(channel)->setChecked(true);
  }
};

// What a save sends for the model id in the box (typed over what the module said) and the
// mode buttons checked, with boxes 1 and 3 checked and the limits 100 and " 42 ".
enum Radio { In0, In2, Out0, Out1, Out2 };
struct SaveCase {
  const char* name;
  const char* model;
  // The values of `Radio` serve as indexes into the `radios` array of the test, so the enum and
  // that array must keep the same order.
  std::vector<Radio> checked;
  ScriptedFormTest::Calls expected;
};
// googletest finds this overload by the argument's type and prints the case name in place of a
// dump of the struct's bytes.
[[maybe_unused]] void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveSends : public SaveTest, public ::testing::WithParamInterface<SaveCase> {};

// Box n is bit n - 1: boxes 1 and 3 set bits 0 and 2, which is 1 + 4 = 5.
constexpr int32_t kBoxes1And3 = 0b0000'0101;

TEST_P(SaveSends, WhatTheModelSupports) {
  const SaveCase& row = GetParam();
  attachModule("HX-TK4D9P");
  // The attached module is the full model in every row, yet the expected calls differ with this
  // text: the save goes by what the box says, not by what is connected.
  form->txbModel->setText(QString::fromUtf8(row.model));
  QRadioButton* const radios[] = {form->rb_in0, form->rb_in2, form->rb_out0, form->rb_out1,
                                  form->rb_out2};
  for (Radio r : row.checked) radios[r]->setChecked(true);
  checkInvertBoxes({1, 3});
  form->tb_ch1Max->setText(QStringLiteral("100"));
  form->tb_ch2Max->setText(QStringLiteral(" 42 "));  // stays as typed, saved as 42
  // Makes sure the field's own limit check left the spaces in place. Otherwise the expected 42
  // would no longer show that the save itself copes with them.
  ASSERT_EQ(form->tb_ch2Max->text(), QStringLiteral(" 42 "));

  form->btnUpdateIM_Click();
  // Compares codes, arguments and order at once, so an extra, missing or swapped call fails the
  // test.
  EXPECT_EQ(lib().funExecCalls, row.expected);
  EXPECT_EQ(form->labelErrMsg->text(), QStringLiteral("Success."));
  EXPECT_EQ(form->m_errMsgKeep, MainForm::kMessageKeepTicks);
}

// The input buttons do not send the number in their name: `rb_in0` sends 0 and `rb_in2` sends 1,
// while the output buttons send 0, 1 and 2. A group with nothing checked sends no mode call. The
// inversion mask goes out for every model id, even an empty one, and `SaveSettings` comes last.
INSTANTIATE_TEST_SUITE_P(
    Models, SaveSends,
    ::testing::Values(SaveCase{"FullModelInput0Output1",
                               "HX-TK4D9P",
                               {In0, Out1},
                               {{SetInputMode, 0},
                                {SetOutputMode, 1},
                                {SetInputInvertMask, kBoxes1And3},
                                {SetCh1Max, 100},
                                {SetCh2Max, 42},
                                {SaveSettings, 0}}},
                      SaveCase{"FullModelInput2Output2",
                               "HX-TK4D9P",
                               {In2, Out2},
                               {{SetInputMode, 1},
                                {SetOutputMode, 2},
                                {SetInputInvertMask, kBoxes1And3},
                                {SetCh1Max, 100},
                                {SetCh2Max, 42},
                                {SaveSettings, 0}}},
                      SaveCase{"FullModelNoInputMode",
                               "HX-TK4D9P",
                               {Out0},
                               {{SetOutputMode, 0},
                                {SetInputInvertMask, kBoxes1And3},
                                {SetCh1Max, 100},
                                {SetCh2Max, 42},
                                {SaveSettings, 0}}},
                      SaveCase{"FullModelNoModes",
                               "HX-TK4D9P",
                               {},
                               {{SetInputInvertMask, kBoxes1And3},
                                {SetCh1Max, 100},
                                {SetCh2Max, 42},
                                {SaveSettings, 0}}},
                      SaveCase{"Tn7d9pSendsOnlyTheInversion",
                               "HX-TN7D9P",
                               {In2, Out1},
                               {{SetInputInvertMask, kBoxes1And3}, {SaveSettings, 0}}},
                      SaveCase{"OtherModelSendsOnlyTheInversion",
                               "HX-XYZ",
                               {In0, Out0},
                               {{SetInputInvertMask, kBoxes1And3}, {SaveSettings, 0}}},
                      SaveCase{"EmptyModelId",
                               "",
                               {In0, Out0},
                               {{SetInputInvertMask, kBoxes1And3}, {SaveSettings, 0}}},
                      // The model id is compared exactly: case and surrounding spaces count.
                      SaveCase{"LowerCaseModelId",
                               "hx-tk4d9p",
                               {In0, Out0},
                               {{SetInputInvertMask, kBoxes1And3}, {SaveSettings, 0}}},
                      SaveCase{"ModelIdWithATrailingSpace",
                               "HX-TK4D9P ",
                               {In0, Out0},
                               {{SetInputInvertMask, kBoxes1And3}, {SaveSettings, 0}}}),
    RowName());

struct MaskCase {
  const char* name;
  std::vector<int> boxes;
  int32_t mask;
};
[[maybe_unused]] void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class SaveMask : public SaveTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(SaveMask, HasBitKForBoxKPlusOne) {
  const MaskCase& row = GetParam();
  attachModule("HX-TN7D9P");
  // Repeats the loop of `checkInvertBoxes`, because that takes an `initializer_list`, which cannot
  // be made from the vector in the row.
  for (int box : row.boxes) form->invertCheckBox(box)->setChecked(true);
  form->btnUpdateIM_Click();
  EXPECT_EQ(lib().funExecCalls, (Calls{{SetInputInvertMask, row.mask}, {SaveSettings, 0}}));
}

// For example, boxes 2 and 7 are bits 1 and 6: 2 + 64 = 66 = 0x42. With no box checked the mask is
// still sent, as 0, which is how a save clears earlier inversions.
INSTANTIATE_TEST_SUITE_P(Boxes, SaveMask,
                         ::testing::Values(MaskCase{"None", {}, 0},
                                           MaskCase{"All", {1, 2, 3, 4, 5, 6, 7, 8}, 255},
                                           MaskCase{"OnlyBox8", {8}, 128},
                                           MaskCase{"OnlyBox1", {1}, 1},
                                           MaskCase{"OddBoxes", {1, 3, 5, 7}, 0x55},
                                           MaskCase{"Boxes2And7", {2, 7}, 0x42}),
                         RowName());

struct EmptyLimitCase {
  const char* name;
  const char* ch1;
  const char* ch2;
  ScriptedFormTest::Calls expected;
};
[[maybe_unused]] void PrintTo(const EmptyLimitCase& c, std::ostream* os) { *os << c.name; }

class SaveWithAnEmptyLimit : public SaveTest,
                             public ::testing::WithParamInterface<EmptyLimitCase> {};

// A limit is parsed only when its turn comes, so an empty field does not hold back the calls
// before it. They are not undone, but `SaveSettings` is missing from the expected calls.
TEST_P(SaveWithAnEmptyLimit, StopsAfterWhatWasSent) {
  const EmptyLimitCase& row = GetParam();
  attachModule();
  form->rb_in0->setChecked(true);
  form->rb_out2->setChecked(true);
  form->cb_invert_chin8->setChecked(true);
  form->tb_ch1Max->setText(QString::fromUtf8(row.ch1));
  form->tb_ch2Max->setText(QString::fromUtf8(row.ch2));
  form->btnUpdateIM_Click();
  EXPECT_EQ(lib().funExecCalls, row.expected);
  // Takes the expected text from the parser itself, so this test checks that the save passes the
  // message on unchanged; the wording is pinned in the parser's own test.
  EXPECT_EQ(form->labelErrMsg->text(), parseFailureMessage(QString()));
  EXPECT_EQ(extraLiveObjects(), 0);
}

// The mask is 128 because box 8 is bit 7. With both fields empty the calls are the same as with
// channel 1 empty: the first failure ends the save before channel 2 is looked at. When only
// channel 2 is empty, the 9 for channel 1 has already gone out.
INSTANTIATE_TEST_SUITE_P(
    Fields, SaveWithAnEmptyLimit,
    ::testing::Values(
        EmptyLimitCase{"Channel1Empty",
                       "",
                       "9",
                       {{SetInputMode, 0}, {SetOutputMode, 2}, {SetInputInvertMask, 128}}},
        EmptyLimitCase{
            "Channel2Empty",
            "9",
            "",
            {{SetInputMode, 0}, {SetOutputMode, 2}, {SetInputInvertMask, 128}, {SetCh1Max, 9}}},
        EmptyLimitCase{"BothEmpty",
                       "",
                       "",
                       {{SetInputMode, 0}, {SetOutputMode, 2}, {SetInputInvertMask, 128}}}),
    RowName());

TEST_F(SaveTest, WithoutDeviceObjectAsksForADevice) {
  form->btnUpdateIM_Click();
  EXPECT_EQ(form->labelErrMsg->text(), QStringLiteral("请选择要连接的设备."));
  // An empty log means the missing device is noticed before the library is called at all.
  EXPECT_TRUE(lib().log.empty());
}

TEST_F(SaveTest, OnClosedDeviceShowsTheFirstFailure) {
  attachClosedDevice();
  form->txbModel->setText(QStringLiteral("HX-TK4D9P"));
  form->rb_in2->setChecked(true);
  form->tb_ch1Max->setText(QStringLiteral("5"));
  form->tb_ch2Max->setText(QStringLiteral("6"));
  form->btnUpdateIM_Click();
  EXPECT_EQ(form->labelErrMsg->text(),
            QString::fromStdString(FakeLibrary::notOpenMessage("FunExec(1,1)")));
  // The failing call is recorded as well, so one entry means the save tried the input mode and
  // then gave up, with the mask and both limits unsent.
  EXPECT_EQ(lib().funExecCalls, (Calls{{SetInputMode, 1}}));
  EXPECT_EQ(lib().count("RecycleException"), 1u);
  EXPECT_EQ(extraLiveObjects(), 0);
}

TEST_F(SaveTest, FailingCallEndsTheSave) {
  attachModule();
  lib().failFunction(SetCh1Max);
  form->tb_ch1Max->setText(QStringLiteral("5"));
  form->tb_ch2Max->setText(QStringLiteral("6"));
  form->btnUpdateIM_Click();
  EXPECT_EQ(form->labelErrMsg->text(),
            QString::fromStdString(FakeLibrary::failureMessage("FunExec(19,5)", kPath, kBaud)));
  // No mode button is checked, so the mask, 0 for no boxes, is the first call. The failing limit
  // is recorded; channel 2 and `SaveSettings` must not follow it.
  EXPECT_EQ(lib().funExecCalls, (Calls{{SetInputInvertMask, 0}, {SetCh1Max, 5}}));
  EXPECT_EQ(extraLiveObjects(), 0);
}

TEST_F(SaveTest, FailureWhileReleasingReplacesTheMessage) {
  // A model without modes or limits sends the mask and then `SaveSettings`, so the scripted
  // failure strikes at the last call of the save.
  attachModule("other");
  lib().failFunction(SaveSettings);
  lib().fail("RecycleException", 1);
  EXPECT_NO_THROW(form->btnUpdateIM_Click());
  EXPECT_EQ(form->labelErrMsg->text(), QString::fromUtf8(FakeLibrary::kRecycleFailureMessage));
  // Two exceptions arise, one from `SaveSettings` and one from the failed release. Equal counts
  // mean the second one was released too.
  EXPECT_EQ(lib().exceptionsCreated, lib().exceptionRecycleCalls);
  EXPECT_EQ(extraLiveObjects(), 0);
}

// ---- Reset --------------------------------------------------------------------------------

class ResetTest : public ScriptedFormTest {};

TEST_F(ResetTest, WithoutDeviceObjectAsksForAConnection) {
  form->btnReset_Click();
  EXPECT_EQ(form->labelErrMsg->text(), QStringLiteral("请连接设备"));
  EXPECT_TRUE(lib().log.empty());
}

TEST_F(ResetTest, AfterFailedConnectionShowsInitDeviceFailureAndDoesNotRefresh) {
  attachClosedDevice();
  form->btnReset_Click();
  EXPECT_EQ(form->labelErrMsg->text(),
            QString::fromStdString(FakeLibrary::notOpenMessage("InitDevice")));
  // The whole log is compared: after `InitDevice` fails, the one further call is the release of
  // its exception, and no `GetModel` shows that the refresh was skipped.
  EXPECT_EQ(lib().log, (std::vector<std::string>{"InitDevice", "RecycleException"}));
  EXPECT_FALSE(form->timerValueUpdate->isActive());
  EXPECT_EQ(extraLiveObjects(), 0);
}

TEST_F(ResetTest, InitDeviceThenRefreshAtOnce) {
  FakeModule& module = attachModule();
  module.replies[GetInputMode] = {1};
  module.replies[GetOutputMode] = {2};
  module.replies[GetInputInvertMask] = {0x81};
  module.replies[GetCh1Max] = {0x80};  // -128: the limit check makes it 0
  module.replies[GetCh2Max] = {0x7F};
  // Emptied so that the model id checked below can only have come from the refresh.
  form->txbModel->clear();
  form->btnReset_Click();

  const std::vector<std::string> log = lib().log;
  // Has to stop the test on failure, because `front()` on an empty vector is undefined.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "InitDevice");
  // No other call between the two: the refresh's first call follows at once.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "GetModel");
  EXPECT_EQ(lib().funExecCalls, (Calls{{GetInputMode, 0},
                                       {GetOutputMode, 0},
                                       {GetInputInvertMask, 0},
                                       {GetCh1Max, 0},
                                       {GetCh2Max, 0}}));
  EXPECT_EQ(form->txbModel->text(), QStringLiteral("HX-TK4D9P"));
  EXPECT_TRUE(form->rb_in2->isChecked());
  EXPECT_TRUE(form->rb_out2->isChecked());
  // The mask 0x81 has bits 0 and 7 set, which are boxes 1 and 8; box 2 stands for the clear bits
  // between them.
  EXPECT_TRUE(form->cb_invert_chin1->isChecked());
  EXPECT_TRUE(form->cb_invert_chin8->isChecked());
  EXPECT_FALSE(form->cb_invert_chin2->isChecked());
  EXPECT_EQ(form->tb_ch1Max->text(), QStringLiteral("0"));
  EXPECT_EQ(form->tb_ch2Max->text(), QStringLiteral("127"));
  EXPECT_EQ(form->labelErrMsg->text(), QStringLiteral("Success."));
  EXPECT_TRUE(form->timerValueUpdate->isActive());
  EXPECT_EQ(extraLiveObjects(), 0);
}

struct ResetFailure {
  const char* name;
  // A function and not a ready failure, because the table is built before the fixture exists. The
  // test runs it after `attachModule`, so the failure cannot hit the set-up.
  std::function<void()> script;
  std::string message;
  // Counts the failing call too, since the fake records a call even when it fails.
  size_t funExecCalls;
};
[[maybe_unused]] void PrintTo(const ResetFailure& c, std::ostream* os) { *os << c.name; }

class ResetFails : public ResetTest, public ::testing::WithParamInterface<ResetFailure> {};

TEST_P(ResetFails, TheFailureOfEitherStepIsShownAndReleased) {
  const ResetFailure& row = GetParam();
  attachModule();
  row.script();
  EXPECT_NO_THROW(form->btnReset_Click());
  EXPECT_EQ(form->labelErrMsg->text(), QString::fromStdString(row.message));
  EXPECT_EQ(lib().funExecCalls.size(), row.funExecCalls);
  EXPECT_EQ(lib().count("RecycleException"), 1u);
  EXPECT_FALSE(form->timerValueUpdate->isActive());
  EXPECT_EQ(extraLiveObjects(), 0);
}

// The table below lies outside the fixture, where `lib()` is not available, so its lambdas reach
// the shared fake through this function.
FakeLibrary& fakeLibrary() { return FakeLibrary::instance(); }
std::string resetFailure(const std::string& call) {
  return FakeLibrary::failureMessage(call, ScriptedFormTest::kPath, ScriptedFormTest::kBaud);
}

// The refresh reads the model, the input mode, the output mode and then the mask. A failure at the
// mask therefore leaves 3 function calls, while one at `InitDevice` or `GetModel` leaves none.
INSTANTIATE_TEST_SUITE_P(
    Steps, ResetFails,
    ::testing::Values(ResetFailure{"InitDeviceFails", [] { fakeLibrary().fail("InitDevice"); },
                                   resetFailure("InitDevice"), 0},
                      ResetFailure{"GetModelFails", [] { fakeLibrary().fail("GetModel", 1); },
                                   resetFailure("GetModel"), 0},
                      ResetFailure{"TheInversionMaskFails",
                                   [] { fakeLibrary().failFunction(GetInputInvertMask); },
                                   resetFailure("FunExec(6,0)"), 3}),
    RowName());

// ---- Limit fields -------------------------------------------------------------------------

class LimitFieldTest : public ScriptedFormTest {
 protected:
  std::vector<QLineEdit*> limitFields() const { return {form->tb_ch1Max, form->tb_ch2Max}; }
};

TEST_F(LimitFieldTest, SetTextIsCorrected) {
  struct Row {
    const char16_t* text;
    const char16_t* result;
  };
  // A text within 0 to 127 stays exactly as typed, with its sign, zeros and spaces. A number
  // outside is replaced by the nearer limit, and whatever does not parse empties the field. So
  // 2147483647 becomes 127, but 2147483648 no longer fits 32 bits and gives an empty field.
  const Row rows[] = {
      {u"200", u"127"},
      {u"128", u"127"},
      {u"127", u"127"},
      {u"2147483647", u"127"},
      {u"-5", u"0"},
      {u"-128", u"0"},
      {u"-2147483648", u"0"},
      {u"0", u"0"},
      {u"-0", u"-0"},
      {u"+7", u"+7"},
      {u"007", u"007"},
      {u" 42 ", u" 42 "},
      {u"\t5\r", u"\t5\r"},
      {u" 300 ", u"127"},
      {u"-", u""},
      {u"+", u""},
      {u"abc", u""},
      {u"12a", u""},
      {u"   ", u""},
      {u"2147483648", u""},
      {u"-2147483649", u""},
      {u"99999999999", u""},
      {u"\u0661\u0662", u""},  // Arabic-Indic digits
      {u"\uFF15", u""},        // full-width digit
      {u"\uFF0D5", u""},       // full-width hyphen-minus
      {u"\u22125", u""},       // minus sign
      {u"\u00A05", u""},       // no-break space
      {u"5\u2003", u""},       // em space
  };
  for (QLineEdit* field : limitFields()) {
    for (const Row& row : rows) {
      const QString text = fromU16(row.text);
      SCOPED_TRACE(field->objectName().toStdString() + " \"" + text.toStdString() + "\"");
      // Setting an equal text raises no change and would skip the check. The row "128" leaves
      // "127" behind, for example, so without this step the next row, "127", would test nothing.
      field->setText(QStringLiteral("1"));
      field->setText(text);
      EXPECT_EQ(field->text(), fromU16(row.result));
    }
  }
}

// A correction sets the text once more and so runs the check again; an unchanged text raises
// no change and runs nothing, so the nesting stops.
TEST_F(LimitFieldTest, CorrectionRaisesOneMoreChangeAndEqualTextNone) {
  QLineEdit* field = form->tb_ch1Max;
  QStringList seen;
  QObject::connect(field, &QLineEdit::textChanged, [&](const QString& t) { seen << t; });

  field->setText(QStringLiteral("200"));
  // One change is the text as set, the other its correction. The nested change can reach this
  // listener before the outer one, so the next line checks that both came and leaves their order
  // open.
  EXPECT_EQ(seen.size(), 2);
  EXPECT_TRUE(seen.contains(QStringLiteral("200")) && seen.contains(QStringLiteral("127")));

  seen.clear();
  field->setText(QStringLiteral("127"));
  EXPECT_TRUE(seen.isEmpty());

  seen.clear();
  field->setText(QStringLiteral("x"));
  EXPECT_EQ(seen.size(), 2);
  EXPECT_EQ(field->text(), QString());
  seen.clear();
  field->setText(QString());
  EXPECT_TRUE(seen.isEmpty());
}

TEST_F(LimitFieldTest, AnyTextEndsEmptyOrAWholeNumberUpTo127) {
  HostileText source(7);
  QLineEdit plain;  // not checked: shows what a field holds for a given setText
  int kept = 0, raised = 0, lowered = 0, emptied = 0;
  for (int i = 0; i < 3000; ++i) {
    QLineEdit* field = (i % 2) ? form->tb_ch1Max : form->tb_ch2Max;
    const QString text = source.next();
    plain.setText(text);
    SCOPED_TRACE(text.toStdString());
    field->setText(text);

    const QString result = field->text();
    // Judges the text as a line edit holds it, not the raw one, in case the widget alters
    // characters when it stores them.
    const Expected parsed = byTheRule(plain.text());
    if (parsed.kind != Parsed::Value) {
      ++emptied;
      EXPECT_EQ(result, QString());
    } else if (parsed.value > 127) {
      ++raised;
      EXPECT_EQ(result, QStringLiteral("127"));
    } else if (parsed.value < 0) {
      // "-0" does not come here: its value is 0, so it counts as kept and stays as typed.
      ++lowered;
      EXPECT_EQ(result, QStringLiteral("0"));
    } else {
      ++kept;
      EXPECT_EQ(result, plain.text());
    }
    // Whatever the path: empty, or a text that parses by the rule to 0..127.
    const Expected after = byTheRule(result);
    EXPECT_TRUE(result.isEmpty() ||
                (after.kind == Parsed::Value && after.value >= 0 && after.value <= 127));
  }
  EXPECT_GT(kept, 100);
  EXPECT_GT(raised, 100);
  EXPECT_GT(lowered, 20);
  EXPECT_GT(emptied, 500);
}

// Typing runs the check after every key, so a partial text is judged as it stands: a leading
// minus or space empties the field before the rest arrives.
TEST_F(LimitFieldTest, TypingIsCheckedKeyByKey) {
  struct Row {
    const char* keys;
    const char* result;
  };
  // "12a3" goes 1, 12, then empty at the letter, then 3. "1000" passes 1, 10 and 100 unchanged and
  // is corrected to 127 at the last key. In " 42 " the leading space is lost at once, but the
  // trailing one follows a valid number and stays.
  const Row rows[] = {
      {"200", "127"}, {"55", "55"},    {"-5", "5"}, {"12a", ""},
      {"12a3", "3"},  {" 42 ", "42 "}, {"+7", "7"}, {"1000", "127"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    form->tb_ch2Max->clear();
    QTest::keyClicks(form->tb_ch2Max, QString::fromUtf8(row.keys));
    EXPECT_EQ(form->tb_ch2Max->text(), QString::fromUtf8(row.result));
  }
}

}  // namespace
