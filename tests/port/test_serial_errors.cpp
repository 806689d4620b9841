// Every failure message that can reach the window's message line, in one table: the device
// library's (each failure kind, and the text conversion's) and the limit fields' parse failure.
// Each must be Simplified Chinese with only technical tokens left in Latin letters, keep the
// facts it carries, and have a first line short enough to read in the line's five seconds.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QRawFont>
#include <QRegularExpression>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/library_guards.h"
#include "device/vzlib.h"
#include "lib/port/serial_errors.h"
#include "operations/probe_failure.h"
#include "operations/whole_number.h"
#include "tests/support/library_text.h"

namespace {

using vz::PortClaimers;
using vz::SerialContext;
using vz::SerialFailure;

// The flags are set by position: the first stands for ModemManager and the second for brltty, as
// the two constants below and the texts expected for them show. Swapping the fields of
// PortClaimers would silently swap the advice.
const PortClaimers kNone{};
const PortClaimers kModemManager{true, false};
const PortClaimers kBrltty{false, true};

// Context of a failure outside a function call: the two empty fields are the function code and its
// argument, so no request is named in the text. A rate of 0 stands for none given.
SerialContext at(const char* port, uint32_t baud = 0) {
  return SerialContext{port, baud, {}, {}, nullptr};
}
// Context of a failed function call. The code selects the request's name in the text and usually
// adds a line with the number: 22 gives 读取档位 and 协议功能代码 22。 The argument shows up in the
// bad-argument text, as the 200 passed with code 19 does.
SerialContext call(const char* port, uint32_t baud, int16_t code, int32_t argument = 0) {
  return SerialContext{port, baud, code, argument, nullptr};
}
// Context of a request that has a name but no function code, such as reading the model. The name
// appears in the text, and no line with a code number follows.
SerialContext request(const char* port, uint32_t baud, const char* which) {
  return SerialContext{port, baud, {}, {}, which};
}

// Runs the callable and returns the text of what it throws, so that messages which exist only as
// exceptions can stand in the same table as those built directly. It handles both the library's
// exceptions, thrown as pointers, and standard ones; anything else passes through to the test.
std::string messageOf(const std::function<void()>& raise) {
  try {
    raise();
  } catch (VZException* raised) {
    // The library throws a pointer, so the guard takes it over before anything else happens. The
    // returned string is built before the guard goes out of scope.
    const ExceptionRef e(raised);
    return support::messageOf(e.get());
  } catch (const std::exception& e) {
    // The text is copied into the returned string here, while the exception that owns it is still
    // alive.
    return e.what();
  }
  // This marks the test as failed without stopping it. The empty string returned next then also
  // differs from any expected text, so the row concerned shows up by name.
  ADD_FAILURE() << "nothing raised";
  return {};
}

// The parsed number is dropped, since just the failure matters here. A text that parses without an
// error is reported by messageOf as nothing raised.
std::string parseFailure(const QString& text) {
  return messageOf([&] { parseWholeNumber(text); });
}

// One line of the table. The message comes from the code under test, while the expected text is
// written out in full, so any change of wording has to be made here as well.
struct Row {
  const char* name;
  std::string message;   // as produced
  const char* expected;  // first line, separator, advice
  // Stays empty for texts that do not belong to a SerialFailure: the probe summary, the conversion
  // errors and the limit fields. Such rows do not count towards the coverage of kinds and may have
  // more than one line of advice.
  std::optional<SerialFailure> kind = std::nullopt;
};

// Builds the table afresh on each call. The conversion and limit rows provoke their errors while
// the list is being built, so a missing exception is reported in whichever test asked for the
// table.
std::vector<Row> allMessages() {
  using F = SerialFailure;
  // Shortens the rows. What the detail means depends on the kind: owner, group and mode for a
  // denied permission, the holder for a port in use, the time waited for a time-out, the module's
  // number for an unexpected error.
  auto m = [](F kind, const SerialContext& c, const std::string& detail = {},
              PortClaimers claimers = {}) {
    return vz::serialFailureMessage(kind, c, detail, claimers);
  };
  // Destination of the conversion rows. It has room for one byte, and the row about missing room
  // passes the same address with a size of 0.
  char byte = 0;
  // Source of the conversion rows. It has to live until the list below is complete, because the
  // lambdas there use its structure pointer.
  VZString empty(L"");
  // A kind has several rows where its detail, claimers or context change the text. In the
  // permission rows the middle digit of the mode decides: 0660 gives the group 6, read and write,
  // so joining it helps. 0600 gives it 0 and 0620 gives it 2, write without read, so both get the
  // text that joining a group will not do.
  return {
      {"not open, function", m(F::NotOpen, call("/dev/ttyUSB0", 4800, 22)),
       "/dev/ttyUSB0：设备未打开（读取档位）\n协议功能代码 22。", F::NotOpen},
      {"not open, never connected", m(F::NotOpen, request("", 0, vz::kModelRequest)),
       "串口设备：设备未打开（读取型号）", F::NotOpen},
      {"no such port", m(F::NoSuchPort, at("/dev/ttyUSB0", 9600)), "/dev/ttyUSB0：端口不存在",
       F::NoSuchPort},
      {"no such port, brltty running", m(F::NoSuchPort, at("/dev/ttyUSB0"), {}, kBrltty),
       "/dev/ttyUSB0：端口不存在，可能被 brltty 当作盲文显示器占用了\n"
       "brltty 把某些 USB 串口芯片当作盲文显示器占用，端口随之消失。若没有盲文显示器，请卸载它："
       "sudo apt-get remove brltty，然后重新插入适配器。",
       F::NoSuchPort},
      // The advice is the whole fix: the package ships no manual to point at.
      {"permission denied, group known",
       m(F::PermissionDenied, at("/dev/ttyUSB0"), "root dialout 0660"),
       "/dev/ttyUSB0：无权打开端口，请把用户加入 dialout 组\n"
       "该端口属于 root:dialout（权限 0660），只有 dialout 组的用户能打开它：运行 sudo usermod "
       "-aG dialout $USER（或请管理员运行），再注销并重新登录；之后 groups 命令应列出 dialout。",
       F::PermissionDenied},
      {"permission denied, other group", m(F::PermissionDenied, at("/dev/ttyS0"), "uucp uucp 0660"),
       "/dev/ttyS0：无权打开端口，请把用户加入 uucp 组\n"
       "该端口属于 uucp:uucp（权限 0660），只有 uucp 组的用户能打开它：运行 sudo usermod -aG "
       "uucp $USER（或请管理员运行），再注销并重新登录；之后 groups 命令应列出 uucp。",
       F::PermissionDenied},
      {"permission denied, root's alone",
       m(F::PermissionDenied, at("/dev/ttyS0"), "root root 0600"),
       "/dev/ttyS0：无权打开端口：只有管理员能给你打开它的权限\n"
       "该端口属于 root:root（权限 0600），加入哪个组都不能打开它。请管理员为它定一个组和权限"
       "（例如一条 udev 规则：GROUP=\"dialout\", MODE=\"0660\"），或以有权限的用户运行本工具。",
       F::PermissionDenied},
      {"permission denied, a group that may only write",
       m(F::PermissionDenied, at("/dev/ttyS1"), "root tty 0620"),
       "/dev/ttyS1：无权打开端口：只有管理员能给你打开它的权限\n"
       "该端口属于 root:tty（权限 0620），加入哪个组都不能打开它。请管理员为它定一个组和权限"
       "（例如一条 udev 规则：GROUP=\"dialout\", MODE=\"0660\"），或以有权限的用户运行本工具。",
       F::PermissionDenied},
      {"permission denied, nothing known", m(F::PermissionDenied, at("/dev/ttyUSB0")),
       "/dev/ttyUSB0：无权打开端口，通常加入 dialout 组即可\n"
       "Debian 的串口通常属于 dialout 组：运行 sudo usermod -aG dialout $USER（或请管理员运行），"
       "再注销并重新登录。若 ls -l /dev/ttyUSB0 显示的组不是 dialout，就加入那个组；若它只属于 "
       "root，只有管理员能给你权限。",
       F::PermissionDenied},
      {"in use", m(F::PortInUse, at("/dev/ttyUSB0", 115200)), "/dev/ttyUSB0：端口被另一个程序占用",
       F::PortInUse},
      {"in use, holder known", m(F::PortInUse, at("/dev/ttyUSB0"), "minicom（pid 4242）"),
       "/dev/ttyUSB0：端口被 minicom（pid 4242） 占用", F::PortInUse},
      {"in use, ModemManager running", m(F::PortInUse, at("/dev/ttyACM0"), {}, kModemManager),
       "/dev/ttyACM0：端口被占用，可能是 ModemManager 正在探测它\n"
       "ModemManager 在插入 USB 串口后会探测它几秒钟，其间占用端口。稍等几秒再选，或停止它："
       "sudo systemctl stop ModemManager（不再需要时：sudo systemctl disable ModemManager）。",
       F::PortInUse},
      {"in use, brltty running", m(F::PortInUse, at("/dev/ttyUSB0"), {}, kBrltty),
       "/dev/ttyUSB0：端口被占用，可能是 brltty 把它当作了盲文显示器\n"
       "brltty 把某些 USB 串口芯片当作盲文显示器占用，端口随之消失。若没有盲文显示器，请卸载它："
       "sudo apt-get remove brltty，然后重新插入适配器。",
       F::PortInUse},
      {"not a serial port", m(F::NotASerialPort, at("/etc/hostname", 4800)),
       "/etc/hostname：不是串口", F::NotASerialPort},
      {"open failed", m(F::OpenFailed, at("/dev/ttyS4"), vz::systemErrorText(EIO)),
       "/dev/ttyS4：无法打开端口（输入/输出错误，EIO）", F::OpenFailed},
      {"open failed, device not ready",
       m(F::OpenFailed, at("/dev/ttyS1"), vz::systemErrorText(ENXIO)),
       "/dev/ttyS1：无法打开端口（设备不存在或未就绪，ENXIO）", F::OpenFailed},
      {"rate not supported", m(F::RateNotSupported, at("/dev/ttyS0", 2000000)),
       "/dev/ttyS0（2000000 波特）：端口不支持该波特率", F::RateNotSupported},
      {"rate refused with the driver's own error",
       m(F::RateNotSupported, at("/dev/ttyUSB0", 921600), vz::systemErrorText(EIO)),
       "/dev/ttyUSB0（921600 波特）：端口不支持该波特率（输入/输出错误，EIO）",
       F::RateNotSupported},
      // Plain by itself: the message line shows it after a probe in which every rate failed.
      {"no handshake", m(F::NoHandshake, at("/dev/ttyUSB0", 4800), "2 x 105 ms"),
       "/dev/ttyUSB0（4800 波特）：模块没有应答（波特率不对，或模块未接好、未通电）\n"
       "等了 2 x 105 ms，没有收到模块对握手的应答。",
       F::NoHandshake},
      {"garbled handshake", m(F::HandshakeGarbled, at("/dev/ttyUSB0", 921600)),
       "/dev/ttyUSB0（921600 波特）：握手只收到乱码（波特率不对？）", F::HandshakeGarbled},
      {"other version", m(F::VersionMismatch, at("/dev/ttyUSB0", 115200), "2"),
       "/dev/ttyUSB0（115200 波特）：协议版本不符：模块为版本 2，本工具为版本 1",
       F::VersionMismatch},
      {"our version refused", m(F::VersionMismatch, at("/dev/ttyUSB0", 115200)),
       "/dev/ttyUSB0（115200 波特）：协议版本不符：模块不支持本工具的版本 1", F::VersionMismatch},
      {"time-out, function", m(F::Timeout, call("/dev/ttyUSB0", 115200, 22), "500 ms"),
       "/dev/ttyUSB0（115200 波特）：500 ms 内无应答（读取档位）\n协议功能代码 22。", F::Timeout},
      {"time-out, model id",
       m(F::Timeout, request("/dev/ttyUSB0", 9600, vz::kModelRequest), "500 ms"),
       "/dev/ttyUSB0（9600 波特）：500 ms 内无应答（读取型号）", F::Timeout},
      {"write time-out", m(F::WriteTimeout, call("/dev/ttyUSB0", 4800, -257), "500 ms"),
       "/dev/ttyUSB0（4800 波特）：500 ms 内未能发出请求（读取状态）\n协议功能代码 -257。",
       F::WriteTimeout},
      {"garbled reply", m(F::Garbled, call("/dev/ttyUSB0", 115200, 30)),
       "/dev/ttyUSB0（115200 波特）：应答是乱码（读取 TEMPB）\n协议功能代码 30。", F::Garbled},
      {"not supported, function", m(F::NotSupported, call("/dev/ttyUSB0", 115200, 22)),
       "/dev/ttyUSB0：模块不支持“读取档位”\n协议功能代码 22。", F::NotSupported},
      {"not supported, re-initialise",
       m(F::NotSupported, request("/dev/ttyUSB0", 115200, vz::kInitRequest)),
       "/dev/ttyUSB0：模块不支持该请求（重新初始化）", F::NotSupported},
      {"bad argument", m(F::BadArgument, call("/dev/ttyUSB0", 115200, 19, 200)),
       "/dev/ttyUSB0：模块不接受“设置通道1上限”的参数 200\n协议功能代码 19。", F::BadArgument},
      {"bad argument, no function", m(F::BadArgument, request("/dev/ttyUSB0", 0, vz::kInitRequest)),
       "/dev/ttyUSB0：模块不接受该参数（重新初始化）", F::BadArgument},
      {"malformed request", m(F::MalformedRequest, call("/dev/ttyUSB0", 115200, 5, 1)),
       "/dev/ttyUSB0：模块无法解析该请求（设置输入翻转）\n协议功能代码 5。", F::MalformedRequest},
      {"store failed", m(F::StoreFailed, call("/dev/ttyUSB0", 115200, 25)),
       "/dev/ttyUSB0：模块未能保存设置\n"
       "设置已写入模块，但模块没能把它们存下来：模块重新启动后会恢复原来的设置。"
       "请再按“保存”重试；仍然失败时，模块的存储器可能有故障（模拟器：看它在终端里给出的原因）。"
       "协议功能代码 25。",
       F::StoreFailed},
      {"unexpected error", m(F::UnexpectedError, call("/dev/ttyUSB0", 115200, 6), "77"),
       "/dev/ttyUSB0：模块报告错误 77（读取输入翻转）\n协议功能代码 6。", F::UnexpectedError},
      {"disconnected", m(F::Disconnected, call("/dev/ttyUSB0", 115200, 9)),
       "/dev/ttyUSB0：设备已断开", F::Disconnected},
      {"disconnected, brltty running", m(F::Disconnected, at("/dev/ttyUSB0"), {}, kBrltty),
       "/dev/ttyUSB0：设备已断开，可能被 brltty 当作盲文显示器占用了\n"
       "brltty 把某些 USB 串口芯片当作盲文显示器占用，端口随之消失。若没有盲文显示器，请卸载它："
       "sudo apt-get remove brltty，然后重新插入适配器。",
       F::Disconnected},
      {"null port path", m(F::NullArgument, SerialContext{}, vz::kPortPathArgument),
       "串口设备：未给出端口路径", F::NullArgument},
      {"null buffer", m(F::NullArgument, call("/dev/ttyUSB0", 115200, 22), vz::kBufferArgument),
       "/dev/ttyUSB0：未给出缓冲区（读取档位）\n协议功能代码 22。", F::NullArgument},
      {"simulator link to another user's terminal",
       m(F::ForeignSimPort, at("/run/user/1000/tk4d9p/tk4d9p-sim-4242", 115200)),
       "/run/user/1000/tk4d9p/tk4d9p-sim-4242：模拟器已退出，端口已归别的用户\n"
       "发布该端口的模拟器已经退出，它的伪终端已被另一个用户使用。请重新启动 tk4d9p-sim，"
       "再选择它发布的端口。",
       F::ForeignSimPort},
      {"another user's pseudo-terminal", m(F::ForeignTerminal, at("/dev/pts/7", 115200), "bob"),
       "/dev/pts/7：这是用户 bob 的伪终端，不是串口\n"
       "伪终端是某个程序或终端窗口的一端，本工具只打开属于你自己的伪终端（例如你启动的 "
       "tk4d9p-sim 发布的端口）。请选择模块的串口，或你自己的模拟器的端口。",
       F::ForeignTerminal},
      {"in use, lock file of a running process",
       vz::portLockedMessage(at("/dev/ttyUSB0", 115200),
                             {"/run/lock/LCK..ttyUSB0", 4242, 1001, "alice", false}),
       "/dev/ttyUSB0：端口被另一个程序占用（用户 alice 的进程 4242）\n"
       "请先关闭该程序再连接（锁文件 /run/lock/LCK..ttyUSB0）。",
       F::PortInUse},
      {"in use, lock file that outlived its process",
       vz::portLockedMessage(at("/dev/ttyUSB0"),
                             {"/run/lock/LCK..ttyUSB0", 4242, 1001, "alice", true}),
       "/dev/ttyUSB0：端口被用户 alice 已结束的进程 4242 留下的锁文件锁住\n"
       "锁文件 /run/lock/LCK..ttyUSB0 不属于你，本工具不会删除别人的锁文件。"
       "请该用户或管理员删除它：sudo rm /run/lock/LCK..ttyUSB0，然后重新连接。",
       F::PortInUse},
      {"in use, lock file that says nothing",
       vz::portLockedMessage(at("/dev/ttyS0"), {"/var/lock/LCK..ttyS0", 0, 0, "", false}),
       "/dev/ttyS0：端口被另一个程序占用（未知用户的未知进程）\n"
       "请先关闭该程序再连接（锁文件 /var/lock/LCK..ttyS0）。",
       F::PortInUse},

      {"every rate of the probe failed",
       everyRateFailedMessage(
           QString::fromStdString(m(F::NoHandshake, at("/dev/ttyUSB0", 4800), "2 x 105 ms")))
           .toStdString(),
       "/dev/ttyUSB0（4800 波特）：模块没有应答（波特率不对，或模块未接好、未通电）\n"
       "等了 2 x 105 ms，没有收到模块对握手的应答。\n"
       "试过 2000000、921600、460800、115200、9600、4800 共 6 "
       "种波特率，都没有得到模块的正常应答。\n"
       "可能的原因：模块没有通电或没有接上；选的不是模块所接的端口；\n"
       "接线不对（TX 和 RX 要交叉相接，GND 要相连）；模块的波特率不在上面这些之中。\n"
       "请检查模块的电源和连接线，认准端口（拔下 USB 适配器时从列表中消失的那个），\n"
       "然后重新选择端口。"},

      {"conversion, unknown selector",
       messageOf([&] { VZEncoding::GetBytes(1, empty.GetStructPointer(), &byte, 1); }),
       "GetBytes：未知的转换选择符"},
      {"conversion, null destination", messageOf([&] {
         // The selector is valid and the size is 1, so the null destination is the one thing left
         // to object to.
         VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, empty.GetStructPointer(), nullptr,
                              1);
       }),
       "GetBytes：源或目标为空"},
      {"conversion, no room", messageOf([&] {
         // Source, destination and selector are all valid here; the size of 0 leaves no place even
         // for the terminating NUL.
         VZEncoding::GetBytes(VZEncoding::kStructToSystem8Bit, empty.GetStructPointer(), &byte, 0);
       }),
       "GetBytes：目标缓冲区放不下结尾的 NUL"},

      {"limit, empty", parseFailure(QString()), "内容为空，不是整数"},
      {"limit, letters", parseFailure(QStringLiteral("abc")), "“abc”不是整数"},
      {"limit, lone sign", parseFailure(QStringLiteral(" - ")), "“ - ”不是整数"},
      {"limit, out of range", parseFailure(QStringLiteral("99999999999")),
       "“99999999999”超出整数范围（-2147483648 到 2147483647）"},
  };
}

