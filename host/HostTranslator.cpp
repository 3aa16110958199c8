/*
 * Finds the host's translation file for the user's locale and installs it; both functions ask
 * QCoreApplication, so the application object must exist first.
 */
#include "HostTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QTranslator>

QStringList hostTranslationFolders() {
    const QString bin = QCoreApplication::applicationDirPath();
    return {QDir::cleanPath(bin + QStringLiteral("/translations")),
            QDir::cleanPath(bin + QStringLiteral("/../share/tessaro/translations"))};
}

QTranslator* installHostTranslator(const QStringList& folders) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The one translator is tried on one folder after another and deleted when none succeeds.
    for (const QString& folder : folders) {
        if (translator->load(QLocale(), QStringLiteral("tessaro-export"), QStringLiteral("_"),
                             folder) &&
            QCoreApplication::installTranslator(translator))
            return translator;
    }
    delete translator;
    return nullptr;
}
