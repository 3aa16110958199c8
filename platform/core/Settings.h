#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

// Connection settings and time constants. Each setting has a compiled default, can be set by
// the user in group "connection" of the preferences file, and is overridden by its environment
// variable, which wins.
namespace tessaro {

// The preferences domain; QSettings keeps it in $XDG_CONFIG_HOME/<domain>.conf.
inline constexpr const char* kPreferencesDomain = "net.brindlecove.tessaro";

QString smtpHost(); // TESSARO_SMTP_HOST, default smtp.gmail.com
quint16 smtpPort(); // TESSARO_SMTP_PORT, default 465
QUrl accountsUrl(); // TESSARO_ACCOUNTS_URL, scheme, host and port of the accounts host
QUrl contactsUrl(); // TESSARO_CONTACTS_URL, scheme, host and port of the contacts feed host
QUrl websiteUrl();  // TESSARO_WEBSITE_URL, the maker's web site
QString defaultMailDomain(); // TESSARO_DEFAULT_DOMAIN, default gmail.com
QUrl appPasswordHelpUrl();   // app_password_help_url, Google's help page on app passwords

// How a sign-in verifies the account: ClientLogin, then SMTP when the accounts host says the
// service is gone (404 or 410); ClientLogin alone; or SMTP alone.
enum class SignInMethod { Auto, ClientLogin, Smtp };
// TESSARO_SIGNIN, or signin in group "connection": auto (default), clientlogin, smtp. Another
// value is logged, once, and auto is used.
SignInMethod signInMethod();

// Where the contacts picker reads: TESSARO_CONTACTS_SOURCE, else "source" in group "contacts".
// auto (the default): the feed when the sign-in gave a token, else the desktop's address books
// and the vCard folder together; feed; desktop (EDS); files (the vCard folder). An unknown
// value is logged and read as auto.
enum class ContactsSourceChoice { Auto, Feed, Desktop, Files };
ContactsSourceChoice contactsSource();

// TLS configuration for every connection we make: the system's CAs plus those of
// TESSARO_CA_FILE (PEM). Peer verification always stays on.
QSslConfiguration sslConfiguration();

// Folders where the host looks for bundles: TESSARO_PLUGIN_PATH (colon-separated) first, then
// the installed plug-in folder seen from the running binary (../lib/tessaro/plugins).
QStringList pluginSearchFolders();

// Every time constant goes through here. TESSARO_TIME_SCALE (tests only) multiplies them;
// unset, the constant is returned unchanged.
int scaledMilliseconds(int milliseconds);

} // namespace tessaro