// Columns of a monospaced line: two for a CJK or full-width character, one for the rest.
int columns(const std::string& utf8) {
  // Worked example: /dev/ttyUSB0：设备已断开 has 12 Latin characters, a full-width colon and 5 Chinese
  // characters, which makes 12 + 2 + 10 = 24 columns.
  int width = 0;
  // Goes by code points, not by bytes or UTF-16 units: a Chinese character takes three bytes in
  // UTF-8 and would otherwise be counted several times.
  for (const char32_t c : QString::fromStdString(utf8).toStdU32String()) {
    // The first comparison settles ASCII at once. The last range is the pair of curly quotes,
    // which lie outside the CJK blocks but are drawn full width in Chinese text.
    width += (c >= 0x1100 &&
              (c <= 0x115F || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
               (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
               (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x201C && c <= 0x201D)))
                 ? 2
                 : 1;
  }
  return width;
}

// What a message may still spell in Latin letters: commands, program and group names, units,
// the README's section name, and the system's own text in an open failure.
std::string withoutTechnicalTokens(const std::string& text) {
  // At each position the alternatives are tried from left to right, so a path such as /dev/ttyUSB0
  // goes as a whole before USB is looked for. A user's name is accepted only right after 用户. A new
  // message with another Latin term needs that term added here.
  static const std::regex tokens(
      "/[^\\s（），：；。]*"  // paths
      "|“[^”]*”"              // a text the user typed, quoted
      "|sudo [^，。（）]*"    // a command, up to the Chinese punctuation that ends it
      "|GetBytes|NUL|ModemManager|brltty|minicom|dialout|uucp|groups|ls -l|TX|RX|GND"
      "|tk4d9p-sim|用户 [a-z_][a-z0-9_-]*"  // the simulator, a user's name
      "|USB|pid|ms|TEMP[ECB]|root|tty|udev|GROUP|MODE|Debian|E[A-Z]+\\b");  // errno names
  // Each token becomes a space and not nothing, so that single letters on its two sides cannot
  // join into what looks like an English word.
  return std::regex_replace(text, tokens, " ");
}

// Compares each row with its expected text and then checks the form of the message. The second
// part still matters when both texts are changed together, because it holds the new wording to the
// same rules.
TEST(Messages, EveryMessageIsChineseAndShort) {
  // A run of two letters counts as a word; a single letter left over is let through.
  static const std::regex latinWord("[A-Za-z]{2,}");
  for (const Row& row : allMessages()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.message, row.expected);

    // Without advice the search gives npos, and substr then returns the whole message as the first
    // line.
    const std::string::size_type split = row.message.find(vz::kAdviceSeparator);
    const std::string line = row.message.substr(0, split);
    // The pattern matches one Han character at a time, so this counts characters. It catches a
    // text that consists of permitted tokens alone and would pass the search for English words.
    EXPECT_GE(QString::fromStdString(row.message).count(QRegularExpression("\\p{Han}")), 2);
    std::smatch english;
    // Needs to be a named string: the match result holds iterators into it, and they are read when
    // the failure text is put together.
    const std::string rest = withoutTechnicalTokens(row.message);
    EXPECT_FALSE(std::regex_search(rest, english, latinWord)) << "English left: " << english.str();
    // The message line is about 125 columns wide; the first line should be read at a glance.
    EXPECT_LE(columns(line), 76) << line;
    // A library message is one line and at most one line of advice; the window's own summary
    // of a failed probe may take more lines.
    if (split != std::string::npos && row.kind) {
      // Looks for a second separator after the first one. Rows without a kind are exempt, since
      // the summary of a failed probe runs over several lines.
      EXPECT_EQ(row.message.find(vz::kAdviceSeparator, split + 1), std::string::npos)
          << "one short line and one advice";
    }
  }
}

