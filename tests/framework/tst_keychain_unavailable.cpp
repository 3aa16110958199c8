// The keychain functions when there is no secret store to reach: no session bus at all
// (TESSARO_KEYCHAIN_CASE=nobus, with DBUS_SESSION_BUS_ADDRESS pointing nowhere), or a session
// bus on which nobody provides the Secret Service (TESSARO_KEYCHAIN_CASE=noprovider). Each case
// runs in its own process: the bus connection is kept for the life of a process.

#include "KeyringSandbox.h"

#include <BC_Framework/BC_Framework.h>

#include <QtTest>

class KeychainUnavailableTest : public QObject {
    Q_OBJECT
    std::unique_ptr<KeyringSandbox> bus;

private slots:
    void initTestCase() {
        const QByteArray which = qgetenv("TESSARO_KEYCHAIN_CASE");
        if (which == "noprovider") {
            bus = std::make_unique<KeyringSandbox>(KeyringSandbox::Provider::None);
            QVERIFY2(bus->isReady(), qPrintable(bus->errorText()));
        } else {
            QCOMPARE(which, QByteArray("nobus"));
            QVERIFY(qgetenv("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent"));
        }
    }

    void everyCallSaysNotAvailable() {
        const BC_KeychainResult read = GetUserNameAndPasswordKeychain(QStringLiteral("Tessaro"));
        QCOMPARE(read.status, kBCKeychainNotAvailable);
        QCOMPARE(read.password, QString());
        QCOMPARE(read.account, QString());
        QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("pw"), QStringLiteral("a@b"),
                                            QStringLiteral("Tessaro")),
                 int32_t(kBCKeychainNotAvailable));
        QCOMPARE(ChangeUserNameAndPasswordKeychain(QStringLiteral("pw"), QStringLiteral("a@b"),
                                                   QStringLiteral("Tessaro")),
                 int32_t(kBCKeychainNotAvailable));
        // Asking again gives the same answer, not a cached success or a different error.
        QCOMPARE(GetUserNameAndPasswordKeychain(QStringLiteral("Tessaro")).status,
                 kBCKeychainNotAvailable);
    }
};

QTEST_GUILESS_MAIN(KeychainUnavailableTest)
#include "tst_keychain_unavailable.moc"
