/*
 * Runs a test's accounts host and reads back what that host was sent. A test calls useIt to put
 * the peer's address and CA file into the environment, picks a reply with setMode or acceptOnly,
 * signs in, and then looks at requests. The record travels through a file, requests.jsonl in the
 * peer's work folder: requests parses it anew on every call, and clearRequests deletes it so that
 * the next count starts at zero.
 */
#pragma once

// The accounts peer (tests/peers/accounts_server.py) with its reply mode and its record of the
// requests it received.

#include "support/PeerProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>

#include <memory>

struct RecordedRequest {
    QString method;
    QString path;
    QList<QPair<QString, QString>> headers; // in the order received
    QByteArray body;
    QList<QPair<QString, QString>> form; // decoded fields, in order

    // Header names compare without regard to case, as HTTP has them. The first match wins, and an
    // absent header gives a null string.
    QString header(const QString& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    QString field(const QString& name) const {
        for (const auto& [key, value] : form) {
            if (key == name)
                return value;
        }
        return {};
    }
    QStringList fieldNames() const {
        QStringList names;
        for (const auto& pair : form)
            names << pair.first;
        return names;
    }
};

class AccountsPeer {
public:
    AccountsPeer() : mPeer(std::make_unique<PeerProcess>(QStringLiteral("accounts_server.py"))) {}

    PeerProcess& process() { return *mPeer; }

    // Points the plug-in's settings at this peer and trusts its CA.
    void useIt() {
        qputenv("TESSARO_ACCOUNTS_URL", mPeer->baseUrl().toUtf8());
        qputenv("TESSARO_CA_FILE", mPeer->caFile().toUtf8());
    }

    void setMode(const QJsonObject& mode) {
        setAccountsMode(*mPeer, QJsonDocument(mode).toJson(QJsonDocument::Compact));
    }
    void setMode(const QString& mode) { setMode(QJsonObject{{"mode", mode}}); }
    void acceptOnly(const QString& email, const QString& password) {
        setMode(QJsonObject{{"mode", "accounts"}, {"accounts", QJsonObject{{email, password}}}});
    }

    // Reads one JSON object per line, with headers and form fields as two-element arrays, which
    // keeps their order and any repeats. A file that can't be opened counts as no requests.
    QList<RecordedRequest> requests() const {
        QList<RecordedRequest> all;
        QFile file(mPeer->workFolder() + QStringLiteral("/requests.jsonl"));
        if (!file.open(QIODevice::ReadOnly))
            return all;
        while (!file.atEnd()) {
            const QJsonObject entry = QJsonDocument::fromJson(file.readLine()).object();
            RecordedRequest request;
            request.method = entry.value("method").toString();
            request.path = entry.value("path").toString();
            for (const QJsonValue& pair : entry.value("headers").toArray())
                request.headers.append({pair[0].toString(), pair[1].toString()});
            // Latin-1 turns each character up to U+00FF back into one byte.
            request.body = entry.value("body").toString().toLatin1();
            for (const QJsonValue& pair : entry.value("form").toArray())
                request.form.append({pair[0].toString(), pair[1].toString()});
            all << request;
        }
        return all;
    }
    void clearRequests() { QFile::remove(mPeer->workFolder() + QStringLiteral("/requests.jsonl")); }

private:
    std::unique_ptr<PeerProcess> mPeer;
};

// A TCP port on 127.0.0.1 on which nothing listens.
inline quint16 closedLocalPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // The port has to be read before close, after which serverPort gives 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
