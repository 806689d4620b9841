// What the message line says after a pick in which no rate of the probe connected.
#pragma once

#include <QString>

// "<path>：2000000 到 4800 波特都没有连上模块", then, on the lines after it (which the message
// line shows in its tooltip), the rates tried, the likely causes, what to check, and
// `lastFailure`: the last attempt's own message with its figures.
QString everyRateFailedMessage(const QString& path, const QString& lastFailure);
