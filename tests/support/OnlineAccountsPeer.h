#pragma once

// The Online Accounts stand-in (tests/peers/goa_server.py) on this process's session bus, with
// its accounts and its record of the calls it received. Start it after the test's private bus
// (KeyringSandbox), whose address it inherits.

#include "support/PeerProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

class OnlineAccountsPeer {
public:
    // accounts: the "accounts" list of the stand-in's accounts.json.
    explicit OnlineAccountsPeer(const QJsonArray& accounts = {})
        : mPeer(std::make_unique<PeerProcess>(
              QStringLiteral("goa_server.py"),
              QStringList{QStringLiteral("--accounts"),
                          QString::fromUtf8(QJsonDocument(QJsonObject{{"accounts", accounts}})
                                                .toJson(QJsonDocument::Compact))})) {}

    PeerProcess& process() { return *mPeer; }

    // A Google mail account as Online Accounts holds it once a user has added it; fields of
    // `changes` replace or add to the stand-in's keys (provider, mail, oauth2, mail_disabled,
    // attention, ensure, tokens).
    static QJsonObject googleAccount(const QString& id, const QString& address,
                                     const QJsonObject& changes = {}) {
        QJsonObject account{{"id", id}, {"provider", "google"}, {"address", address}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            account.insert(it.key(), it.value());
        return account;
    }

    void setConfig(const QJsonObject& config) {
        QFile file(mPeer->workFolder() + QStringLiteral("/accounts.json"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QJsonDocument(config).toJson(QJsonDocument::Compact));
    }
    void setAccounts(const QJsonArray& accounts) { setConfig(QJsonObject{{"accounts", accounts}}); }

    // The calls received, in order, as "Method" or "Method account_id".
    QStringList calls() const {
        QStringList all;
        QFile file(mPeer->workFolder() + QStringLiteral("/calls.jsonl"));
        if (!file.open(QIODevice::ReadOnly))
            return all;
        while (!file.atEnd()) {
            const QJsonObject entry = QJsonDocument::fromJson(file.readLine()).object();
            QString call = entry.value("call").toString();
            if (entry.contains("account"))
                call += QLatin1Char(' ') + entry.value("account").toString();
            all << call;
        }
        return all;
    }
    // The calls other than the listing.
    QStringList accountCalls() const {
        QStringList all = calls();
        all.removeAll(QStringLiteral("GetManagedObjects"));
        return all;
    }
    void clearCalls() { QFile::remove(mPeer->workFolder() + QStringLiteral("/calls.jsonl")); }

private:
    std::unique_ptr<PeerProcess> mPeer;
};
