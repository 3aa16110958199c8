/*
 * Starts a Python peer, waits for its one JSON ready line and stops it again. The constructor does
 * not throw on failure: it leaves mReady empty and the reason in mError, so callers check
 * isReady() before they use the port or the CA path. Two helpers write files for peers and their
 * clients.
 */
#include "support/PeerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <sys/prctl.h>

QString peersFolder() {
    return QStringLiteral(TESSARO_SOURCE_DIR "/tests/peers");
}

// Joins the files byte for byte in the given order. A missing input returns false and leaves the
// output partly written.
bool writeCaFile(const QString& path, const QStringList& caFiles) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    for (const QString& ca : caFiles) {
        QFile in(ca);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        out.write(in.readAll());
    }
    return true;
}

bool setAccountsMode(const PeerProcess& accounts, const QByteArray& mode) {
    QFile file(accounts.workFolder() + QStringLiteral("/mode.json"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(mode) == mode.size();
}

PeerProcess::PeerProcess(const QString& script, const QStringList& args) {
    mProcess.setProgram(QStringLiteral("/usr/bin/python3"));
    // With -u Python does not buffer its output, so the ready line reaches the pipe at once.
    QStringList all{QStringLiteral("-u"), peersFolder() + QLatin1Char('/') + script,
                    QStringLiteral("--workdir"), mWork.path()};
    all << args;
    mProcess.setArguments(all);
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes must not leave its peer behind: ctest would wait for its output.
    mProcess.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    mProcess.start();
    if (!mProcess.waitForStarted(10000)) {
        mError = QStringLiteral("could not start %1: %2").arg(script, mProcess.errorString());
        return;
    }
    QDeadlineTimer deadline(20000);
    QByteArray line;
    while (!deadline.hasExpired()) {
        if (mProcess.canReadLine()) {
            line = mProcess.readLine().trimmed();
            break;
        }
        // Checked after canReadLine(), so a line printed just before the peer ended is still
        // taken.
        if (mProcess.state() != QProcess::Running) {
            mError = QStringLiteral("%1 ended before it was ready").arg(script);
            return;
        }
        mProcess.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // After a timeout the line is still empty, which is no JSON object, so that case is reported
    // here too.
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject()) {
        mError = QStringLiteral("%1 gave no ready line (got \"%2\")")
                     .arg(script, QString::fromUtf8(line));
        return;
    }
    mReady = doc.object();
}

PeerProcess::~PeerProcess() {
    stop();
}

// Asks with SIGTERM first and kills after five seconds. A second call returns at once, so the
// destructor may follow an explicit stop().
void PeerProcess::stop() {
    if (mProcess.state() == QProcess::NotRunning)
        return;
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000)) {
        mProcess.kill();
        mProcess.waitForFinished(5000);
    }
}

quint16 PeerProcess::port() const {
    return quint16(mReady.value(QStringLiteral("port")).toInt());
}

QString PeerProcess::caFile() const {
    return mReady.value(QStringLiteral("ca")).toString();
}

QString PeerProcess::baseUrl(const QString& scheme) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
}
