#pragma once

// Shared pieces of the contacts tests: the feed peer, its request record, the fixture's expected
// contacts, and a capture of the process's standard error (where log lines go).

#include "support/PeerProcess.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QTableView;

// feed_server.py on 127.0.0.1; the client is pointed at it (TESSARO_CONTACTS_URL, and its CA
// through TESSARO_CA_FILE) while it lives.
class FeedPeer {
public:
    explicit FeedPeer(const QStringList& args);
    ~FeedPeer();

    bool isReady() const { return mProcess->isReady(); }
    QString errorText() const { return mProcess->errorText(); }
    quint16 port() const { return mProcess->port(); }
    QJsonObject readyInfo() const { return mProcess->readyInfo(); }
    QString baseUrl(const QString& scheme = QStringLiteral("https")) const {
        return mProcess->baseUrl(scheme);
    }

    // Every request received so far, in order.
    QList<QJsonObject> requests() const;

private:
    std::unique_ptr<PeerProcess> mProcess;
};

// A header of a recorded request (name case ignored); a null string when it is absent.
QString requestHeader(const QJsonObject& request, const QString& name);

QString contactsFixture(const QString& name); // path of tests/fixtures/contacts/<name>

// The recipient strings that people.json gives, in the contacts order.
QStringList expectedPeopleContacts();

// The strings a table shows, row by row.
QStringList tableRows(const QTableView* table);
QList<int> selectedTableRows(const QTableView* table);
void selectTableRows(QTableView* table, const QList<int>& rows);

// Standard error of this process goes to a file while the capture lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    QString text() const;

private:
    int mSaved = -1;
    QString mPath;
};
