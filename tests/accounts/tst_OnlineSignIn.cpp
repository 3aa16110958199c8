// Signing in with the desktop's Online Accounts through the real controller in a real host window
// (offscreen): the login sheet's list, the token verified with AUTH XOAUTH2 at an SMTPS peer, the
// kept choice, against the Online Accounts stand-in on a private session bus and a real secret
// store that must stay empty.

#include "KeyringSandbox.h"
#include "sending/SendingSupport.h"
#include "support/OnlineAccountsPeer.h"
#include "support/ScriptedHost.h"

#include "ProgressIndicator.h"
#include "TessaroController.h"
#include "core/Settings.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

namespace {

const QString kAlice = QStringLiteral("alice@example.com");
const QString kGoodToken = QStringLiteral("good-token");

QString advice() {
    return QString::fromUtf8(kBCOnlineAccountsAdvice);
}

QJsonObject alice(const QJsonObject& changes = {}) {
    return OnlineAccountsPeer::googleAccount(QStringLiteral("account_1"), kAlice, changes);
}

QString storedOnlineAccount() {
    QSettings prefs(QSettings::NativeFormat, QSettings::UserScope, tessaro::kPreferencesDomain);
    return prefs.value(QStringLiteral("online_account")).toString();
}

// The XOAUTH2 tokens of every connection to the peer since `from`, in order, and what the client
// answered to each refusal's challenge ("" for the empty line).
struct Wire {
    QStringList tokens;
    QStringList answers;
};
Wire xoauth2Wire(const SmtpPeer& peer, int from) {
    Wire wire;
    for (int n = from; n <= peer.connectionCount(); ++n) {
        for (const QJsonObject& entry : peer.connection(n)) {
            const QJsonObject auth = entry.value(QStringLiteral("auth")).toObject();
            if (auth.value(QStringLiteral("mechanism")).toString() != QLatin1String("XOAUTH2"))
                continue;
            wire.tokens << auth.value(QStringLiteral("token")).toString();
            if (auth.contains(QStringLiteral("answer_to_error")))
                wire.answers << auth.value(QStringLiteral("answer_to_error")).toString();
        }
    }
    return wire;
}

} // namespace

class OnlineSignInTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringSandbox> mKeyring;
    std::unique_ptr<OnlineAccountsPeer> mAccounts;
    std::unique_ptr<SmtpPeer> mSmtp; // takes alice@example.com with kGoodToken only
    std::unique_ptr<ScriptedHost> mHost;
    TessaroController* c = nullptr;

    // Set-up reads the keyring before the sheet comes up; under a loaded machine that may take
    // longer than QTRY's default.
    static constexpr int kSheetShownMs = 60000;

    void start() {
        mHost = std::make_unique<ScriptedHost>();
        c = mHost->loadPlugin();
    }

    QList<QPushButton*> accountButtons() const {
        return c->onlineAccountsList->findChildren<QPushButton*>(
            QStringLiteral("onlineAccountButton"));
    }
    QPushButton* buttonFor(const QString& address) const {
        for (QPushButton* button : accountButtons()) {
            if (button->property("address").toString() == address)
                return button;
        }
        return nullptr;
    }
    void waitForList() {
        QTRY_VERIFY_WITH_TIMEOUT(c->loginSheet->isVisible(), kSheetShownMs);
        QTRY_VERIFY_WITH_TIMEOUT(c->onlineAccountsList->property("listed").toBool(), 10000);
    }

