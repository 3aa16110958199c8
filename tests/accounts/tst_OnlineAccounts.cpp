// The Online Accounts layer through the real libgoa, against the stand-in on the test's private
// session bus: which accounts qualify, and what a token fetch comes to.

#include "KeyringSandbox.h"
#include "support/OnlineAccountsPeer.h"

#include "goa/OnlineAccounts.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using tessaro::OnlineAccessToken;
using tessaro::OnlineMailAccount;
using Status = tessaro::OnlineAccessToken::Status;

namespace {

// Runs the listing and token calls against one peer process that all the tests share. A test first
// loads the peer with accounts or a configuration, then makes its call, then compares the result
// and, in most tests, the peer's log of account calls, which shows how far a fetch got. The bus
// has to be up before the peer starts, and both stay up from initTestCase on. The last test stops
// the peer for good, so a test that needs the service has to stand before it.
constexpr int kTimeLimitMs = 3000;

// With no changes the account qualifies for mail and yields a token; each row changes just the
// field it is about.
QJsonObject google(const QString& id, const QString& address, const QJsonObject& changes = {}) {
    return OnlineAccountsPeer::googleAccount(id, address, changes);
}

// "address" or "address!" for one that needs attention.
QStringList describe(const QList<OnlineMailAccount>& accounts) {
    QStringList out;
    for (const OnlineMailAccount& account : accounts)
        out << account.address + (account.attentionNeeded ? QStringLiteral("!") : QString());
    return out;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a Status in a QVariant. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Status)

class OnlineAccountsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringSandbox> mBus;
    // Declared after mBus so that it is destroyed first: the peer goes while its bus is still
    // there.
    std::unique_ptr<OnlineAccountsPeer> mPeer;

private Q_SLOTS:
    void initTestCase() {
        mBus = std::make_unique<KeyringSandbox>(KeyringSandbox::Provider::None);
        // A failed check ends the set-up and Qt Test then runs none of the tests, so init() never
        // meets a null mPeer.
        QVERIFY2(mBus->isReady(), qPrintable(mBus->errorText()));
        mPeer = std::make_unique<OnlineAccountsPeer>();
        QVERIFY2(mPeer->process().isReady(), qPrintable(mPeer->process().errorText()));
    }

    // Runs before every data row as well, so accountCalls() holds the calls of one row alone.
    void init() { mPeer->clearCalls(); }

    void listing_data() {
        QTest::addColumn<QJsonArray>("accounts");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("none") << QJsonArray() << QStringList();
        QTest::newRow("one Google account")
            << QJsonArray{google("a1", "alice@example.com")} << QStringList{"alice@example.com"};
        QTest::newRow("other providers left out")
            << QJsonArray{google("a1", "alice@example.com", {{"provider", "imap_smtp"}}),
                          google("a2", "bob@example.com", {{"provider", "windows_live"}}),
                          google("a3", "carol@gmail.com")}
            << QStringList{"carol@gmail.com"};
        QTest::newRow("mail disabled left out")
            << QJsonArray{google("a1", "alice@example.com", {{"mail_disabled", true}})}
            << QStringList();
        QTest::newRow("no Mail interface left out")
            << QJsonArray{google("a1", "alice@example.com", {{"mail", false}})} << QStringList();
        QTest::newRow("no OAuth2Based interface left out")
            << QJsonArray{google("a1", "alice@example.com", {{"oauth2", false}})} << QStringList();
        // An account in need of attention stays in the list with its flag set, unlike the ones
        // left out above; describe() turns the flag into the "!".
        QTest::newRow("attention needed is listed as such")
            << QJsonArray{google("a1", "alice@example.com", {{"attention", true}}),
                          google("a2", "bob@gmail.com")}
            << QStringList{"alice@example.com!", "bob@gmail.com"};
    }
    void listing() {
        QFETCH(QJsonArray, accounts);
        QFETCH(QStringList, listed);
        mPeer->setAccounts(accounts);
        QStringList got = describe(tessaro::listMailAccountsAndWait(kTimeLimitMs));
        // Makes the comparison independent of the order the service gives, so the rows must hold
        // their addresses in ascending order.
        got.sort();
        QCOMPARE(got, listed);
        QCOMPARE(mPeer->accountCalls(), QStringList()); // listing asks for no credentials
    }

    // A service that never answers: the list comes, empty, once the time limit is over.
    void listingNotAnswered() {
        // The peer does hold a qualifying account, so an empty list can only come from the missing
        // answer.
        mPeer->setConfig(QJsonObject{{"answer", false},
                                     {"accounts", QJsonArray{google("a1", "alice@example.com")}}});
        tessaro::OnlineAccounts accounts;
        // The spy is connected before the call, so it would also catch a signal sent from inside
        // it.
        QSignalSpy listed(&accounts, &tessaro::OnlineAccounts::mailAccountsListed);
        accounts.listMailAccounts(300);
        QVERIFY(listed.isEmpty()); // never from inside the call
        QVERIFY(listed.wait(5000));
        QVERIFY(listed.first().first().value<QList<OnlineMailAccount>>().isEmpty());
        // Once: a later listing that is answered brings nothing more here.
        mPeer->setAccounts(QJsonArray{google("a1", "alice@example.com")});
        // The first object is still alive during this second listing; a late signal from it would
        // raise the count below to 2.
        QCOMPARE(tessaro::listMailAccountsAndWait(kTimeLimitMs).size(), 1);
        QCOMPARE(listed.size(), 1);
    }

