// The number parser of the limit fields and the save.
#pragma once

#include <QStringView>
#include <cstdint>

// Parses `text` as a whole number in the signed 32-bit range.
//
// Accepted: optional white space (space, tab, line feed, vertical tab, form feed, carriage
// return) around the number, then at most one leading '+' or '-' (ASCII hyphen-minus) directly
// before the digits, and one or more ASCII digits 0-9. Nothing else: no other white space
// (no-break space and the like), no Unicode digits or minus signs, no separators.
//
// Raises std::invalid_argument when the text is empty or not of that form, and
// std::out_of_range when it is of that form but outside -2147483648..2147483647. The messages
// are short Simplified Chinese sentences for the message line, quoting the text on one line.
int32_t parseWholeNumber(QStringView text);
