// The keychain functions against a real gnome-keyring on a private session bus; what they
// store is checked with secret-tool, as another program would see it.

#include "KeyringSandbox.h"

#include <BC_Framework/BC_Framework.h>

#include <QtTest>

// Runs the store, change and read functions against one shared sandbox and compares what they
// return with what secret-tool reports. initTestCase starts the sandbox once; init then runs
// before each test function and each data row and empties both services, so a test can rely on
// starting without items. The tests that seed an item do so through secret-tool, not through the
// store function, so reading and changing are tested without depending on it.
class KeychainTest : public QObject {
    Q_OBJECT
    std::unique_ptr<KeyringSandbox> store;

    const QString service = QStringLiteral("Tessaro");
    // This name begins with the other one, so a search that matched by prefix would mix up the two
    // services and fail the tests that use both.
    const QString otherService = QStringLiteral("TessaroOther");

private slots:
    void initTestCase() {
        store = std::make_unique<KeyringSandbox>();
        // When initTestCase fails, Qt Test skips the test functions, so none of them runs without
        // a keyring.
        QVERIFY2(store->isReady(), qPrintable(store->errorText()));
    }

    void init() {
        // clear gets no account, so it removes a service's items whatever account they carry. The
        // outcome of the two calls is not looked at; the count below confirms it for service.
        store->secretTool({QStringLiteral("clear"), QStringLiteral("service"), service});
        store->secretTool({QStringLiteral("clear"), QStringLiteral("service"), otherService});
        QCOMPARE(store->itemCount(service), 0);
    }

    void readWithoutItem() {
        const BC_KeychainResult result = GetUserNameAndPasswordKeychain(service);
        // A null and an empty QString compare equal, so this asks for an empty string, not for a
        // null one.
        QCOMPARE(result.password, QString());
        QCOMPARE(result.account, QString());
        QCOMPARE(result.status, kBCKeychainItemNotFound);
    }