    void tokenFetch_data() {
        QTest::addColumn<QJsonObject>("account");
        QTest::addColumn<QString>("address");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QStringList>("calls");
        // Calls are logged by account id, not address, and in order: credentials are renewed
        // before the token is asked for.
        const QStringList both{"EnsureCredentials a1", "GetAccessToken a1"};
        QTest::newRow("good") << google("a1", "alice@example.com", {{"tokens", QJsonArray{"t-1"}}})
                              << "alice@example.com" << Status::Ok << QByteArray("t-1") << both;
        QTest::newRow("address in other case")
            << google("a1", "alice@example.com", {{"tokens", QJsonArray{"t-1"}}})
            << "Alice@Example.com" << Status::Ok << QByteArray("t-1") << both;
        // The single call shows that the chain stops at the failure: GetAccessToken is not
        // reached.
        QTest::newRow("EnsureCredentials fails")
            << google("a1", "alice@example.com", {{"ensure", "fail"}}) << "alice@example.com"
            << Status::CredentialsFailed << QByteArray() << QStringList{"EnsureCredentials a1"};
        QTest::newRow("EnsureCredentials never answers")
            << google("a1", "alice@example.com", {{"ensure", "silent"}}) << "alice@example.com"
            << Status::NotAnswered << QByteArray() << QStringList{"EnsureCredentials a1"};
        QTest::newRow("attention needed: nothing asked")
            << google("a1", "alice@example.com", {{"attention", true}}) << "alice@example.com"
            << Status::AttentionNeeded << QByteArray() << QStringList();
        // A fetch applies the same filter as the listing, so an account that is not listed is
        // reported as absent, with no call made.
        QTest::newRow("mail disabled: no such account")
            << google("a1", "alice@example.com", {{"mail_disabled", true}}) << "alice@example.com"
            << Status::NoSuchAccount << QByteArray() << QStringList();
        QTest::newRow("unknown address") << google("a1", "alice@example.com") << "bob@example.com"
                                         << Status::NoSuchAccount << QByteArray() << QStringList();
        // Both calls succeed here, yet an empty token counts as a failure; Status::Ok must not
        // come with nothing to sign in with.
        QTest::newRow("empty token")
            << google("a1", "alice@example.com", {{"tokens", QJsonArray{""}}})
            << "alice@example.com" << Status::CredentialsFailed << QByteArray() << both;
    }
    void tokenFetch() {
        QFETCH(QJsonObject, account);
        QFETCH(QString, address);
        QFETCH(Status, status);
        QFETCH(QByteArray, token);
        QFETCH(QStringList, calls);
        // The second account makes the fetch choose by address; a call logged for a2 would fail
        // the comparison of calls.
        mPeer->setAccounts(QJsonArray{account, google("a2", "other@gmail.com")});
        // In the silent row nothing but this limit ends the fetch, so that row takes about 1.5
        // seconds.
        const OnlineAccessToken fetched = tessaro::fetchAccessTokenAndWait(address, 1500);
        QCOMPARE(fetched.status, status);
        QCOMPARE(fetched.token, token);
        QCOMPARE(mPeer->accountCalls(), calls);
    }

    // Each fetch asks anew and gets the service's next token.
    void tokensInTurn() {
        // The peer hands out the tokens one per request. A token kept from the first fetch would
        // make the second give "old" again.
        mPeer->setAccounts(
            QJsonArray{google("b1", "bob@example.com", {{"tokens", QJsonArray{"old", "new"}}})});
        QCOMPARE(tessaro::fetchAccessTokenAndWait("bob@example.com", kTimeLimitMs).token,
                 QByteArray("old"));
        QCOMPARE(tessaro::fetchAccessTokenAndWait("bob@example.com", kTimeLimitMs).token,
                 QByteArray("new"));
    }

    // An object destroyed while its fetch runs reports nothing, and nothing crashes when the
    // answer comes later.
    void destroyedWhileFetching() {
        mPeer->setAccounts(QJsonArray{google("a1", "alice@example.com", {{"ensure", "silent"}})});
        auto accounts = std::make_unique<tessaro::OnlineAccounts>();
        QSignalSpy fetched(accounts.get(), &tessaro::OnlineAccounts::accessTokenFetched);
        accounts->fetchAccessToken("alice@example.com", kTimeLimitMs);
        // Waits until the request has reached the service, so that the object is destroyed with a
        // call in flight and not before anything was sent.
        QTRY_COMPARE(mPeer->accountCalls(), QStringList{"EnsureCredentials a1"});
        accounts.reset();
        // A later request still works: the cancelled chain ended cleanly.
        mPeer->setAccounts(QJsonArray{google("a1", "alice@example.com")});
        QCOMPARE(tessaro::fetchAccessTokenAndWait("alice@example.com", kTimeLimitMs).status,
                 Status::Ok);
        // Checked last, after the later fetch has given a stray report time to arrive. The spy
        // outlives its sender and keeps its count.
        QVERIFY(fetched.isEmpty());
    }

    // Without the service on the bus there are no accounts, at once, and no token.
    void noService() {
        // Nothing starts the peer again, and Qt Test runs slots in the order of declaration, so
        // this one has to stay last.
        mPeer->process().stop();
        QVERIFY(tessaro::listMailAccountsAndWait(kTimeLimitMs).isEmpty());
        // A missing service gives NoSuchAccount, while one that is present but silent gives
        // NotAnswered.
        QCOMPARE(tessaro::fetchAccessTokenAndWait("alice@example.com", kTimeLimitMs).status,
                 Status::NoSuchAccount);
    }
};

QTEST_GUILESS_MAIN(OnlineAccountsTest)
#include "tst_OnlineAccounts.moc"
