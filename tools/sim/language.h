// The language of the simulator's own texts: its --help and the word on its console. The
// window speaks Chinese whatever the system; the simulator's console shows what the console
// font has glyphs for, and an English Windows' default console font has no Chinese ones. So
// on Windows the simulator speaks the user's UI language, as the installer's wizard does:
// Simplified Chinese on a Simplified Chinese Windows, English on any other. Lowest layer.
#pragma once

#include <cstdint>

namespace sim {

enum class Language { English, Chinese };

// The language for a Windows UI language id (a LANGID, as GetUserDefaultUILanguage gives it):
// Chinese for Simplified Chinese (zh-CN, zh-SG, and the neutral zh-Hans and zh), English for
// every other id, Traditional Chinese included.
Language languageOfUiLanguage(uint16_t langId);

// This system's choice. Windows: languageOfUiLanguage(GetUserDefaultUILanguage()). POSIX:
// English (a terminal user has the README and the manual page).
Language systemLanguage();

}  // namespace sim
