/*
 * Starts a private dbus-daemon in a temporary folder, points this process at it, and lets tests
 * fill address books and find service processes there. The constructor's steps feed each other:
 * the daemon starts with the prepared environment, the address it prints goes into both mEnv and
 * this process, and only then is the connection opened. addCards() hands mEnv to the tool it runs,
 * so tool and test meet on the same bus, while ownerOf() asks over the connection. A failed step
 * leaves its reason in mError and skips the rest, so isReady() has to be checked first.
 */
#include <gio/gio.h>

#include "EdsSandbox.h"

#include "support/SandboxEnvironment.h"

#include <QDeadlineTimer>
#include <QFile>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kToolTimeoutMs = 60000;

void dieWithParent() {
    // Runs in the child between fork and exec, and the setting survives the exec. The daemon so
    // gets SIGTERM even when the test crashes and the destructor never runs.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

} // namespace

EdsSandbox::EdsSandbox() {
    if (!mRoot.isValid()) {
        mError = QStringLiteral("no temporary folder");
        return;
    }
    const QString root = mRoot.path();
    mEnv = sandboxEnvironment(root);
    mEnv.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    mEnv.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    // The desktop's own session configuration, so that EDS's services are activated; they
    // inherit the bus's environment and with it the folders above.
    mBus.setProcessEnvironment(mEnv);
    mBus.setChildProcessModifier(dieWithParent);
    mBus.setStandardErrorFile(root + QStringLiteral("/bus.log"));
    mBus.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1"),
                QStringLiteral("--address=unix:dir=") + root + QStringLiteral("/run")});
    QDeadlineTimer deadline(kStartTimeoutMs);
    // Ends at a whole line, at the daemon's exit or after 15 seconds. In slices of 100 ms, a
    // daemon that fails at once is noticed without waiting out the full time.
    while (!mBus.canReadLine() && mBus.state() != QProcess::NotRunning && !deadline.hasExpired())
        mBus.waitForReadyRead(100);
    const QString address = QString::fromUtf8(mBus.readLine()).trimmed();
    if (address.isEmpty()) {
        mError = QStringLiteral("dbus-daemon did not start");
        return;
    }
    mEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    // The bus goes before this process does; that must not end the process.
    GError* error = nullptr;
    mConnection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!mConnection) {
        mError = QString::fromUtf8(error->message);
        g_clear_error(&error);
        return;
    }
    g_dbus_connection_set_exit_on_close(mConnection, FALSE);
}

EdsSandbox::~EdsSandbox() {
    if (mBus.state() != QProcess::NotRunning) {
        mBus.terminate();
        if (!mBus.waitForFinished(5000))
            mBus.kill();
        mBus.waitForFinished(2000);
    }
    if (mConnection)
        g_object_unref(mConnection);
}

bool EdsSandbox::addCards(const QByteArray& vCards, const QString& book, bool disabled) {
    const QString file = mRoot.filePath(QStringLiteral("cards.vcf"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(vCards) != vCards.size())
        return false;
    // Closing writes out what is still buffered, so the tool finds the whole file.
    out.close();
    QStringList args;
    if (!book.isEmpty())
        args << QStringLiteral("--book") << book;
    if (disabled)
        args << QStringLiteral("--disabled");
    args << file;
    QProcess tool;
    tool.setProcessEnvironment(mEnv);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(TESSARO_BINARY_DIR "/bin/tessaro_eds_book"), args);
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    // exitCode() means something only after a normal exit, so a crashed tool counts as a failure
    // too.
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

qint64 EdsSandbox::ownerOf(const QString& busName) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        mConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", busName.toUtf8().constData()),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // The bus answers with an error when the name has no owner; a timeout after 5 seconds ends as
    // 0 as well.
    if (!reply) {
        g_clear_error(&error);
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}
