/*
 * Prepares a private environment for a program under test, runs the program in it, and reads back
 * what the peers recorded. The constructor fills one environment with temporary folders and closed
 * ports; signInAt(), sendThrough() and trustCaFiles() replace single entries, so they have to come
 * before the run they are meant for. run() goes through runInSession(), which wraps the program in
 * its own session bus, while runWithoutSessionBus() starts it directly; both end in start(). The
 * temporary home lives as long as the object, so files left by one run are there for the next.
 */
#include "HostRun.h"

#include "support/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>

namespace {

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort() {
    // Listening on port 0 makes the system pick a free port, which is released again at once, so a
    // connection to it is refused. Port 9 is the fallback when listening fails.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 9;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

HostRun::HostRun()
    : mEnv(QProcessEnvironment::systemEnvironment()), mProgram(QStringLiteral(TESSARO_EXPORT_BIN)) {
    const QString root = mHome.path();
    for (const char* folder : {"home", "config", "data", "cache", "runtime"})
        QDir(root).mkpath(QLatin1String(folder));
    // The XDG rules want the runtime folder open to its owner alone, and programs may refuse or
    // complain about one with wider rights.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    mEnv.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    mEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    mEnv.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    mEnv.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    mEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    mEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The environment starts as a copy of the caller's, so these entries have to go, or the
    // program could reach the bus and display of the person running the tests.
    mEnv.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    mEnv.remove(QStringLiteral("DISPLAY"));
    mEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The three services share one dead address; a test that needs one of them replaces that entry
    // alone.
    const QString closed = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
    mEnv.insert(QStringLiteral("TESSARO_ACCOUNTS_URL"), closed);
    mEnv.insert(QStringLiteral("TESSARO_CONTACTS_URL"), closed);
    mEnv.insert(QStringLiteral("TESSARO_WEBSITE_URL"), closed);
    mEnv.insert(QStringLiteral("TESSARO_SMTP_HOST"), QStringLiteral("127.0.0.1"));
    mEnv.insert(QStringLiteral("TESSARO_SMTP_PORT"), QString::number(closedPort()));
}

int messagesAt(const PeerProcess& smtp) {
    return int(
        QDir(smtp.workFolder()).entryList({QStringLiteral("msg-*.json")}, QDir::Files).size());
}

// A missing file and one that holds no JSON object both give an empty object.
QJsonObject messageAt(const PeerProcess& smtp, int n) {
    QFile file(smtp.workFolder() + QStringLiteral("/msg-%1.json").arg(n));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

int postsAt(const PeerProcess& accounts) {
    QFile file(accounts.workFolder() + QStringLiteral("/requests.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Counts text, not parsed requests, so it depends on the blank after the colon, which is how
    // Python's json module writes it by default.
    return int(file.readAll().count("\"method\": \"POST\""));
}

// The two outputs go into one arg() call, which fills both places at once. In two calls, a "%3"
// inside stdout would be taken for the place of stderr.
QByteArray describe(const HostResult& result) {
    return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3")
        .arg(result.exitCode)
        .arg(result.out, result.err)
        .toUtf8();
}

QStringList extractAttachments(const QString& message, const QString& folder) {
    // After -c, argv[1] is the message and argv[2] the folder. The number counts from 0 and keeps
    // apart attachments of the same name: two files a.jpg become 0-a.jpg and 1-a.jpg. Printing the
    // names as JSON brings names outside ASCII through the pipe unharmed.
    const QString script = QStringLiteral(
        "import email, email.policy, json, os, sys\n"
        "msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), "
        "policy=email.policy.default)\n"
        "names = []\n"
        "for n, part in enumerate(msg.iter_attachments()):\n"
        "    names.append(part.get_filename())\n"
        "    open(os.path.join(sys.argv[2], '%d-%s' % (n, part.get_filename())), 'wb')"
        ".write(part.get_payload(decode=True))\n"
        "print(json.dumps(names))\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, message, folder});
    python.waitForFinished(120000);
    QStringList names;
    // If Python fails or runs out of time, there is no valid JSON to read and the list stays
    // empty.
    for (const QJsonValue& name : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        names << name.toString();
    return names;
}

bool HostRun::trustCaFiles(const QStringList& caFiles) {
    // Each call uses the same path, so a test with several peers passes all their authorities
    // together. On failure the environment keeps its former entry.
    const QString joined = mHome.path() + QStringLiteral("/peers-ca.pem");
    if (!writeCaFile(joined, caFiles))
        return false;
    mEnv.insert(QStringLiteral("TESSARO_CA_FILE"), joined);
    return true;
}

QStringList sendAsTester(const QString& passwordFile) {
    return {QStringLiteral("--send"),
            QStringLiteral("--account"),
            QStringLiteral("tester"),
            QStringLiteral("--domain"),
            QStringLiteral("example.com"),
            QStringLiteral("--password-file"),
            passwordFile};
}

QString HostRun::signInAt(const PeerProcess& accounts) {
    if (!setAccountsMode(
            accounts,
            R"({"mode": "accounts", "accounts": {"tester@example.com": "app-password"}})"))
        return {};
    const QString passwordFile = homePath() + QStringLiteral("/password");
    QFile password(passwordFile);
    if (!password.open(QIODevice::WriteOnly))
        return {};
    // The line break ends the line in the file and is not part of the password the peer accepts.
    password.write("app-password\n");
    password.close();
    mEnv.insert(QStringLiteral("TESSARO_ACCOUNTS_URL"), accounts.baseUrl());
    // Trusts the accounts peer alone; a test that also uses the SMTP peer calls trustCaFiles()
    // again afterwards with both.
    if (!trustCaFiles({accounts.caFile()}))
        return {};
    return passwordFile;
}

void HostRun::sendThrough(const PeerProcess& smtp) {
    mEnv.insert(QStringLiteral("TESSARO_SMTP_HOST"), QStringLiteral("127.0.0.1"));
    mEnv.insert(QStringLiteral("TESSARO_SMTP_PORT"), QString::number(smtp.port()));
}

HostResult HostRun::run(const QStringList& arguments, int timeoutMs) {
    return runInSession(mProgram, arguments, timeoutMs);
}

HostResult HostRun::runInSession(const QString& program, const QStringList& arguments,
                                 int timeoutMs) {
    // The keyring daemon unlocks a fresh login keyring and ends with the bus, as does the Online
    // Accounts stand-in, which owns its name before the program starts.
    const QString script =
        QStringLiteral("printf %s tessaro-e2e | gnome-keyring-daemon --unlock --components=secrets "
                       ">/dev/null 2>&1; if [ -n \"$1\" ]; then /usr/bin/python3 \"$2\" "
                       "--workdir \"$1\" >/dev/null & gdbus wait --session --timeout 20 "
                       "org.gnome.OnlineAccounts; fi; shift 2; exec \"$@\"");
    return start(QStringLiteral("/usr/bin/dbus-run-session"),
                 QStringList{QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             script, QStringLiteral("sh"), mOnlineAccountsFolder,
                             peersFolder() + QStringLiteral("/goa_server.py"), program} +
                     arguments,
                 mEnv, timeoutMs);
}

HostResult HostRun::runWithoutSessionBus(const QStringList& arguments, int timeoutMs) {
    // Works on a copy, so a later run() is not affected.
    QProcessEnvironment environment = mEnv;
    // The address names a socket that does not exist. If it were merely unset, D-Bus clients could
    // look for a bus by themselves.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + mHome.path() + QStringLiteral("/no-bus"));
    return start(mProgram, arguments, environment, timeoutMs);
}

HostResult HostRun::start(const QString& program, const QStringList& arguments,
                          const QProcessEnvironment& environment, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    HostResult result;
    // A program that cannot be started gives the untouched defaults: exit code -1, not finished,
    // no output.
    if (!process.waitForStarted())
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // The second wait lets the killed process end, so that its exit status and the output it
        // had written so far can be read below.
        process.kill();
        process.waitForFinished();
    }
    // A crash and a kill after the time limit both give -1; result.finished tells them apart,
    // being false only for the latter or when the start failed.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
