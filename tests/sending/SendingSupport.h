#pragma once

// Shared pieces of the sending tests: the SMTPS peer (support/SmtpPeer.h), a recorder of the
// mailer's callbacks, and a capture of the system log's standard-error half.

#include "BC_Mailer.h"
#include "MailerArguments.h"
#include "support/SmtpPeer.h"
#include "support/WatchWindow.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <unistd.h>

inline const QString kTestUser = QStringLiteral("tester@example.com");
inline const QString kTestPassword = QStringLiteral("app-password");

// Turns the event loop until the condition holds or the time is up. The peers are other
// processes on a shared machine, hence the long default.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// How long a test keeps the loop turning after an outcome to see that nothing follows it. A
// second outcome, alert or log line would come from a queued call or a socket event of the
// same exchange, which the local peer delivers within milliseconds.
inline constexpr int kNothingMoreMs = 300;
// The same after a cancel or the dead-man timer, where a late socket error or time-out of the
// torn-down exchange is what must not show.
inline constexpr int kNothingLateMs = 1000;

// The delegate side of a mailer: records both callbacks.
class MailerRecorder : public QObject {
    Q_OBJECT
public:
    QStringList outcomes;
    QList<QByteArray> blocks;
    std::function<void(const QString&)> onOutcome;

public Q_SLOTS:
    void mailerDidPostNotification(const QString& name) {
        outcomes << name;
        if (onOutcome)
            onOutcome(name);
    }
    void mailerDidSendData(const QByteArray& data) { blocks << data; }
};

// Captures what goes to standard error (the system log's copy of each line) while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        mFile.open();
        mSaved = ::dup(2);
        ::dup2(mFile.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    // Stops capturing and returns the lines.
    QStringList lines() {
        restore();
        mFile.seek(0);
        QStringList out =
            QString::fromUtf8(mFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return out;
    }

private:
    void restore() {
        if (mSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(mSaved, 2);
        ::close(mSaved);
        mSaved = -1;
    }
    QTemporaryFile mFile;
    int mSaved = -1;
};

inline QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

inline QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

inline MailerArguments makeRecord(const QStringList& recipients, const QStringList& paths = {},
                                  const QStringList& flags = {},
                                  const QString& subject = QStringLiteral("Pictures"),
                                  const QString& body = QStringLiteral("Here they are.\n")) {
    MailerArguments args;
    args.senderAddress = kTestUser;
    args.password = kTestPassword;
    args.recipients = recipients;
    args.subject = subject;
    args.body = body;
    args.attachmentPaths = paths;
    args.flags = flags;
    return args;
}