#if TK_EMBEDS_CJK_FONTS
// Every message shows in the window's faces: each of its characters has a glyph in the sans
// face embedded in the program (the Latin faces the window puts first have only some), which
// is cut to the texts the program shows. A message with a character the cut missed fails here.
TEST(Messages, TheEmbeddedFaceHasEveryCharacterOfEveryMessage) {
  // Qt picks its platform plugin when the application object is constructed, so this has to come
  // first. It lets the test run without a display, and a platform already chosen in the
  // environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps references to argc and argv, so both must outlive it. The name is an
  // array because argv needs writable characters.
  int argc = 1;
  char name[] = "test_serial_errors";
  char* argv[] = {name, nullptr};
  const QGuiApplication application(argc, argv);  // the font engine
  QFile file(QStringLiteral(":/fonts/sans.otf"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The size of 12 does not affect the result: whether a face has a character does not depend on
  // the size it is loaded at.
  const QRawFont face(file.readAll(), 12);
  ASSERT_TRUE(face.isValid());
  for (const Row& row : allMessages()) {
    SCOPED_TRACE(row.name);
    // Gathers the characters of one message that lack a glyph, so that a single run names them all
    // and not just the first.
    QString missing;
    for (const char32_t c : QString::fromStdString(row.message).toStdU32String()) {
      // The line feed separates lines and is not drawn, so the face needs no glyph for it.
      if (c != U'\n' && !face.supportsCharacter(c)) missing += QString::fromUcs4(&c, 1);
    }
    EXPECT_TRUE(missing.isEmpty()) << "no glyph for " << missing.toStdString();
  }
}
#endif

// A new failure kind without a row here fails this test, and the compiler names the message
// switch where it is missing.
TEST(Messages, TheTableHasEveryFailureKind) {
  // A set, because a kind may have several rows: PortInUse, for one, has many and still counts
  // once.
  std::set<int> covered;
  for (const Row& row : allMessages()) {
    if (row.kind) covered.insert(static_cast<int>(*row.kind));
  }
  // No kind has this value, so the result is the fallback text, which marks the end of the kinds
  // in the loop below.
  const std::string unknown = vz::serialFailureMessage(static_cast<SerialFailure>(9999), {});
  // Counts upwards from 0 until the fallback text appears. This relies on the kinds being numbered
  // without gaps: if 0 to 4 and 6 were in use, the count would stop at 5 and kind 6 would go
  // unchecked.
  int kinds = 0;
  while (vz::serialFailureMessage(static_cast<SerialFailure>(kinds), {}) != unknown) ++kinds;
  // Were the count 0, the loop below would check nothing and the test would pass without having
  // looked at a kind.
  EXPECT_GT(kinds, 0);
  for (int kind = 0; kind < kinds; ++kind) EXPECT_EQ(covered.count(kind), 1u) << "kind " << kind;
}

// Claims that both programs are running and checks that kinds they do not explain stay silent
// about them. For a port in use, a holder passed as the detail takes precedence over both flags.
TEST(Messages, ClaimersAreNamedOnlyForTheFailuresTheyCause) {
  using F = SerialFailure;
  const PortClaimers both{true, true};
  for (const F kind : {F::Timeout, F::NoHandshake, F::NotASerialPort, F::RateNotSupported}) {
    const std::string message =
        vz::serialFailureMessage(kind, at("/dev/ttyUSB0", 4800), "1 ms", both);
    // Searches the whole message, advice included, because the advice is where the commands for
    // these programs would appear.
    EXPECT_EQ(message.find("brltty"), std::string::npos) << message;
    EXPECT_EQ(message.find("ModemManager"), std::string::npos) << message;
  }
  // A known holder is named instead of a guess.
  EXPECT_EQ(vz::serialFailureMessage(F::PortInUse, at("/dev/ttyUSB0"), "minicom", both),
            "/dev/ttyUSB0：端口被 minicom 占用");
}

// The device name alone decides, so none of these ports has to exist. This answer matters for
// whether a running claimer may be mentioned at all.
TEST(Messages, OnlyUsbAdapterPortsAreTakenByClaimers) {
  for (const char* port : {"/dev/ttyUSB0", "/dev/ttyACM12", "/dev/serial/by-id/usb-FTDI-if00"}) {
    EXPECT_TRUE(vz::isUsbSerialPort(port)) << port;
  }
  // The last two show that the name has to match from the start of the full path: neither a bare
  // ttyUSB0 nor the same path below /tmp counts.
  for (const char* port : {"/dev/ttyS0", "/dev/pts/3", "/run/user/1000/tk4d9p/tk4d9p-sim-7", "",
                           "ttyUSB0", "/tmp/dev/ttyUSB0"}) {
    EXPECT_FALSE(vz::isUsbSerialPort(port)) << port;
  }
}

// What the permission advice is built from: the port's owner, group and mode, as ls -l shows
// them.
TEST(Messages, ThePermissionAdviceReadsThePortsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner and group";
  // The result points to a static record that later group lookups may overwrite, so it should not
  // be relied on once other code has run.
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "no dialout group here";
  // A writable array, since mkstemp replaces the six X characters with the name it has chosen.
  char path[] = "/tmp/tk4d9p-group-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    gid_t group;
    mode_t mode;
    const char* shown;
  };
  // Both cases are built before the first pass of the loop, so the group id is read before
  // portOwnership can make a lookup of its own.
  for (const Case& c :
       {Case{dialout->gr_gid, 0660, "root dialout 0660"}, Case{0, 0600, "root root 0600"}}) {
    ASSERT_EQ(::chown(path, 0, c.group), 0);
    ASSERT_EQ(::chmod(path, c.mode), 0);
    // The result has the form owner, group and octal mode, the same text that the permission rows
    // of the table pass as their detail.
    EXPECT_EQ(vz::portOwnership(path), c.shown);
  }
  ::unlink(path);
  // The empty result is the detail of the row where nothing is known, which leads to the general
  // advice about dialout.
  EXPECT_EQ(vz::portOwnership(path), "") << "a path that is gone";
}

// A process named as one of the claimers, as the process table shows it.
class NamedProcess {
 public:
  // Forks a child that takes the given name and sleeps, then waits until the process table shows
  // it. Linux keeps at most 15 bytes of such a name, so a longer one would never match;
  // ModemManager has 12.
  explicit NamedProcess(const char* name) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_NAME, name, 0, 0, 0);
      // The child must never leave this loop, or it would go on to run the rest of the tests as a
      // second copy of the program. It ends when the destructor kills it.
      for (;;) ::pause();
    }
    // If the fork failed, pid_ is -1 and this path does not exist; the wait then runs out and
    // named() returns false.
    const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string shown;
    // Right after the fork the child still bears the parent's name, so a single look could come
    // too early. The wait ends after five seconds even if the name never appears.
    while (shown != name && std::chrono::steady_clock::now() < until) {
      // Opened anew in each round, so that every look reads the current name and not one buffered
      // earlier.
      std::ifstream in(comm);
      std::getline(in, shown);
      if (shown != name) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    named_ = shown == name;
  }
  ~NamedProcess() {
    // The check matters after a failed fork: kill with -1 would signal every process the user may
    // signal. Waiting for the child afterwards removes its entry from the process table, so that
    // later tests do not find it.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would hold the same process id and kill and wait for it a second time.
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  bool named() const { return named_; }

 private:
  pid_t pid_ = -1;
  bool named_ = false;
};

