// Model ids as the module reports them. The handlers compare them exactly (case-sensitive,
// whole text) with the model box's text, which decides what is read and written.
#pragma once

#include <QStringView>

// Every setting: input mode, output mode, inversion and the two limits.
inline constexpr QStringView kModelTK4D9P = u"HX-TK4D9P";
// Input mode shown but not changeable; inversion settable.
inline constexpr QStringView kModelTN7D9P = u"HX-TN7D9P";