    void storeThenRead_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << "jane.doe@gmail.com"
                               << "s3cret pass";
        // The password is 11 UTF-16 units but 17 bytes in UTF-8: the euro sign takes three bytes,
        // the emoji a surrogate pair or four bytes. A length taken in the wrong unit would cut the
        // secret.
        QTest::newRow("outside ascii")
            << QStringLiteral("zoë.ßmith@exämple.org") << QStringLiteral("pässwörd€😀");
        // The strings alone cannot tell this row from a missing item; only the status can.
        QTest::newRow("empty password") << "x@y"
                                        << "";
        QTest::newRow("line breaks and quotes") << "a\"b@c"
                                                << "line1\nline2\t'\"";
    }
    void storeThenRead() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        // The password comes before the account. Both are QStrings, so swapped arguments would
        // compile and show only when read back.
        QCOMPARE(StoreCredentialsInKeychain(password, account, service), int32_t(0));

        const BC_KeychainResult result = GetUserNameAndPasswordKeychain(service);
        QCOMPARE(result.status, kBCKeychainSuccess);
        QCOMPARE(result.account, account);
        QCOMPARE(result.password, password);

        // As other programs see it: one item, the two attributes, the secret's exact bytes.
        QCOMPARE(store->itemCount(service), 1);
        const KeyringSandbox::ToolResult lookup =
            store->secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service});
        QCOMPARE(lookup.exitCode, 0);
        // The comparison is byte for byte, so an added newline or an escaped quote would fail it.
        QCOMPARE(lookup.out, password.toUtf8());
        const QByteArray listing = store->searchAll(service);
        QVERIFY2(listing.contains("attribute.account = " + account.toUtf8()), listing.constData());
        QVERIFY2(listing.contains("label = Tessaro account (Tessaro)"), listing.constData());

        // Another service sees nothing of it.
        QCOMPARE(GetUserNameAndPasswordKeychain(otherService).status, kBCKeychainItemNotFound);
    }

    // Items that other programs stored are found by the service alone.
    void readSeededItem() {
        QVERIFY(store->seedItem(service, QStringLiteral("seeded@example.com"),
                                QStringLiteral("from secret-tool")));
        const BC_KeychainResult result = GetUserNameAndPasswordKeychain(service);
        QCOMPARE(result.status, kBCKeychainSuccess);
        QCOMPARE(result.account, QStringLiteral("seeded@example.com"));
        QCOMPARE(result.password, QStringLiteral("from secret-tool"));
    }

    // A secret that is not UTF-8 text cannot be handed out: the item counts as found, with both
    // strings empty.
    void readUndecodableSecret() {
        // None of the three bytes can begin a UTF-8 character. The item has to come from
        // secret-tool, because the store function takes a QString.
        QCOMPARE(store
                     ->secretTool({QStringLiteral("store"), QStringLiteral("--label=raw"),
                                   QStringLiteral("service"), service, QStringLiteral("account"),
                                   QStringLiteral("raw@example.com")},
                                  QByteArray("\xff\xfe\x80", 3))
                     .exitCode,
                 0);
        const BC_KeychainResult result = GetUserNameAndPasswordKeychain(service);
        QCOMPARE(result.status, kBCKeychainSuccess);
        // The account is withheld too, although it is valid text, so success alone does not mean
        // there are credentials to use.
        QCOMPARE(result.account, QString());
        QCOMPARE(result.password, QString());
    }

    void storeSameAccountTwiceIsRefused() {
        QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("one"), QStringLiteral("a@b"), service),
                 int32_t(0));
        // Only the password differs, which neither adds a second item nor overwrites the first;
        // replacing a password is the change function's work.
        QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("two"), QStringLiteral("a@b"), service),
                 int32_t(kBCKeychainDuplicateItem));
        QCOMPARE(store->itemCount(service), 1);
        QCOMPARE(GetUserNameAndPasswordKeychain(service).password, QStringLiteral("one"));
    }

    void changeWithoutItem() {
        QCOMPARE(
            ChangeUserNameAndPasswordKeychain(QStringLiteral("pw"), QStringLiteral("a@b"), service),
            int32_t(kBCKeychainItemNotFound));
        // A change never falls back to creating the item.
        QCOMPARE(store->itemCount(service), 0);
    }

    void changeThenRead_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::newRow("new password") << "old@example.com"
                                      << "new password";
        QTest::newRow("new account") << "new@example.com"
                                     << "old password";
        QTest::newRow("both, outside ascii")
            << QStringLiteral("ñew@exämple.com") << QStringLiteral("ñew pässword");
    }
    void changeThenRead() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        // Seeded with an extra attribute, which a change keeps.
        QCOMPARE(store
                     ->secretTool({QStringLiteral("store"), QStringLiteral("--label=seeded"),
                                   QStringLiteral("service"), service, QStringLiteral("account"),
                                   QStringLiteral("old@example.com"), QStringLiteral("note"),
                                   QStringLiteral("kept")},
                                  "old password")
                     .exitCode,
                 0);
        // The old account is not passed: the item is found by its service, and both values are
        // replaced.
        QCOMPARE(ChangeUserNameAndPasswordKeychain(password, account, service), int32_t(0));

        const BC_KeychainResult result = GetUserNameAndPasswordKeychain(service);
        QCOMPARE(result.status, kBCKeychainSuccess);
        QCOMPARE(result.account, account);
        QCOMPARE(result.password, password);

        // The account is one of the item's attributes, so a new account could easily end up as a
        // second item beside the old one; the count rules that out.
        QCOMPARE(store->itemCount(service), 1);
        const QByteArray listing = store->searchAll(service);
        QVERIFY2(listing.contains("attribute.account = " + account.toUtf8()), listing.constData());
        QVERIFY2(listing.contains("attribute.note = kept"), listing.constData());
        QVERIFY2(listing.contains("secret = " + password.toUtf8()), listing.constData());
    }

    // Changing one service's item leaves another service's item alone.
    void changeTouchesOnlyItsService() {
        QVERIFY(store->seedItem(service, QStringLiteral("a@b"), QStringLiteral("first")));
        QVERIFY(store->seedItem(otherService, QStringLiteral("c@d"), QStringLiteral("second")));
        // The new values differ from both seeds, so a write to the wrong item would show in the
        // comparisons below.
        QCOMPARE(ChangeUserNameAndPasswordKeychain(QStringLiteral("third"), QStringLiteral("e@f"),
                                                   service),
                 int32_t(0));
        const BC_KeychainResult other = GetUserNameAndPasswordKeychain(otherService);
        QCOMPARE(other.account, QStringLiteral("c@d"));
        QCOMPARE(other.password, QStringLiteral("second"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
