#pragma once

#include "contacts/ContactsSource.h"

#include <QList>

#include <vector>

typedef struct _GCancellable GCancellable;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _ESourceRegistry ESourceRegistry;

// The desktop's address books: every enabled address-book source of Evolution Data Server's
// registry (local books, CardDAV, the Google account that Online Accounts keeps in sync), and of
// each every contact that has an e-mail address. The books are read at the same time, through
// the session bus, inside the event loop.
class EdsContactsSource : public ContactsSource {
    Q_OBJECT
public:
    // How long a book may take to connect to its server before its cached contacts are read.
    static constexpr int kConnectSeconds = 5;

    explicit EdsContactsSource(QObject* parent = nullptr);
    ~EdsContactsSource() override;

    void start() override;
    void cancel() override;
    QString description() const override;

private:
    struct Call;
    static void registryReady(GObject* object, GAsyncResult* result, void* data);
    static void bookConnected(GObject* object, GAsyncResult* result, void* data);
    static void contactsRead(GObject* object, GAsyncResult* result, void* data);

    void readBooks();
    void bookDone();
    void finish();

    GCancellable* mCancellable;
    ESourceRegistry* mRegistry = nullptr;
    QStringList mBookNames;
    std::vector<QList<BC_SimpleContact>> mBookContacts; // by book, in the registry's order
    int mPending = 0;
    bool mDone = false;
};
