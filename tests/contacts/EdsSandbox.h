#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

typedef struct _GDBusConnection GDBusConnection;

// The real Evolution Data Server for one test process: a private session bus of its own, on
// which the source registry and the address-book factory start by D-Bus activation, with their
// own HOME and XDG folders. The constructor points this process at that bus; build it before
// anything of the process touches the session bus.
class EdsSandbox {
public:
    EdsSandbox();
    ~EdsSandbox();

    bool isReady() const { return mError.isEmpty(); }
    QString errorText() const { return mError; }

    // Adds the cards through EBookClient (tessaro_eds_book): to the built-in personal book, or
    // to a local book of that name, made when missing and switched off with disabled.
    bool addCards(const QByteArray& vCards, const QString& book = QString(), bool disabled = false);
    // The process that owns a bus name, 0 when none does.
    qint64 ownerOf(const QString& busName) const;

private:
    QTemporaryDir mRoot;
    QProcessEnvironment mEnv;
    QProcess mBus;
    GDBusConnection* mConnection = nullptr;
    QString mError;
};
