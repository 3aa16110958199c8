// The keychain functions against a gnome-keyring whose login collection is locked and stays
// locked: every call answers "interaction not allowed" at once instead of prompting, and nothing
// is written; and one without any login keyring. Its own process, with its own keyring.

#include "KeyringSandbox.h"

#include <BC_Framework/BC_Framework.h>

#include <QtTest>

class KeychainLockedTest : public QObject {
    Q_OBJECT
    std::unique_ptr<KeyringSandbox> store;
    const QString service = QStringLiteral("Tessaro");

    void checkEveryCallRefused() {
        const BC_KeychainResult read = GetUserNameAndPasswordKeychain(service);
        QCOMPARE(read.status, kBCKeychainInteractionNotAllowed);
        QCOMPARE(read.password, QString());
        QCOMPARE(read.account, QString());
        QCOMPARE(ChangeUserNameAndPasswordKeychain(QStringLiteral("changed"),
                                                   QStringLiteral("changed@example.com"), service),
                 int32_t(kBCKeychainInteractionNotAllowed));
        QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("added"),
                                            QStringLiteral("added@example.com"), service),
                 int32_t(kBCKeychainInteractionNotAllowed));
        // A service with no item at all is not "not found" either: the search cannot tell.
        QCOMPARE(GetUserNameAndPasswordKeychain(QStringLiteral("Nothing")).status,
                 kBCKeychainInteractionNotAllowed);
    }

private slots:
    void initTestCase() {
        store = std::make_unique<KeyringSandbox>();
        QVERIFY2(store->isReady(), qPrintable(store->errorText()));
        QVERIFY(store->seedItem(service, QStringLiteral("stored@example.com"),
                                QStringLiteral("stored password")));
        QCOMPARE(GetUserNameAndPasswordKeychain(service).status, kBCKeychainSuccess);
    }

    // Locked while the daemon runs (screen lock, time-out): the search still lists the item.
    void lockedWhileRunning() {
        QVERIFY(store->lockDefaultCollection());
        checkEveryCallRefused();
    }

    // The keyring read back from disk without its password: the search finds nothing at all.
    void lockedFromDisk() {
        QVERIFY2(store->restartKeyring(false), qPrintable(store->errorText()));
        checkEveryCallRefused();
    }

    // Once unlocked again, the item is as it was stored, and alone.
    void nothingWasWritten() {
        QVERIFY2(store->restartKeyring(true), qPrintable(store->errorText()));
        QCOMPARE(store->itemCount(service), 1);
        const BC_KeychainResult read = GetUserNameAndPasswordKeychain(service);
        QCOMPARE(read.status, kBCKeychainSuccess);
        QCOMPARE(read.account, QStringLiteral("stored@example.com"));
        QCOMPARE(read.password, QStringLiteral("stored password"));
    }

    // A keyring daemon without any login keyring: nothing can be found, and storing would need
    // a prompt to create one, so it is refused.
    void noLoginKeyring() {
        QVERIFY2(store->restartKeyring(false, true), qPrintable(store->errorText()));
        QCOMPARE(GetUserNameAndPasswordKeychain(service).status, kBCKeychainItemNotFound);
        QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("pw"), QStringLiteral("a@b"), service),
                 int32_t(kBCKeychainNoDefaultKeychain));
        QCOMPARE(
            ChangeUserNameAndPasswordKeychain(QStringLiteral("pw"), QStringLiteral("a@b"), service),
            int32_t(kBCKeychainItemNotFound));
        QCOMPARE(store->itemCount(service), 0);
    }
};

QTEST_GUILESS_MAIN(KeychainLockedTest)
#include "tst_keychain_locked.moc"
