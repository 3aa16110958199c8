/*
 * Writes a line as UTF-8 through a fixed "%s" format, so a percent sign in it stays plain text.
 */
#include "core/SystemLog.h"

#include <cstdio>
#include <syslog.h>

namespace tessaro {

void logLine(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
    syslog(LOG_USER | LOG_NOTICE, "%s", bytes.constData());
}

} // namespace tessaro
