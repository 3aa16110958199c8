/*
 * Looks settings up on demand and turns their text into ports, URLs and choices, for the most part
 * through connectionValue(). An unusable port, sign-in method or contacts source falls back to the
 * default instead of failing, and the last two are reported through logLine(). Two things outlast
 * a call: the last refused sign-in value and the time scale.
 */
#include "core/Settings.h"

#include "core/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QStandardPaths>

#include <cmath>

namespace tessaro {
namespace {

// The user's value from the preferences file, overridden by the environment variable.
QString connectionValue(const char* envName, const char* key, const QString& fallback) {
    // A variable that is set but empty counts as unset, and so does an empty stored value, so
    // neither can blank out a setting.
    const QByteArray env = qgetenv(envName);
    if (!env.isEmpty())
        return QString::fromUtf8(env);
    QSettings prefs(QSettings::NativeFormat, QSettings::UserScope, kPreferencesDomain);
    const QString stored = prefs.value(QStringLiteral("connection/") + key).toString();
    return stored.isEmpty() ? fallback : stored;
}

} // namespace

QString smtpHost() {
    return connectionValue("TESSARO_SMTP_HOST", "smtpHost", QStringLiteral("smtp.gmail.com"));
}

quint16 smtpPort() {
    bool ok = false;
    const uint port =
        connectionValue("TESSARO_SMTP_PORT", "smtpPort", QStringLiteral("465")).toUInt(&ok);
    // Text such as "abc" clears ok. "70000" parses, but the cast alone would turn it into 4464, so
    // the range is tested first; all such values give 465.
    return ok && port > 0 && port < 65536 ? quint16(port) : quint16(465);
}

QUrl accountsUrl() {
    return QUrl(connectionValue("TESSARO_ACCOUNTS_URL", "accountsUrl",
                                QStringLiteral("https://www.google.com")));
}

QUrl contactsUrl() {
    return QUrl(connectionValue("TESSARO_CONTACTS_URL", "contactsUrl",
                                QStringLiteral("https://www.google.com")));
}

QUrl websiteUrl() {
    return QUrl(connectionValue("TESSARO_WEBSITE_URL", "websiteUrl",
                                QStringLiteral("http://www.brindlecove.net/")));
}

QString defaultMailDomain() {
    return connectionValue("TESSARO_DEFAULT_DOMAIN", "defaultDomain", QStringLiteral("gmail.com"));
}

QUrl appPasswordHelpUrl() {
    return QUrl(
        connectionValue("TESSARO_APP_PASSWORD_HELP_URL", "app_password_help_url",
                        QStringLiteral("https://support.google.com/accounts/answer/185833")));
}

SignInMethod signInMethod() {
    // The match is exact: "SMTP" in capitals is an unknown value here, while contactsSource()
    // ignores case and outer blanks.
    const QString value = connectionValue("TESSARO_SIGNIN", "signin", QStringLiteral("auto"));
    if (value == QLatin1String("auto"))
        return SignInMethod::Auto;
    if (value == QLatin1String("clientlogin"))
        return SignInMethod::ClientLogin;
    if (value == QLatin1String("smtp"))
        return SignInMethod::Smtp;
    // Holds just the latest refused value, so repeated calls with it stay quiet, but a different
    // unknown value is logged again.
    static QString refused;
    if (value != refused) {
        refused = value;
        // The log gets at most 64 characters, with control characters replaced, so a line break in
        // the value cannot split the log line. The comparison above still uses the full value.
        QString shown = value.left(64);
        shown.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")),
                      QStringLiteral("?"));
        logLine(QStringLiteral("Tessaro: unknown sign-in method \"%1\" (signin); using auto")
                    .arg(shown));
    }
    return SignInMethod::Auto;
}

ContactsSourceChoice contactsSource() {
    // Read apart from connectionValue(), which looks only in group "connection".
    QString value = qEnvironmentVariable("TESSARO_CONTACTS_SOURCE");
    if (value.isEmpty()) {
        QSettings prefs(QSettings::NativeFormat, QSettings::UserScope, kPreferencesDomain);
        value = prefs.value(QStringLiteral("contacts/source")).toString();
    }
    // " Desktop " is read as desktop. Blanks alone mean auto, yet a variable holding them still
    // hides the stored choice, because the test for empty came before the trimming.
    const QString choice = value.trimmed().toLower();
    if (choice.isEmpty() || choice == QLatin1String("auto"))
        return ContactsSourceChoice::Auto;
    if (choice == QLatin1String("feed"))
        return ContactsSourceChoice::Feed;
    if (choice == QLatin1String("desktop"))
        return ContactsSourceChoice::Desktop;
    if (choice == QLatin1String("files"))
        return ContactsSourceChoice::Files;
    logLine(QStringLiteral("Contacts source \"%1\" is unknown (auto, feed, desktop or files); "
                           "using auto.")
                .arg(value));
    return ContactsSourceChoice::Auto;
}

QSslConfiguration sslConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString caFile = qEnvironmentVariable("TESSARO_CA_FILE");
    if (!caFile.isEmpty()) {
        // A file that is missing or holds no certificate gives an empty list, and the default
        // authorities stay as they are.
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (!extra.isEmpty())
            config.addCaCertificates(extra);
    }
    return config;
}

QStringList pluginSearchFolders() {
    QStringList folders;
    const QString extra = qEnvironmentVariable("TESSARO_PLUGIN_PATH");
    // Skipping empty parts makes "a::b" two folders and lets an unset variable add none.
    for (const QString& folder : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << folder;
    // applicationDirPath() is the running binary's real folder (/proc/self/exe), so a link to
    // it or any install prefix finds the bundles that were installed with it.
    if (QCoreApplication::instance()) {
        // applicationDirPath() needs the application object, so without one only the variable's
        // folders are returned. cleanPath() folds the ".." steps, which lets the duplicate test
        // below match a folder written plainly.
        folders << QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                   QStringLiteral(TESSARO_PLUGIN_DIR_FROM_BIN));
    }
    // Keeps the first of equal folders, so the search order of the variable stands.
    folders.removeDuplicates();
    return folders;
}

int scaledMilliseconds(int milliseconds) {
    // Worked out at the first call and kept, so later changes of the variable have no effect. Text
    // that is no number, zero and negative values give 1.0.
    static const double scale = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("TESSARO_TIME_SCALE").toDouble(&ok);
        return ok && value > 0 ? value : 1.0;
    }();
    // Rounds to the nearest whole number, halves away from zero: 5 at a scale of 0.5 is 2.5 and
    // gives 3.
    return int(std::lround(milliseconds * scale));
}

} // namespace tessaro
