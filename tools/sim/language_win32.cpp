/*
 * Asks Windows afresh on each call and leaves the choice to languageOfUiLanguage.
 */
#include "lib/wintext/windows_api.h"
#include "tools/sim/language.h"

namespace sim {

Language systemLanguage() { return languageOfUiLanguage(::GetUserDefaultUILanguage()); }

}  // namespace sim
