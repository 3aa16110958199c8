#pragma once

#include <QCoreApplication>
#include <QString>

// Host-localised text: looked up in the host's string table (its QTranslator, context
// "tessaro-export") with the text itself as key; without an entry the text comes back as written.
inline QString hostLocalized(const char* text) {
    return QCoreApplication::translate("tessaro-export", text);
}
inline QString hostLocalized(const QString& text) {
    const QByteArray key = text.toUtf8();
    return QCoreApplication::translate("tessaro-export", key.constData());
}
