// Message building for the serial device's failures.
#include "lib/port/serial_errors.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "device/commands.h"
#include "device/vzlib.h"
#include "lib/protocol/protocol.h"

namespace vz {
namespace {

// The failures that a wrong baud rate or a bad line can cause show the rate, so the user (and
// the baud-rate probe's last message) can tell which rate was tried.
bool rateMatters(SerialFailure failure) {
  // Has a default, so the compiler does not point out a new failure kind here as it does in
  // cause(). A kind that is not listed leaves the rate out of its message.
  switch (failure) {
    case SerialFailure::RateNotSupported:
    case SerialFailure::NoHandshake:
    case SerialFailure::HandshakeGarbled:
    case SerialFailure::VersionMismatch:
    case SerialFailure::Timeout:
    case SerialFailure::WriteTimeout:
    case SerialFailure::Garbled:
      return true;
    default:
      return false;
  }
}

// The failures that a program taking USB adapters can cause: it holds the port (in use), or
// it took the adapter from its driver (the port vanishes: gone, or gone while open).
bool claimersMatter(SerialFailure failure) {
  // These are the three kinds for which cause() reads the claimers. raiseSerialFailure asks here
  // first, so a kind that starts using them there must be added here, or its claimers always
  // arrive as false.
  return failure == SerialFailure::PortInUse || failure == SerialFailure::NoSuchPort ||
         failure == SerialFailure::Disconnected;
}

// "/dev/ttyUSB0", "/dev/ttyUSB0（4800 波特）" or "串口设备".
std::string subject(SerialFailure failure, const SerialContext& c) {
  std::string s = c.port.empty() ? std::string("串口设备") : c.port;
  // A rate of 0 means unknown and is never printed. With 4800 set, Timeout shows the rate after
  // the port, while PortInUse shows the port alone.
  if (c.baud != 0 && rateMatters(failure)) s += "（" + std::to_string(c.baud) + " 波特）";
  return s;
}

// What a function code asks the module for, in the user's words ("读取档位"); null for a code
// the tool does not use. The code itself is protocol detail: it goes to the advice (the
// tooltip), not the line.
const char* taskOf(int16_t code) {
  namespace F = DeviceFunction;
  // Switches on a plain integer, so no compiler warning names a missing code; requestName then
  // falls back to the number. The results are string literals and stay valid after the call.
  switch (code) {
    case F::GetStatusWord:
      return "读取状态";
    case F::GetErrorCode:
      return "读取错误代码";
    case F::SetInputMode:
      return "设置输入模式";
    case F::GetInputMode:
      return "读取输入模式";
    case F::SetOutputMode:
      return "设置输出模式";
    case F::GetOutputMode:
      return "读取输出模式";
    case F::SetInputInvertMask:
      return "设置输入翻转";
    case F::GetInputInvertMask:
      return "读取输入翻转";
    case F::GetCh1Max:
      return "读取通道1上限";
    case F::SetCh1Max:
      return "设置通道1上限";
    case F::GetCh2Max:
      return "读取通道2上限";
    case F::SetCh2Max:
      return "设置通道2上限";
    case F::SaveSettings:
      return "保存设置";
    case F::GetInputChannels:
      return "读取输入通道";
    case F::GetOutputChannels:
      return "读取输出通道";
    case F::GetGear:
      return "读取档位";
    case F::GetBatteryVoltage:
      return "读取电池电压";
    case F::GetRemainingCharge:
      return "读取剩余电量";
    case F::GetTempE:
      return "读取 TEMPE";
    case F::GetTempC:
      return "读取 TEMPC";
    case F::GetTempB:
      return "读取 TEMPB";
    default:
      return nullptr;
  }
}

// The request by name: "读取档位", "读取型号", "功能 7" for a code the tool does not use.
std::string requestName(const SerialContext& c) {
  // A code wins over the request text when both are set. The test is whether the optional holds a
  // value, so code 0 still counts as a code.
  if (c.code) {
    const char* task = taskOf(*c.code);
    // The null check has to come first, since building a std::string from a null pointer is
    // undefined.
    return task != nullptr ? std::string(task) : "功能 " + std::to_string(*c.code);
  }
  return c.request != nullptr ? std::string(c.request) : std::string();
}

// "（读取档位）", "（读取型号）" or nothing.
std::string whichRequest(const SerialContext& c) {
  const std::string name = requestName(c);
  // An empty name gives an empty string rather than empty brackets, so cause() can append the
  // result without testing it.
  return name.empty() ? std::string() : "（" + name + "）";
}

// The failures whose message says which request failed.
bool namesTheRequest(SerialFailure failure) {
  // Decides only whether serialFailureMessage adds codeNote to the advice; the name in the line is
  // put there by cause() itself. A new kind that calls whichRequest there needs its entry here
  // too, or the code is dropped.
  switch (failure) {
    case SerialFailure::NotOpen:
    case SerialFailure::Timeout:
    case SerialFailure::WriteTimeout:
    case SerialFailure::Garbled:
    case SerialFailure::NotSupported:
    case SerialFailure::BadArgument:
    case SerialFailure::MalformedRequest:
    case SerialFailure::UnexpectedError:
    case SerialFailure::NullArgument:
    case SerialFailure::StoreFailed:
      return true;
    default:
      return false;
  }
}

// The end of the advice for a request with a function code: the code, for whoever reads the
// protocol.
std::string codeNote(const SerialContext& c) {
  return c.code ? "协议功能代码 " + std::to_string(*c.code) + "。" : std::string();
}

// One line, and the advice that goes with it (may be empty).
struct Cause {
  // Must hold no newline, because the first one in the finished message marks where the advice
  // begins.
  std::string line;
  // Ends as a complete sentence when not empty, since codeNote may follow it with no separator
  // between.
  std::string advice;
};

const char* const kModemManagerAdvice =
    "ModemManager 在插入 USB 串口后会探测它几秒钟，其间占用端口。稍等几秒再选，或停止它："
    "sudo systemctl stop ModemManager（不再需要时：sudo systemctl disable ModemManager）。";
// Shared by three kinds: a missing port, a port in use and a device that disconnected.
const char* const kBrlttyAdvice =
    "brltty 把某些 USB 串口芯片当作盲文显示器占用，端口随之消失。若没有盲文显示器，请卸载它："
    "sudo apt-get remove brltty，然后重新插入适配器。";

// Here the failure's detail is the whole answer of portOwnership. On Linux "root dialout 0660"
// leads to the advice to join dialout, "root dialout 0600" to the administrator, and an empty
// string to the general dialout advice.
Cause permissionDenied(const std::string& ownership, const std::string& port) {
  PermissionAdvice advice = permissionDeniedAdvice(ownership, port);
  return {std::move(advice.line), std::move(advice.advice)};
}

// A known holder is a fact and beats the guesses from running programs. When both claimers run,
// ModemManager is the one named.
Cause portInUse(const std::string& holder, PortClaimers claimers) {
  if (!holder.empty()) return {"端口被 " + holder + " 占用", {}};
  if (claimers.modemManager)
    return {"端口被占用，可能是 ModemManager 正在探测它", kModemManagerAdvice};
  if (claimers.brltty) return {"端口被占用，可能是 brltty 把它当作了盲文显示器", kBrlttyAdvice};
  return {"端口被另一个程序占用", {}};
}

// Has no default, so the compiler can name a failure kind that is missing here. What detail means
// depends on the kind. Only some cases test it for being empty; the others insert it as it is, so
// their callers must supply it.
Cause cause(SerialFailure failure, const SerialContext& c, const std::string& detail,
            PortClaimers claimers) {
  const std::string brlttyTook = "，可能被 brltty 当作盲文显示器占用了";
  switch (failure) {
    case SerialFailure::NotOpen:
      return {"设备未打开" + whichRequest(c), {}};
    case SerialFailure::NoSuchPort:
      if (claimers.brltty) return {"端口不存在" + brlttyTook, kBrlttyAdvice};
      return {"端口不存在", {}};
    case SerialFailure::PermissionDenied:
      return permissionDenied(detail, c.port);
    case SerialFailure::PortInUse:
      return portInUse(detail, claimers);
    case SerialFailure::NotASerialPort:
      return {"不是串口", {}};
    case SerialFailure::OpenFailed:
      return {"无法打开端口（" + detail + "）", {}};
    case SerialFailure::RateNotSupported:
      if (!detail.empty()) return {"端口不支持该波特率（" + detail + "）", {}};
      return {"端口不支持该波特率", {}};
    case SerialFailure::NoHandshake:
      // The wait goes to the advice, which keeps the line short enough for the likely causes.
      return {"模块没有应答（波特率不对，或模块未接好、未通电）",
              "等了 " + detail + "，没有收到模块对握手的应答。"};
    case SerialFailure::HandshakeGarbled:
      return {"握手只收到乱码（波特率不对？）", {}};
    case SerialFailure::VersionMismatch:
      // An empty detail means that the module refused our version without telling its own, so only
      // ours can be shown.
      if (detail.empty()) {
        return {"协议版本不符：模块不支持本工具的版本 " + std::to_string(proto::kVersion), {}};
      }
      return {"协议版本不符：模块为版本 " + detail + "，本工具为版本 " +
                  std::to_string(proto::kVersion),
              {}};
    case SerialFailure::Timeout:
      // With detail "500 ms" and the code of GetGear this gives "500 ms 内无应答（读取档位）".
      return {detail + " 内无应答" + whichRequest(c), {}};
    case SerialFailure::WriteTimeout:
      return {detail + " 内未能发出请求" + whichRequest(c), {}};
    case SerialFailure::Garbled:
      return {"应答是乱码" + whichRequest(c), {}};
    case SerialFailure::NotSupported:
      // With a code requestName is never empty, so the quotes always have content. Without one the
      // name is optional and goes in brackets.
      if (c.code) return {"模块不支持“" + requestName(c) + "”", {}};
      return {"模块不支持该请求" + whichRequest(c), {}};
    case SerialFailure::BadArgument:
      // Both must be present to name the refused value; an argument of 0 is present and is shown
      // as 0.
      if (c.code && c.argument) {
        return {"模块不接受“" + requestName(c) + "”的参数 " + std::to_string(*c.argument), {}};
      }
      return {"模块不接受该参数" + whichRequest(c), {}};
    case SerialFailure::MalformedRequest:
      return {"模块无法解析该请求" + whichRequest(c), {}};
    case SerialFailure::UnexpectedError:
      return {"模块报告错误 " + detail + whichRequest(c), {}};
    case SerialFailure::Disconnected:
      if (claimers.brltty) return {"设备已断开" + brlttyTook, kBrlttyAdvice};
      return {"设备已断开", {}};
    case SerialFailure::NullArgument:
      return {"未给出" + detail + whichRequest(c), {}};
    case SerialFailure::StoreFailed:
      return {"模块未能保存设置",
              "设置已写入模块，但模块没能把它们存下来：模块重新启动后会恢复原来的设置。"
              "请再按“保存”重试；仍然失败时，模块的存储器可能有故障（模拟器：看它在终端里"
              "给出的原因）。"};
    case SerialFailure::ForeignSimPort:
      return {"模拟器已退出，端口已归别的用户",
              "发布该端口的模拟器已经退出，它的伪终端已被另一个用户使用。请重新启动 tk4d9p-sim，"
              "再选择它发布的端口。"};
    case SerialFailure::ForeignTerminal:
      return {"这是用户 " + detail + " 的伪终端，不是串口",
              "伪终端是某个程序或终端窗口的一端，本工具只打开属于你自己的伪终端（例如你启动的 "
              "tk4d9p-sim 发布的端口）。请选择模块的串口，或你自己的模拟器的端口。"};
  }
  // Reached only by a value that is no enumerator of SerialFailure.
  return {"未知故障", {}};
}

}  // namespace

std::string serialFailureMessage(SerialFailure failure, const SerialContext& context,
                                 const std::string& detail, PortClaimers claimers) {
  const Cause why = cause(failure, context, detail, claimers);
  std::string message = subject(failure, context) + "：" + why.line;
  // The code note can be the whole advice: a Timeout with code 22 has none of its own, so the
  // second line is just "协议功能代码 22。".
  const std::string advice = why.advice + (namesTheRequest(failure) ? codeNote(context) : "");
  // Without advice no separator is added, and the message stays a single line.
  if (!advice.empty()) message += kAdviceSeparator + advice;
  return message;
}

std::string portLockedMessage(const SerialContext& context, const LockHolder& holder) {
  // The spaces around a known name are part of this piece, so "用户 root " joins the Chinese text on
  // either side, while the unknown form needs none.
  const std::string user =
      holder.user.empty() ? std::string("未知用户") : "用户 " + holder.user + " ";
  // A pid of 0 means that the lock file could not be read, so no number is shown.
  const std::string process =
      holder.pid > 0 ? "进程 " + std::to_string(holder.pid) : std::string("未知进程");
  // PortInUse keeps the rate out of the subject, even when the context has one.
  const std::string prefix = subject(SerialFailure::PortInUse, context) + "：";
  // A running holder can be closed by the user. Once it has ended only its lock file remains, and
  // the advice turns to removing that file.
  if (!holder.ended) {
    return prefix + "端口被另一个程序占用（" + user + "的" + process + "）" + kAdviceSeparator +
           "请先关闭该程序再连接（锁文件 " + holder.lockFile + "）。";
  }
  return prefix + "端口被" + user + "已结束的" + process + " 留下的锁文件锁住" + kAdviceSeparator +
         "锁文件 " + holder.lockFile +
         " 不属于你，本工具不会删除别人的锁文件。请该用户或管理员删除它：sudo rm " +
         holder.lockFile + "，然后重新连接。";
}

bool isPortFailure(SerialFailure failure) {
  // Kinds that fall to the default are not marked as the port's own. RateNotSupported is one of
  // them, since another rate may still work.
  switch (failure) {
    case SerialFailure::NoSuchPort:
    case SerialFailure::PermissionDenied:
    case SerialFailure::PortInUse:
    case SerialFailure::NotASerialPort:
    case SerialFailure::OpenFailed:
    case SerialFailure::ForeignSimPort:
    case SerialFailure::ForeignTerminal:
      return true;
    default:
      return false;
  }
}

void raisePortLocked(const SerialContext& context, const LockHolder& holder) {
  VZException* raised = VZExceptionFactory::Create(portLockedMessage(context, holder).c_str());
  // Set without asking isPortFailure, because a locked port is a case of PortInUse, which that
  // function counts.
  raised->SetPortFailure();
  // Throws the pointer itself, so a handler must catch VZException*; one for a reference would not
  // match.
  throw raised;
}

void raiseSerialFailure(SerialFailure failure, const SerialContext& context,
                        const std::string& detail) {
  // The process lookup runs only when the kind and the port both call for it. For a disconnect on
  // /dev/ttyS0 the claimers stay false, and the message blames no program.
  const PortClaimers claimers = claimersMatter(failure) && isUsbSerialPort(context.port)
                                    ? runningPortClaimers()
                                    : PortClaimers{};
  VZException* raised =
      VZExceptionFactory::Create(serialFailureMessage(failure, context, detail, claimers).c_str());
  // The mark has to be set before the throw, as nothing after it runs.
  if (isPortFailure(failure)) raised->SetPortFailure();
  throw raised;
}

std::string systemErrorText(int error) {
  struct Known {
    int error;
    const char* name;
    const char* words;
  };
  static constexpr Known kKnown[] = {
      {EIO, "EIO", "输入/输出错误"},
      {ENXIO, "ENXIO", "设备不存在或未就绪"},
      {ENODEV, "ENODEV", "没有这个设备"},
      {ENOENT, "ENOENT", "没有这个文件"},
      {EBUSY, "EBUSY", "设备忙"},
      {EAGAIN, "EAGAIN", "资源暂时不可用"},
      {EINTR, "EINTR", "被信号打断"},
      {EINVAL, "EINVAL", "参数无效"},
      {ENOTTY, "ENOTTY", "不是终端设备"},
      {EACCES, "EACCES", "权限不够"},
      {EPERM, "EPERM", "不允许的操作"},
      {ELOOP, "ELOOP", "符号链接层数过多"},
      {ENAMETOOLONG, "ENAMETOOLONG", "路径过长"},
      {EMFILE, "EMFILE", "本程序打开的文件过多"},
      {ENFILE, "ENFILE", "系统打开的文件过多"},
      {ENOMEM, "ENOMEM", "内存不足"},
      {EROFS, "EROFS", "只读文件系统"},
  };
  // Compares by value with the system's own macros, so the table holds whatever numbers they have.
  // EIO gives "输入/输出错误，EIO".
  for (const Known& known : kKnown) {
    if (known.error == error) return std::string(known.words) + "，" + known.name;
  }
  // A later strerror call may overwrite its text, so it is copied into a string at once. The
  // number is added because there is no symbolic name to show here.
  return std::string(std::strerror(error)) + "，errno " + std::to_string(error);
}

}  // namespace vz
