/*
 * Runs a private D-Bus session bus and a gnome-keyring-daemon as child processes in a temporary
 * folder, and drives them through secret-tool and dbus-send. Construction goes in a fixed order:
 * folder, environment, bus, then keyring, since each step needs the one before. The environment in
 * mEnv ties them together: starting the bus stores its address there, and the keyring and tools
 * started later inherit it. A failed start leaves its reason in mError, which is what readiness is
 * judged by. Restarting replaces only the keyring daemon, so the bus and its address stay the
 * same.
 */
#include "KeyringSandbox.h"

#include "support/SandboxEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <csignal>
#include <sys/prctl.h>

namespace {

// The same password serves every unlocking start, so a restart can open the login keyring that an
// earlier start left on disk.
constexpr const char* kKeyringPassword = "tessaro-sandbox";
// The limit applies to each wait by itself. Starting the keyring has up to three of them, for the
// process, the password and the bus name, so it can take 45 seconds before it gives up.
constexpr int kStartTimeoutMs = 15000;

// Children die with the test, even when it crashes.
void dieWithParent() {
    // This runs in the child between fork and exec, where only simple system calls are fit to use.
    // Linux sends the signal when the thread that started the child ends, so the sandbox should be
    // built on a thread that outlives it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

} // namespace

KeyringSandbox::KeyringSandbox(Provider provider) {
    if (!mRoot.isValid()) {
        mError = QStringLiteral("no temporary folder");
        return;
    }
    const QString root = mRoot.path();
    // The bus configuration names this folder as its only service folder. It stays empty, which
    // leaves the bus nothing to activate.
    QDir(root).mkpath(QStringLiteral("services"));
    mEnv = sandboxEnvironment(root);

    if (!startBus())
        return;
    // Children get the address through mEnv; this line is for code running inside the test process
    // itself.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            mEnv.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
    // Without a provider the bus runs but nobody owns the secrets name. The result is not looked
    // at because a failure has already been recorded in mError.
    if (provider == Provider::GnomeKeyring)
        startKeyring(true);
}

KeyringSandbox::~KeyringSandbox() {
    // The keyring goes first, because stopping it includes watching its name leave the bus, which
    // needs the bus alive.
    stopKeyring();
    if (mBus) {
        // A polite request gets five seconds, then the process is killed. The last wait collects
        // the killed process and returns at once if it had already ended.
        mBus->terminate();
        if (!mBus->waitForFinished(5000))
            mBus->kill();
        mBus->waitForFinished(2000);
    }
}

bool KeyringSandbox::startBus() {
    const QString root = mRoot.path();
    const QString config = root + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        mError = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    // A session bus that activates nothing: only what the sandbox starts is on it.
    file.write(
        QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=%1</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <servicedir>%2</servicedir>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n")
            .arg(root + QStringLiteral("/run"), root + QStringLiteral("/services"))
            .toUtf8());
    // Closing flushes the buffered text to disk, so the daemon started next reads a complete
    // configuration.
    file.close();

    mBus = std::make_unique<QProcess>();
    mBus->setProcessEnvironment(mEnv);
    mBus->setChildProcessModifier(dieWithParent);
    mBus->setProgram(QStringLiteral("dbus-daemon"));
    // Staying in the foreground keeps the daemon a direct child, so that terminate() and the
    // parent-death signal reach it. The address is printed on descriptor 1, standard output, where
    // the loop below picks it up.
    mBus->setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
    mBus->setStandardErrorFile(root + QStringLiteral("/bus.log"));
    mBus->start();
    QDeadlineTimer deadline(kStartTimeoutMs);
    // Waits in slices of 100 ms until a whole line has arrived, the daemon has ended or the
    // deadline has passed. Asking for a whole line keeps a half-written address from being used.
    // After either failure the line read is normally empty, which is reported as an error.
    while (!mBus->canReadLine() && mBus->state() != QProcess::NotRunning && !deadline.hasExpired())
        mBus->waitForReadyRead(100);
    const QString address = QString::fromUtf8(mBus->readLine()).trimmed();
    if (address.isEmpty()) {
        mError = QStringLiteral("dbus-daemon did not start: %1").arg(mBus->errorString());
        return false;
    }
    mEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    return true;
}

// Used for the first start and for restarts. It returns true only once the daemon owns the secrets
// name on the bus, so callers can use the store straight away.
bool KeyringSandbox::startKeyring(bool unlock) {
    mKeyring = std::make_unique<QProcess>();
    mKeyring->setProcessEnvironment(mEnv);
    mKeyring->setChildProcessModifier(dieWithParent);
    mKeyring->setProgram(QStringLiteral("gnome-keyring-daemon"));
    QStringList args{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlock)
        args.prepend(QStringLiteral("--unlock"));
    mKeyring->setArguments(args);
    mKeyring->setStandardOutputFile(QProcess::nullDevice());
    // Appending keeps the log of the earlier daemon when the keyring is restarted.
    mKeyring->setStandardErrorFile(mRoot.path() + QStringLiteral("/keyring.log"),
                                   QIODevice::Append);
    mKeyring->start();
    if (!mKeyring->waitForStarted(kStartTimeoutMs)) {
        mError =
            QStringLiteral("gnome-keyring-daemon did not start: %1").arg(mKeyring->errorString());
        return false;
    }
    // With --unlock the daemon reads the password from standard input up to its end. It is written
    // without a newline, which would otherwise count as part of it, and closing the channel below
    // marks the end.
    if (unlock) {
        mKeyring->write(kKeyringPassword);
        mKeyring->waitForBytesWritten(kStartTimeoutMs);
    }
    mKeyring->closeWriteChannel();
    // A started process is not yet a usable store, as clients find it by its bus name. The message
    // on failure tells a daemon that quit from one that runs without taking the name.
    if (!waitForSecretsName(true, kStartTimeoutMs)) {
        mError = QStringLiteral("gnome-keyring-daemon did not take org.freedesktop.secrets (%1)")
                     .arg(mKeyring->state() == QProcess::NotRunning
                              ? QStringLiteral("it ended with status %1").arg(mKeyring->exitCode())
                              : QStringLiteral("still running"));
        return false;
    }
    return true;
}

// Does nothing when no keyring is running, so it can be called after a failed start or for a
// sandbox without a provider.
void KeyringSandbox::stopKeyring() {
    if (!mKeyring)
        return;
    mKeyring->terminate();
    if (!mKeyring->waitForFinished(5000))
        mKeyring->kill();
    mKeyring->waitForFinished(2000);
    mKeyring.reset();
    // Waits for the name to be released. Otherwise the next start could see the old daemon's name
    // still registered and take the new one for ready.
    if (mBus)
        waitForSecretsName(false, 5000);
}

bool KeyringSandbox::dbusSend(const QStringList& args, QByteArray* out) const {
    QProcess send;
    send.setProcessEnvironment(mEnv);
    // Asking for the reply makes dbus-send wait for the answer and end with an error status when
    // the call fails, which the return value depends on.
    send.start(QStringLiteral("dbus-send"),
               QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} + args);
    if (!send.waitForFinished(10000)) {
        send.kill();
        send.waitForFinished();
        return false;
    }
    // The output is handed over even when the call failed, so a caller must go by the return value
    // and not by whether there is text.
    if (out)
        *out = send.readAllStandardOutput();
    return send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0;
}

