// A program planted where a program of the installer's must not be found (its clean-up's
// folder): when anything starts it, it leaves `<its own path>.ran` beside itself, which the
// installer's test looks for.
#include <string>

#include "lib/wintext/windows_api.h"

int main() {
  std::wstring path(32768, L'\0');
  const DWORD units = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (units == 0 || units >= path.size()) return 1;
  path.resize(units);
  path += L".ran";
  const HANDLE mark =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (mark == INVALID_HANDLE_VALUE) return 1;
  ::CloseHandle(mark);
  return 0;
}
