// What the tests of the programs built without the UTF-8 code page manifest share: whether
// such a program really runs under a code page that cannot hold its texts.
#pragma once

#include <string>

#include "lib/wintext/windows_api.h"

namespace codepage {

// Whether `text` comes back whole through the system's ANSI code page (the one that char
// calls use): of the code pages, only UTF-8 and GB 18030 hold every character.
inline bool survivesTheAnsiCodePage(const std::wstring& text) {
  const int size = static_cast<int>(text.size());
  const int bytes =
      ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
  const int units = ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), bytes, nullptr, 0);
  std::wstring back(static_cast<size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), bytes, back.data(), units);
  return back == text;
}

// The application manifest of a program file, "" when it has none; nullptr: this program.
inline std::string manifestOf(const wchar_t* program) {
  HMODULE module =
      program == nullptr
          ? ::GetModuleHandleW(nullptr)
          : ::LoadLibraryExW(program, nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return "(the program cannot be read)";
  std::string manifest;
  // The program's manifest: resource 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID) of type 24
  // (RT_MANIFEST), named by number for the wide call.
  if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = ::LoadResource(module, found)) {
      manifest.assign(static_cast<const char*>(::LockResource(loaded)),
                      ::SizeofResource(module, found));
    }
  }
  if (program != nullptr) ::FreeLibrary(module);
  return manifest;
}

// Whether a manifest makes UTF-8 the program's ANSI code page.
inline bool setsUtf8CodePage(const std::string& manifest) {
  return manifest.find("UTF-8</activeCodePage>") != std::string::npos;
}

}  // namespace codepage
