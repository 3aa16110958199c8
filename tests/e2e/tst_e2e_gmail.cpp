// Today's Gmail from the outside: the accounts host answers ClientLogin with 404, as Google's does
// since 2015, and the SMTPS server refuses a wrong password as Gmail does. tessaro-export --send
// signs in over SMTP with an app password, sends, keeps the account, and signs in from the
// store the next time.

#include "HostRun.h"

#include "support/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QString kPicture = QStringLiteral(E2E_PICTURES "/jpeg.jpg");
// The SMTP server's user, the key in the store and the expected sender all use this address.
// sendArguments() builds it again from "alice" and "example.com", so the three strings must change
// together.
const QString kAddress = QStringLiteral("alice@example.com");
// Written without blanks, as the SMTP server expects it. The first test types it in groups of
// four.
const QString kAppPassword = QStringLiteral("abcdefghijklmnop");
const QString kSuccess = QStringLiteral("ALERT Success! | Done Sending Gmail.");
const QString kWrongPassword =
    QStringLiteral("ALERT Authentication Failed | Please Check your Username and Password and try "
                   "again. Gmail takes an app password, not your account's normal password: make "
                   "one in your Google Account under Security \u2192 2-Step Verification \u2192 "
                   "App passwords.");

} // namespace

// Both tests need the same surroundings, so init() prepares everything: peers first, then the host
// run pointed at them. A test only writes a password file, runs the host and counts what reached
// each server.
class E2eGmailTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void appPasswordSignsInSendsAndIsKept();
    void wrongPasswordNamesAppPasswordsAndSendsNothing();

private:
    QString writePasswordFile(const QString& password);
    QStringList sendArguments(bool withAccount) const;

    std::unique_ptr<PeerProcess> mAccounts;
    std::unique_ptr<PeerProcess> mSmtp;
    std::unique_ptr<HostRun> mHost;
};

void E2eGmailTest::init() {
    mAccounts = std::make_unique<PeerProcess>(QStringLiteral("accounts_server.py"));
    QVERIFY2(mAccounts->isReady(), qPrintable(mAccounts->errorText()));
    // Has to be set before the first run: the 404 to ClientLogin is what sends the sign-in on to
    // SMTP.
    QVERIFY(setAccountsMode(*mAccounts, R"({"mode": "gone"})"));
    mSmtp = std::make_unique<PeerProcess>(
        QStringLiteral("smtp_server.py"),
        QStringList{QStringLiteral("--user"), kAddress, QStringLiteral("--password"), kAppPassword,
                    QStringLiteral("--auth-refusal"), QStringLiteral("gmail-535")});
    QVERIFY2(mSmtp->isReady(), qPrintable(mSmtp->errorText()));

    mHost = std::make_unique<HostRun>();
    QVERIFY(mHost->isReady());
    // Only the address of the accounts host is set here; each test writes its own password file,
    // with the password it wants tried.
    mHost->setEnv(QStringLiteral("TESSARO_ACCOUNTS_URL"), mAccounts->baseUrl());
    QVERIFY(mHost->trustCaFiles({mAccounts->caFile(), mSmtp->caFile()}));
    mHost->sendThrough(*mSmtp);
}

void E2eGmailTest::cleanup() {
    mHost.reset();
    mSmtp.reset();
    mAccounts.reset();
}

// The path is fixed, and sendArguments(true) names the same one, so the two must be kept in step.
// An empty result means that the file could not be opened.
QString E2eGmailTest::writePasswordFile(const QString& password) {
    const QString path = mHost->homePath() + QStringLiteral("/password");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(password.toUtf8() + '\n');
    return path;
}

// Without the account the command line holds neither address nor password, so such a run can
// succeed only with what an earlier run stored through --save-account.
QStringList E2eGmailTest::sendArguments(bool withAccount) const {
    QStringList arguments{QStringLiteral("--send")};
    if (withAccount) {
        arguments << QStringLiteral("--account") << QStringLiteral("alice")
                  << QStringLiteral("--domain") << QStringLiteral("example.com")
                  << QStringLiteral("--password-file") << mHost->homePath() + "/password"
                  << QStringLiteral("--save-account");
    }
    return arguments << QStringLiteral("--to") << QStringLiteral("bob@example.org") << kPicture;
}

void E2eGmailTest::appPasswordSignsInSendsAndIsKept() {
    // Typed as Google shows it.
    QVERIFY(!writePasswordFile(QStringLiteral("abcd efgh ijkl mnop")).isEmpty());
    const HostResult first = mHost->run(sendArguments(true));
    QVERIFY2(first.finished && first.exitCode == 0, describe(first));
    // SkipEmptyParts drops the empty piece after the final newline. Comparing the whole list then
    // shows that the success alert was the only line printed.
    QCOMPARE(first.out.split('\n', Qt::SkipEmptyParts), QStringList{kSuccess});
    QCOMPARE(postsAt(*mAccounts), 1); // ClientLogin first, then SMTP on its 404
    QCOMPARE(messagesAt(*mSmtp), 1);
    const QJsonObject sent = messageAt(*mSmtp, 1);
    QCOMPARE(sent["mail_from"].toString(), kAddress);
    QCOMPARE(sent["rcpt_tos"].toArray().toVariantList(), QVariantList{"bob@example.org"});

    // The store holds the account with the password as the server takes it.
    const HostResult stored =
        mHost->runInSession(QStringLiteral("/usr/bin/secret-tool"),
                            {QStringLiteral("lookup"), QStringLiteral("service"),
                             QStringLiteral("Tessaro"), QStringLiteral("account"), kAddress});
    // The lookup runs in the session of the host run, because the store is reached over that
    // session's bus.
    QVERIFY2(stored.exitCode == 0, describe(stored));
    // The password was typed as "abcd efgh ijkl mnop", so the blanks must have been taken out
    // before it was stored.
    QCOMPARE(stored.out, kAppPassword);

    // The next run signs in from the store, the same way.
    const HostResult second = mHost->run(sendArguments(false));
    QVERIFY2(second.finished && second.exitCode == 0, describe(second));
    QCOMPARE(second.out.split('\n', Qt::SkipEmptyParts), QStringList{kSuccess});
    // The servers count across both runs: the second run adds one request and one message, which
    // shows that a stored account still tries ClientLogin before SMTP.
    QCOMPARE(postsAt(*mAccounts), 2);
    QCOMPARE(messagesAt(*mSmtp), 2);
    QVERIFY(!(first.out + first.err + second.out + second.err).contains(kAppPassword));
}

void E2eGmailTest::wrongPasswordNamesAppPasswordsAndSendsNothing() {
    QVERIFY(!writePasswordFile(QStringLiteral("the-normal-password")).isEmpty());
    const HostResult result = mHost->run(sendArguments(true));
    QVERIFY2(result.finished && result.exitCode == 1, describe(result));
    const QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
    // Only the first line is compared, so later lines are free to differ, but none may report
    // success. The test for an empty list comes first because first() needs an element.
    QVERIFY2(!lines.isEmpty() && lines.first() == kWrongPassword, describe(result));
    QVERIFY(!result.out.contains(QStringLiteral("Success!")));
    QCOMPARE(messagesAt(*mSmtp), 0);
    QVERIFY(!(result.out + result.err).contains(QStringLiteral("the-normal-password")));
}

QTEST_GUILESS_MAIN(E2eGmailTest)
#include "tst_e2e_gmail.moc"