// Uses real processes with the claimers' names to cover the path from the process table to the
// finished message. Both objects must stay alive to the end, because raiseSerialFailure is given
// no claimers and has to find them itself.
TEST(Messages, ARunningClaimerIsFoundAndNamedForAUsbAdapter) {
  const NamedProcess brltty("brltty");
  const NamedProcess modemManager("ModemManager");
  // Stops here if a name never showed up, since the checks below would then fail for a reason that
  // has nothing to do with the search.
  ASSERT_TRUE(brltty.named() && modemManager.named());
  const PortClaimers found = vz::runningPortClaimers();
  EXPECT_TRUE(found.brltty);
  EXPECT_TRUE(found.modemManager);

  // With both programs running, a port that has vanished is put down to brltty, whose taking of an
  // adapter makes the port disappear.
  const std::string gone =
      messageOf([] { vz::raiseSerialFailure(SerialFailure::NoSuchPort, at("/dev/ttyUSB9")); });
  EXPECT_NE(gone.find("brltty"), std::string::npos) << gone;
  // Here the same two processes lead to the advice about ModemManager, which holds a port for a
  // while as it probes it.
  const std::string busy =
      messageOf([] { vz::raiseSerialFailure(SerialFailure::PortInUse, at("/dev/ttyACM3")); });
  EXPECT_NE(busy.find("sudo systemctl stop ModemManager"), std::string::npos) << busy;
  // Not a USB adapter: nothing to guess.
  const std::string pty =
      messageOf([] { vz::raiseSerialFailure(SerialFailure::PortInUse, at("/dev/pts/3")); });
  // Compares the whole text, so any hint or advice added for a pseudo-terminal would fail here
  // although both claimers are running.
  EXPECT_EQ(pty, "/dev/pts/3：端口被另一个程序占用");
}

}  // namespace
