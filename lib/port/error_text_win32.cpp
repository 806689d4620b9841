#include "lib/port/error_text_win32.h"

#include <string>

namespace vz::win32 {
namespace {

// Not in every SDK's winerror.h (MinGW-w64's lacks it).
constexpr DWORD kErrorNoSuchDevice = 433;

}  // namespace

std::string errorText(DWORD error) {
  struct Known {
    DWORD error;
    const char* name;
    const char* words;
  };
  // The errors that opening a port, setting it up and reading or writing it meet, on the
  // drivers of USB adapters, Bluetooth ports and the pipes of the simulator.
  static constexpr Known kKnown[] = {
      {ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION", "驱动不支持该操作"},
      {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "找不到该端口"},
      {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "找不到该路径"},
      {ERROR_TOO_MANY_OPEN_FILES, "ERROR_TOO_MANY_OPEN_FILES", "本程序打开的句柄过多"},
      {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "拒绝访问"},
      {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", "句柄无效"},
      {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "内存不足"},
      {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY", "内存不足"},
      {ERROR_BAD_UNIT, "ERROR_BAD_UNIT", "找不到该设备"},
      {ERROR_NOT_READY, "ERROR_NOT_READY", "设备未就绪"},
      {ERROR_BAD_COMMAND, "ERROR_BAD_COMMAND", "设备不识别该命令"},
      {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE", "设备没有正常工作"},
      {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", "端口正被另一个程序使用"},
      {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", "不支持该请求"},
      {ERROR_DEV_NOT_EXIST, "ERROR_DEV_NOT_EXIST", "设备不存在"},
      {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "参数无效"},
      {ERROR_BROKEN_PIPE, "ERROR_BROKEN_PIPE", "管道的另一端已关闭"},
      {ERROR_SEM_TIMEOUT, "ERROR_SEM_TIMEOUT", "设备在规定时间内没有响应"},
      {ERROR_INVALID_NAME, "ERROR_INVALID_NAME", "名称无效"},
      {ERROR_BUSY, "ERROR_BUSY", "设备忙"},
      {ERROR_PIPE_BUSY, "ERROR_PIPE_BUSY", "管道的所有实例都在使用中"},
      {ERROR_NO_DATA, "ERROR_NO_DATA", "管道正在关闭"},
      {ERROR_PIPE_NOT_CONNECTED, "ERROR_PIPE_NOT_CONNECTED", "管道的另一端没有连接"},
      {kErrorNoSuchDevice, "ERROR_NO_SUCH_DEVICE", "设备不存在"},
      {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED", "操作被中止"},
      {ERROR_IO_DEVICE, "ERROR_IO_DEVICE", "设备输入/输出错误"},
      {ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED", "设备没有连接"},
      {ERROR_NO_SYSTEM_RESOURCES, "ERROR_NO_SYSTEM_RESOURCES", "系统资源不足"},
      {ERROR_TIMEOUT, "ERROR_TIMEOUT", "操作超时"},
      {ERROR_DEVICE_REMOVED, "ERROR_DEVICE_REMOVED", "设备已被移除"},
      {ERROR_DEVICE_IN_USE, "ERROR_DEVICE_IN_USE", "设备正被使用"},
  };
  for (const Known& known : kKnown) {
    if (known.error == error) return std::string(known.words) + "，" + known.name;
  }

  // Asked in Simplified Chinese only: with a given language FormatMessage fails where the
  // system lacks that language's texts, instead of falling back to English.
  wchar_t* raw = nullptr;
  const DWORD units = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED),
      reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
  std::wstring text;
  if (units > 0 && raw != nullptr) text.assign(raw, units);
  if (raw != nullptr) ::LocalFree(raw);
  // The system's texts end in a full stop and a line end; the detail sits inside a sentence.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.' || text.back() == L'\u3002')) {
    text.pop_back();
  }
  const std::string number = std::to_string(error);
  if (text.empty()) return "系统错误 " + number;
  return utf8FromWide(text) + "，错误 " + number;
}

}  // namespace vz::win32