private Q_SLOTS:
    void initTestCase() {
        mKeyring = std::make_unique<KeyringSandbox>();
        QVERIFY2(mKeyring->isReady(), qPrintable(mKeyring->errorText()));
        mAccounts = std::make_unique<OnlineAccountsPeer>();
        QVERIFY2(mAccounts->process().isReady(), qPrintable(mAccounts->process().errorText()));
        mSmtp = std::make_unique<SmtpPeer>(
            QStringList{"--user", kAlice, "--oauth-token", kGoodToken, "--password", "unused"});
        QVERIFY2(mSmtp->isReady(), qPrintable(mSmtp->errorText()));
        mSmtp->useForSending();
    }

    void init() {
        mAccounts->clearCalls();
        mAccounts->setAccounts(QJsonArray{alice({{"tokens", QJsonArray{kGoodToken}}})});
        QSettings(QSettings::NativeFormat, QSettings::UserScope, tessaro::kPreferencesDomain)
            .clear();
        mKeyring->secretTool({"clear", "service", "Tessaro"});
    }

    void cleanup() {
        mHost.reset();
        c = nullptr;
    }

    // The sheet lists the qualifying accounts above the password fields, one button each.
    void loginSheetLists() {
        mAccounts->setAccounts(
            QJsonArray{alice(),
                       OnlineAccountsPeer::googleAccount("account_2", "bob@example.com",
                                                         {{"provider", "imap_smtp"}}),
                       OnlineAccountsPeer::googleAccount("account_3", "carol@gmail.com",
                                                         {{"attention", true}})});
        start();
        waitForList();
        QVERIFY(c->onlineAccountsList->isVisible());
        QStringList texts;
        for (QPushButton* button : accountButtons())
            texts << button->text();
        QCOMPARE(texts, QStringList({"Use alice@example.com from Online Accounts",
                                     "carol@gmail.com needs attention in Online Accounts"}));
        QVERIFY(c->gmailpasswd->isEnabled());
        QCOMPARE(mAccounts->accountCalls(), QStringList()); // listing asks for no token
    }

    // No account: nothing on the sheet changes.
    void noAccountsNoList() {
        mAccounts->setAccounts(QJsonArray{});
        start();
        waitForList();
        QVERIFY(!c->onlineAccountsList->isVisible());
        QVERIFY(accountButtons().isEmpty());
    }

    // A service that never answers: the sheet is usable at once, and the list stays empty.
    void notAnswering() {
        mAccounts->setConfig(QJsonObject{{"answer", false}, {"accounts", QJsonArray{alice()}}});
        start();
        QTRY_VERIFY_WITH_TIMEOUT(c->loginSheet->isVisible(), kSheetShownMs);
        QVERIFY(!c->onlineAccountsList->property("listed").toBool());
        QVERIFY(c->gmailpasswd->isEnabled());
        c->gmailpasswd->setText(QStringLiteral("typed meanwhile"));
        QTRY_VERIFY_WITH_TIMEOUT(c->onlineAccountsList->property("listed").toBool(), 15000);
        QVERIFY(accountButtons().isEmpty());
        QCOMPARE(c->gmailpasswd->text(), QStringLiteral("typed meanwhile"));
    }

    void signIn_data() {
        QTest::addColumn<QJsonObject>("account");
        QTest::addColumn<QString>("alert"); // empty: signed in
        QTest::addColumn<QStringList>("onTheWire");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("calls");
        const QStringList once{"EnsureCredentials account_1", "GetAccessToken account_1"};
        const QStringList twice = once + once;
        QTest::newRow("good token") << alice({{"tokens", QJsonArray{kGoodToken}}}) << QString()
                                    << QStringList{kGoodToken} << QStringList() << once;
        QTest::newRow("stale, then good")
            << alice({{"tokens", QJsonArray{"stale", kGoodToken}}}) << QString()
            << QStringList{"stale", kGoodToken} << QStringList{""} << twice;
        QTest::newRow("two stale")
            << alice({{"tokens", QJsonArray{"stale-1", "stale-2"}}}) << advice()
            << QStringList{"stale-1", "stale-2"} << QStringList{"", ""} << twice;
        QTest::newRow("EnsureCredentials fails")
            << alice({{"ensure", "fail"}}) << advice() << QStringList() << QStringList()
            << QStringList{"EnsureCredentials account_1"};
        QTest::newRow("token with CR LF") << alice({{"tokens", QJsonArray{"good\r\nQUIT"}}})
                                          << advice() << QStringList() << QStringList() << once;
        QTest::newRow("token with ^A") << alice({{"tokens", QJsonArray{"good\u0001x"}}}) << advice()
                                       << QStringList() << QStringList() << once;
    }
    void signIn() {
        QFETCH(QJsonObject, account);
        QFETCH(QString, alert);
        QFETCH(QStringList, onTheWire);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, calls);
        mAccounts->setAccounts(QJsonArray{account});
        start();
        waitForList();
        QPushButton* button = buttonFor(kAlice);
        QVERIFY(button);
        const int from = mSmtp->connectionCount() + 1;
        button->click();
        QCOMPARE(mHost->signInOutcome(), alert);
        const Wire wire = xoauth2Wire(*mSmtp, from);
        QCOMPARE(wire.tokens, onTheWire);
        QCOMPARE(wire.answers, answers);
        QCOMPARE(mAccounts->accountCalls(), calls);
        QCOMPARE(mKeyring->itemCount("Tessaro"), 0); // nothing is ever stored
        if (alert.isEmpty()) {
            QCOMPARE(c->mainViewUserText->text(), kAlice + QStringLiteral(" (Online Accounts)"));
            QCOMPARE(c->fullUserString(), kAlice);
            QCOMPARE(storedOnlineAccount(), kAlice);
            QVERIFY(c->resizePopupMenu->isEnabled());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(c->loginSheet->isVisible(),
                                     kSheetShownMs); // the alert's OK brings it back
            QCOMPARE(storedOnlineAccount(), QString());
            for (int n = from; n <= mSmtp->connectionCount(); ++n)
                QVERIFY(!SmtpPeer::commands(mSmtp->connection(n)).contains("MAIL"));
        }
    }

    // An account that fails to renew is listed as needing attention when the sheet comes back.
    void failedAccountNeedsAttention() {
        mAccounts->setAccounts(QJsonArray{alice({{"ensure", "fail"}})});
        start();
        waitForList();
        buttonFor(kAlice)->click();
        QCOMPARE(mHost->signInOutcome(), advice());
        QTRY_VERIFY_WITH_TIMEOUT(c->loginSheet->isVisible(), kSheetShownMs);
        QTRY_VERIFY(buttonFor(kAlice) && buttonFor(kAlice)->property("attentionNeeded").toBool());
        // Choosing it now asks Online Accounts for nothing and says where to look.
        mAccounts->clearCalls();
        buttonFor(kAlice)->click();
        QCOMPARE(mHost->signInOutcome(), advice());
        QCOMPARE(mAccounts->accountCalls(), QStringList());
    }

    // Listed, then removed in Online Accounts before it is chosen.
    void accountGoneBeforeChoosing() {
        start();
        waitForList();
        mAccounts->setAccounts(QJsonArray{});
        buttonFor(kAlice)->click();
        QCOMPARE(mHost->signInOutcome(),
                 QStringLiteral("Online Accounts has no Google mail account "
                                "alice@example.com. Add it in Settings \u2192 Online "
                                "Accounts, or sign in with a password."));
        QTRY_VERIFY_WITH_TIMEOUT(c->loginSheet->isVisible(), kSheetShownMs);
    }

    // The choice is kept: the next set-up signs in with it by itself; Change Account forgets it.
    void keptAndForgotten() {
        start();
        waitForList();
        buttonFor(kAlice)->click();
        QCOMPARE(mHost->signInOutcome(), QString());
        QCOMPARE(storedOnlineAccount(), kAlice);

        mAccounts->clearCalls();
        start(); // the next start: signed in without the login sheet
        QCOMPARE(mHost->signInOutcome(), QString());
        QVERIFY(!c->loginSheet->isVisible());
        QCOMPARE(c->mainViewUserText->text(), kAlice + QStringLiteral(" (Online Accounts)"));
        QVERIFY(mAccounts->accountCalls().contains("GetAccessToken account_1"));

        c->changeUserButton->click();
        QCOMPARE(storedOnlineAccount(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(c->loginSheet->isVisible(), kSheetShownMs);
        c->cancelLoginButton->click(); // the session keeps its sign-in
        QCOMPARE(c->onlineAccount(), kAlice);

        start(); // and the start after that asks again
        QTRY_VERIFY_WITH_TIMEOUT(c->loginSheet->isVisible(), kSheetShownMs);
        QCOMPARE(c->mainViewStatusText->text(), QStringLiteral("Not Signed In To Gmail"));
    }

    // A send refused even after a renewed token names Online Accounts and where to look.
    void sendRefusalDetail() {
        start();
        waitForList();
        buttonFor(kAlice)->click();
        QCOMPARE(mHost->signInOutcome(), QString());
        c->mailerDidPostNotification(QString::fromLatin1(kMailerAuthenticationFailed));
        const QList<QMessageBox*> alerts = mHost->visibleAlerts();
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.first()->informativeText(),
                 QStringLiteral("Message Not Sent: Authentication Failed. ") + advice());
        alerts.first()->buttons().last()->click();
    }
};

QTEST_MAIN(OnlineSignInTest)
#include "tst_OnlineSignIn.moc"
