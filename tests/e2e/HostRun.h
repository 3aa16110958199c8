#pragma once

// Runs tessaro-export as a person's session would: offscreen, inside its own session bus with
// an unlocked, empty keyring, with a fresh HOME and XDG folders, and with every connection
// setting pointed at a closed port on 127.0.0.1, so nothing leaves the machine.

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct HostResult {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

// The run's status and both outputs, for a failure message.
QByteArray describe(const HostResult& result);

// The attachments of a message the SMTP peer saved (its .eml), written into folder by Python's
// email package as "<n>-<file name>"; their names in order.
QStringList extractAttachments(const QString& message, const QString& folder);

class PeerProcess;

// The start of a --send run signed in as the one account HostRun::signInAt makes the accounts
// peer accept, with the password in passwordFile.
QStringList sendAsTester(const QString& passwordFile);

// What the peers recorded: the messages the SMTPS peer holds (msg-N.json, counted from 1) and
// the POSTs the accounts peer received.
int messagesAt(const PeerProcess& smtp);
QJsonObject messageAt(const PeerProcess& smtp, int n);
int postsAt(const PeerProcess& accounts);

class HostRun {
public:
    HostRun();

    bool isReady() const { return mHome.isValid(); }
    QString homePath() const { return mHome.path(); }
    void setEnv(const QString& name, const QString& value) { mEnv.insert(name, value); }
    void unsetEnv(const QString& name) { mEnv.remove(name); }
    // Runs this program instead of the build's tessaro-export (an installed copy).
    void setProgram(const QString& program) { mProgram = program; }

    // Trusts these certificate authorities (written into one file, as TESSARO_CA_FILE takes them).
    bool trustCaFiles(const QStringList& caFiles);
    // Points the run at the accounts peer, which from now on accepts only tester@example.com
    // with "app-password", and writes that password into a file. Returns the file's path, or
    // an empty string when something could not be written.
    QString signInAt(const PeerProcess& accounts);
    // Points the run's SMTP settings at the SMTP peer.
    void sendThrough(const PeerProcess& smtp);
    // Starts the Online Accounts stand-in (tests/peers/goa_server.py) on each run's session bus
    // before the program, with this folder as its work folder (its accounts.json and calls).
    void withOnlineAccounts(const QString& workFolder) { mOnlineAccountsFolder = workFolder; }

    HostResult run(const QStringList& arguments, int timeoutMs = 120000);
    // Another program in the same kind of session as run(), with the run's HOME and settings:
    // secret-tool on the run's keyring, or a desktop program of the same person that runs
    // before tessaro-export.
    HostResult runInSession(const QString& program, const QStringList& arguments,
                            int timeoutMs = 120000);
    // The same without any session bus: the keyring cannot be reached at all.
    HostResult runWithoutSessionBus(const QStringList& arguments, int timeoutMs = 120000);

private:
    HostResult start(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs);

    QTemporaryDir mHome;
    QProcessEnvironment mEnv;
    QString mProgram;
    QString mOnlineAccountsFolder;
};