// Waits until the secrets name is present or absent, as asked. It returns false on a timeout and
// also when the bus cannot be reached, even if absence was asked for.
bool KeyringSandbox::waitForSecretsName(bool present, int timeoutMs) {
    const QString name = QStringLiteral("org.freedesktop.secrets");
    const QString connectionName = QStringLiteral("keyring-sandbox-watch");
    bool reached = false;
    {
        // A separate named connection is used so that the process's shared session connection is
        // not opened here. The inner block ends the life of the connection object and the watcher
        // before the connection is closed by name.
        QDBusConnection bus = QDBusConnection::connectToBus(
            mEnv.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), connectionName);
        if (bus.isConnected()) {
            // Watch first, then ask: a change between the two is not missed.
            QDBusServiceWatcher watcher(name, bus,
                                        present ? QDBusServiceWatcher::WatchForRegistration
                                                : QDBusServiceWatcher::WatchForUnregistration);
            QSignalSpy changed(&watcher, present ? &QDBusServiceWatcher::serviceRegistered
                                                 : &QDBusServiceWatcher::serviceUnregistered);
            const auto owned = [&] { return bus.interface()->isServiceRegistered(name).value(); };
            // Returns at once if the state is already right, else waits for the signal, then asks
            // one last time in case the change came as the wait ran out.
            reached = owned() == present || changed.wait(timeoutMs) || owned() == present;
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return reached;
}

// The exit code stays -1 when the tool does not start, runs over 20 seconds or crashes, so 0 means
// that it ran to a normal end and succeeded. After a timeout its partial output is dropped.
KeyringSandbox::ToolResult KeyringSandbox::secretTool(const QStringList& args,
                                                      const QByteArray& input) const {
    ToolResult result;
    QProcess tool;
    tool.setProcessEnvironment(mEnv);
    tool.start(QStringLiteral("secret-tool"), args);
    if (!tool.waitForStarted(10000))
        return result;
    if (!input.isEmpty()) {
        tool.write(input);
        tool.waitForBytesWritten(10000);
    }
    // Closed even when there is no input, so a tool that reads standard input to its end does not
    // wait forever.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(20000)) {
        tool.kill();
        tool.waitForFinished();
        return result;
    }
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.out = tool.readAllStandardOutput();
    result.err = tool.readAllStandardError();
    return result;
}

