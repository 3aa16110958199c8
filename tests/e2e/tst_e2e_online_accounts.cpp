// The desktop's Google account from the outside: Online Accounts (the stand-in on the run's
// session bus) holds alice@example.com, the accounts host answers ClientLogin with 404 as
// Google's does, and the SMTPS server takes AUTH XOAUTH2 with one access token only, refusing
// others as Gmail does. tessaro-export --send signs in and sends with no password anywhere, and
// the next run signs in with the same account by itself.

#include "HostRun.h"

#include "support/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kPicture = QStringLiteral(E2E_PICTURES "/jpeg.jpg");
const QString kAddress = QStringLiteral("alice@example.com");
const QString kToken = QStringLiteral("ya29.good-token");
const QString kSuccess = QStringLiteral("ALERT Success! | Done Sending Gmail.");

// The XOAUTH2 tokens the SMTPS peer saw, connection by connection.
QStringList tokensAt(const PeerProcess& smtp) {
    QStringList tokens;
    const QStringList connections =
        QDir(smtp.workFolder()).entryList({QStringLiteral("conn-*.jsonl")}, QDir::Files);
    for (int n = 1; n <= connections.size(); ++n) {
        QFile file(smtp.workFolder() + QStringLiteral("/conn-%1.jsonl").arg(n));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject auth = QJsonDocument::fromJson(line).object()["auth"].toObject();
            if (auth["mechanism"].toString() == QLatin1String("XOAUTH2"))
                tokens << auth["token"].toString();
        }
    }
    return tokens;
}

} // namespace

class E2eOnlineAccountsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void signsInSendsAndSignsInAgainByItself();
    void renewsARefusedTokenOnce();
    void sendRefusedAfterRenewalSaysWhereToLook();
    void unknownAccountIsAUsageError();

private:
    void setTokens(const QStringList& tokens);
    QStringList sendArguments(const QStringList& extra = {}) const;

    std::unique_ptr<PeerProcess> mAccounts;
    std::unique_ptr<PeerProcess> mSmtp;
    std::unique_ptr<QTemporaryDir> mOnlineAccounts;
    std::unique_ptr<HostRun> mHost;
};

void E2eOnlineAccountsTest::init() {
    mAccounts = std::make_unique<PeerProcess>(QStringLiteral("accounts_server.py"));
    QVERIFY2(mAccounts->isReady(), qPrintable(mAccounts->errorText()));
    QVERIFY(setAccountsMode(*mAccounts, R"({"mode": "gone"})"));
    mSmtp = std::make_unique<PeerProcess>(
        QStringLiteral("smtp_server.py"),
        QStringList{QStringLiteral("--user"), kAddress, QStringLiteral("--oauth-token"), kToken});
    QVERIFY2(mSmtp->isReady(), qPrintable(mSmtp->errorText()));
    mOnlineAccounts = std::make_unique<QTemporaryDir>();
    setTokens({kToken});

    mHost = std::make_unique<HostRun>();
    QVERIFY(mHost->isReady());
    mHost->setEnv(QStringLiteral("TESSARO_ACCOUNTS_URL"), mAccounts->baseUrl());
    QVERIFY(mHost->trustCaFiles({mAccounts->caFile(), mSmtp->caFile()}));
    mHost->sendThrough(*mSmtp);
    mHost->withOnlineAccounts(mOnlineAccounts->path());
}

void E2eOnlineAccountsTest::cleanup() {
    mHost.reset();
    mOnlineAccounts.reset();
    mSmtp.reset();
    mAccounts.reset();
}

