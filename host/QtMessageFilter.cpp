/*
 * Drops one exact warning text and hands other messages to the handler that was there before.
 */
#include "QtMessageFilter.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler gPreviousHandler = nullptr;

bool isNoise(const QString& message) {
    return message == QLatin1String("This plugin does not support propagateSizeHints()");
}

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && isNoise(message))
        return;
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
}

} // namespace

void installQtMessageFilter() {
    // Call this once: a second call would store filterMessage as its own predecessor and recurse.
    gPreviousHandler = qInstallMessageHandler(filterMessage);
}
