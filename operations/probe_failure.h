// What the message line says after a pick in which no rate of the probe connected.
#pragma once

#include <QString>

// `lastFailure`, the last attempt's own message (the library's, which names the port, the
// rate and the cause; its first line is what the message line shows), then, on the lines
// after it (which the message line shows in its tooltip), the rates tried, the likely causes
// and what to check.
QString everyRateFailedMessage(const QString& lastFailure);
