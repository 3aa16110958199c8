#pragma once

// The SMTPS peer (tests/peers/smtp_server.py) and what it recorded: connections, commands, the
// login it was given, and every message it accepted with Python's email package's reading.

#include "support/PeerProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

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
    // The values of one header in the email package's reading of a message, in order.
    static QStringList headerValues(const QJsonObject& analysis, const QString& name) {
        QStringList values;
        for (const QJsonValue& pair : analysis.value(QStringLiteral("headers")).toArray()) {
            if (pair[0].toString().compare(name, Qt::CaseInsensitive) == 0)
                values << pair[1].toString();
        }
        return values;
    }
    QByteArray rawMessage(int n) const {
        QFile file(folder() + QStringLiteral("/msg-%1.eml").arg(n));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    PeerProcess mProcess;
};
