#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private secret store for one test process: its own session bus (no service activation, so
// nothing of the machine's desktop is started or touched) and, unless told otherwise, a
// gnome-keyring-daemon on it with a fresh login keyring, unlocked without any prompt.
//
// The constructor points this process's DBUS_SESSION_BUS_ADDRESS at the private bus; build the
// sandbox before the first call into the secret store, since the bus connection is kept for the
// life of the process.
class KeyringSandbox {
public:
    enum class Provider { GnomeKeyring, None };

    explicit KeyringSandbox(Provider provider = Provider::GnomeKeyring);
    ~KeyringSandbox();

    bool isReady() const { return mError.isEmpty(); }
    QString errorText() const { return mError; }

    struct ToolResult {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // secret-tool against the sandbox's store, with input on its standard input.
    ToolResult secretTool(const QStringList& args, const QByteArray& input = {}) const;
    // Stores an item as other programs do: secret-tool store service SERVICE account ACCOUNT.
    bool seedItem(const QString& service, const QString& account, const QString& password) const;
    // The attribute lines and secrets of every item of the service, as secret-tool prints them.
    QByteArray searchAll(const QString& service) const;
    int itemCount(const QString& service) const;

    // Locks the login collection (no prompt needed), as a screen lock or a timeout would.
    bool lockDefaultCollection();
    // Stops the keyring daemon and starts it again on the same files. Without unlocking, the
    // login keyring is read back from disk and stays locked. With wipe, the keyring files are
    // removed first: without unlocking there is then no login keyring at all.
    bool restartKeyring(bool unlock, bool wipe = false);

    QProcessEnvironment environment() const { return mEnv; }

private:
    bool startBus();
    bool startKeyring(bool unlock);
    void stopKeyring();
    bool waitForSecretsName(bool present, int timeoutMs);
    bool dbusSend(const QStringList& args, QByteArray* out = nullptr) const;

    QTemporaryDir mRoot;
    QProcessEnvironment mEnv;
    std::unique_ptr<QProcess> mBus;
    std::unique_ptr<QProcess> mKeyring;
    QString mError;
};
