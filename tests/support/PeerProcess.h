#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A test peer: a server script under tests/peers run with Debian's /usr/bin/python3 on 127.0.0.1.
// The script prints one JSON line on standard output when it is ready, e.g.
//   {"port": 8443, "ca": "/tmp/.../ca.pem"}
// and then serves until it is stopped. Everything else the script prints goes to standard error.
class PeerProcess {
public:
    // script: file name in tests/peers; args: its arguments. Waits up to 20 s for readiness.
    PeerProcess(const QString& script, const QStringList& args = {});
    ~PeerProcess();

    bool isReady() const { return !mReady.isEmpty(); }
    QString errorText() const { return mError; }
    QJsonObject readyInfo() const { return mReady; }
    quint16 port() const;
    QString caFile() const;                             // "ca" of the ready line
    QString workFolder() const { return mWork.path(); } // a temporary folder the peer may use
    // "https://127.0.0.1:<port>" / "127.0.0.1"
    QString baseUrl(const QString& scheme = QStringLiteral("https")) const;

    void stop();

private:
    QTemporaryDir mWork;
    QProcess mProcess;
    QJsonObject mReady;
    QString mError;
};

// The source tree's tests/peers folder.
QString peersFolder();

// Writes the peers' certificate authorities into one file, as TESSARO_CA_FILE takes them.
bool writeCaFile(const QString& path, const QStringList& caFiles);

// How the accounts peer (accounts_server.py) answers from now on: its mode, as JSON.
bool setAccountsMode(const PeerProcess& accounts, const QByteArray& mode);
