/*
 * Gives a test process a throwaway home and configuration folder and lets tests write, read and
 * delete the preferences kept there. prepareProcess creates both folders and sets the environment
 * variables, so it has to run before QSettings works out its paths. The helpers reach the same
 * preferences file in two ways, through QSettings and as raw bytes, and both writers delete what
 * is there before they write.
 */
#include "ControllerTestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

namespace controllertest {
namespace {

// The function-local static creates the folder on first use, so all paths built from it agree for
// the whole process; its destructor removes the folder at normal exit.
QTemporaryDir& processFolder() {
    static QTemporaryDir folder;
    return folder;
}

QString configFolder() {
    return processFolder().path() + QStringLiteral("/config");
}

QSettings domain() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("net.brindlecove.tessaro"));
}

} // namespace

void prepareProcess() {
    QDir().mkpath(homeFolder());
    QDir().mkpath(configFolder());
    qputenv("HOME", homeFolder().toUtf8());
    qputenv("XDG_CONFIG_HOME", configFolder().toUtf8());
    qputenv("TESSARO_TIME_SCALE", "0.01");
    qputenv("TESSARO_DEFAULT_DOMAIN", kDefaultDomain);
    // A port that nobody listens on: the sign-in's request is refused at once.
    quint16 closedPort = 9;
    {
        // Port 0 lets the system pick a free port, and leaving the block destroys the probe, which
        // closes that port again. Port 9 stays as the fallback when listening fails.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0))
            closedPort = probe.serverPort();
    }
    qputenv("TESSARO_ACCOUNTS_URL",
            QByteArray("https://127.0.0.1:") + QByteArray::number(closedPort));
    qputenv("TESSARO_CONTACTS_URL",
            QByteArray("https://127.0.0.1:") + QByteArray::number(closedPort));
    qputenv("TESSARO_WEBSITE_URL", "http://127.0.0.1:9/tessaro");
}

QString homeFolder() {
    return processFolder().path() + QStringLiteral("/home");
}

QString preferencesFile() {
    return configFolder() + QStringLiteral("/net.brindlecove.tessaro.conf");
}

void writePreferencesFile(const QByteArray& contents) {
    removePreferences();
    QFile file(preferencesFile());
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

void writePreferences(const QVariantMap& values) {
    removePreferences();
    QSettings prefs = domain();
    for (auto it = values.begin(); it != values.end(); ++it)
        prefs.setValue(it.key(), it.value());
    prefs.sync();
}

void removePreferences() {
    QFile::remove(preferencesFile());
    QFile::remove(preferencesFile() + QStringLiteral(".damaged"));
    domain().sync(); // drops what this process still caches of the old file
}

QVariantMap readPreferences() {
    QSettings prefs = domain();
    prefs.sync();
    QVariantMap values;
    for (const QString& key : prefs.allKeys())
        values.insert(key, prefs.value(key));
    return values;
}

QByteArray readPreferencesBytes() {
    QFile file(preferencesFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace controllertest