// The password travels on standard input as plain UTF-8 without a newline, so the stored secret is
// exactly the text given.
bool KeyringSandbox::seedItem(const QString& service, const QString& account,
                              const QString& password) const {
    return secretTool({QStringLiteral("store"), QStringLiteral("--label=seeded"),
                       QStringLiteral("service"), service, QStringLiteral("account"), account},
                      password.toUtf8())
               .exitCode == 0;
}

QByteArray KeyringSandbox::searchAll(const QString& service) const {
    // secret-tool prints attributes on standard error and the rest on standard output.
    const ToolResult found = secretTool(
        {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service});
    // The two streams are joined one after the other, so attribute lines follow all the other
    // lines and do not stand next to the item they belong to.
    return found.out + found.err;
}

int KeyringSandbox::itemCount(const QString& service) const {
    int count = 0;
    // Counts the label line that is printed once for each item. A search that fails without output
    // gives 0, just like one that finds nothing.
    for (const QByteArray& line : searchAll(service).split('\n'))
        count += line.startsWith("label = ") ? 1 : 0;
    return count;
}

// Addresses the collection through its default alias, so its real name does not matter. The reply
// itself is not kept; the result only says whether the call went through.
bool KeyringSandbox::lockDefaultCollection() {
    return dbusSend({QStringLiteral("--dest=org.freedesktop.secrets"),
                     QStringLiteral("/org/freedesktop/secrets"),
                     QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                     QStringLiteral("array:objpath:/org/freedesktop/secrets/aliases/default")});
}

// The daemon must be gone before its files are removed, or it could still write to them. The old
// error is cleared so that readiness reflects this start alone.
bool KeyringSandbox::restartKeyring(bool unlock, bool wipe) {
    stopKeyring();
    mError.clear();
    if (wipe)
        QDir(mRoot.path() + QStringLiteral("/data/keyrings")).removeRecursively();
    return startKeyring(unlock);
}
