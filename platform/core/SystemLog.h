#pragma once

#include <QString>

namespace tessaro {

// The one log function: a plain line, without level, to standard error and to syslog(3).
// Never pass a password or token here.
void logLine(const QString& line);

} // namespace tessaro
