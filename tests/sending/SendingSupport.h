#pragma once

// Shared pieces of the sending tests: the SMTPS peer and what it recorded, a recorder of the
// mailer's callbacks, and a capture of the system log's standard-error half.

#include "BC_Mailer.h"
#include "MailerArguments.h"
#include "support/PeerProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

inline const QString kTestUser = QStringLiteral("tester@example.com");
inline const QString kTestPassword = QStringLiteral("app-password");

// Turns the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// tests/peers/smtp_server.py, and what it recorded.
class SmtpPeer {
public:
    explicit SmtpPeer(const QStringList& args = {})
        : mProcess(QStringLiteral("smtp_server.py"), args) {}

    bool isReady() const { return mProcess.isReady(); }
    QString errorText() const { return mProcess.errorText(); }
    quint16 port() const { return mProcess.port(); }
    QString caFile() const { return mProcess.caFile(); }
    QString folder() const {
        return mProcess.readyInfo().value(QStringLiteral("workdir")).toString();
    }

    // Points the client at this peer and trusts its CA.
    void useForSending() const {
        qputenv("TESSARO_SMTP_HOST", "127.0.0.1");
        qputenv("TESSARO_SMTP_PORT", QByteArray::number(port()));
        qputenv("TESSARO_CA_FILE", caFile().toUtf8());
    }

    // The script of the next connection (scripted mode).
    void setScript(const QJsonObject& script) const {
        QFile file(folder() + QStringLiteral("/script.json.tmp"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(script).toJson());
        file.close();
        QFile::remove(folder() + QStringLiteral("/script.json"));
        QFile::rename(file.fileName(), folder() + QStringLiteral("/script.json"));
    }

    int connectionCount() const {
        return int(QDir(folder()).entryList({QStringLiteral("conn-*.jsonl")}, QDir::Files).size());
    }
    int messageCount() const {
        return int(QDir(folder()).entryList({QStringLiteral("msg-*.json")}, QDir::Files).size());
    }

    // The records of connection n (counted from 1).
    QList<QJsonObject> connection(int n) const {
        QList<QJsonObject> entries;
        QFile file(folder() + QStringLiteral("/conn-%1.jsonl").arg(n));
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                entries << QJsonDocument::fromJson(line).object();
        }
        return entries;
    }
    QList<QJsonObject> lastConnection() const { return connection(connectionCount()); }

    // The commands of a connection, in order.
    static QStringList commands(const QList<QJsonObject>& entries) {
        QStringList out;
        for (const QJsonObject& entry : entries) {
            if (entry.contains(QStringLiteral("cmd")))
                out << entry.value(QStringLiteral("cmd")).toString();
        }
        return out;
    }
    static bool has(const QList<QJsonObject>& entries, const QString& key) {
        for (const QJsonObject& entry : entries) {
            if (entry.contains(key))
                return true;
        }
        return false;
    }

    // Message n (counted from 1): envelope and the email package's reading of it.
    QJsonObject message(int n) const {
        QFile file(folder() + QStringLiteral("/msg-%1.json").arg(n));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QByteArray rawMessage(int n) const {
        QFile file(folder() + QStringLiteral("/msg-%1.eml").arg(n));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    PeerProcess mProcess;
};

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