void E2eOnlineAccountsTest::setTokens(const QStringList& tokens) {
    const QJsonObject account{{"id", "account_1"},
                              {"provider", "google"},
                              {"address", kAddress},
                              {"tokens", QJsonArray::fromStringList(tokens)}};
    QFile file(mOnlineAccounts->path() + QStringLiteral("/accounts.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(QJsonObject{{"accounts", QJsonArray{account}}}).toJson());
}

QStringList E2eOnlineAccountsTest::sendArguments(const QStringList& extra) const {
    return QStringList{QStringLiteral("--send")} << extra << QStringLiteral("--to")
                                                 << QStringLiteral("bob@example.org") << kPicture;
}

void E2eOnlineAccountsTest::signsInSendsAndSignsInAgainByItself() {
    const HostResult first =
        mHost->run(sendArguments({QStringLiteral("--online-account"), kAddress}));
    QVERIFY2(first.finished && first.exitCode == 0, describe(first));
    QCOMPARE(first.out.split('\n', Qt::SkipEmptyParts), QStringList{kSuccess});
    QCOMPARE(messagesAt(*mSmtp), 1);
    const QJsonObject sent = messageAt(*mSmtp, 1);
    QCOMPARE(sent["mail_from"].toString(), kAddress);
    QCOMPARE(sent["rcpt_tos"].toArray().toVariantList(), QVariantList{"bob@example.org"});
    QCOMPARE(postsAt(*mAccounts), 0); // no password sign-in was tried

    // Nothing went into the secret store.
    const HostResult stored =
        mHost->runInSession(QStringLiteral("/usr/bin/secret-tool"),
                            {QStringLiteral("search"), QStringLiteral("--all"),
                             QStringLiteral("service"), QStringLiteral("Tessaro")});
    QVERIFY2(stored.out.isEmpty(), describe(stored));

    // The next run, with neither --online-account nor --account, signs in by itself.
    const HostResult second = mHost->run(sendArguments());
    QVERIFY2(second.finished && second.exitCode == 0, describe(second));
    QCOMPARE(second.out.split('\n', Qt::SkipEmptyParts), QStringList{kSuccess});
    QCOMPARE(messagesAt(*mSmtp), 2);
    QCOMPARE(messageAt(*mSmtp, 2)["mail_from"].toString(), kAddress);
    // Sign-in and send, each run, each with a token of its own asking.
    QCOMPARE(tokensAt(*mSmtp), QStringList(4, kToken));
    QVERIFY(!(first.out + first.err + second.out + second.err).contains(kToken));
}

// The send's token has run out: Online Accounts is asked once more and the send goes through on
// a new connection. The debug trace (Shift held) never shows a token.
void E2eOnlineAccountsTest::renewsARefusedTokenOnce() {
    setTokens({kToken, QStringLiteral("ya29.stale"), kToken});
    const HostResult result = mHost->run(
        sendArguments({QStringLiteral("--online-account"), kAddress, QStringLiteral("--shift")}));
    QVERIFY2(result.finished && result.exitCode == 0, describe(result));
    QCOMPARE(result.out.split('\n', Qt::SkipEmptyParts), QStringList{kSuccess});
    QCOMPARE(messagesAt(*mSmtp), 1);
    QCOMPARE(tokensAt(*mSmtp), QStringList({kToken, "ya29.stale", kToken}));
    QVERIFY2(result.err.contains(QStringLiteral("Sent! Closing the connection.")),
             describe(result)); // the trace was on
    QVERIFY(!result.err.contains(QStringLiteral("ya29.")));
}

void E2eOnlineAccountsTest::sendRefusedAfterRenewalSaysWhereToLook() {
    setTokens({kToken, QStringLiteral("ya29.stale-1"), QStringLiteral("ya29.stale-2")});
    const HostResult result =
        mHost->run(sendArguments({QStringLiteral("--online-account"), kAddress}));
    QVERIFY2(result.finished && result.exitCode == 1, describe(result));
    QCOMPARE(
        result.out.split('\n', Qt::SkipEmptyParts),
        QStringList{QStringLiteral(
            "ALERT  | Message Not Sent: Authentication Failed. Online Accounts could not renew "
            "access to this account: open Settings \u2192 Online Accounts and sign in to it "
            "there again.")});
    QCOMPARE(messagesAt(*mSmtp), 0);
    QCOMPARE(tokensAt(*mSmtp), QStringList({kToken, "ya29.stale-1", "ya29.stale-2"}));
}

void E2eOnlineAccountsTest::unknownAccountIsAUsageError() {
    const HostResult result =
        mHost->run(sendArguments({QStringLiteral("--online-account"), "carol@example.com"}));
    QVERIFY2(result.finished && result.exitCode == 2, describe(result));
    QVERIFY2(result.err.contains(
                 QStringLiteral("no Online Accounts mail account carol@example.com exists")),
             describe(result));
    QCOMPARE(messagesAt(*mSmtp), 0);
    QVERIFY(tokensAt(*mSmtp).isEmpty());
}

QTEST_GUILESS_MAIN(E2eOnlineAccountsTest)
#include "tst_e2e_online_accounts.moc"
