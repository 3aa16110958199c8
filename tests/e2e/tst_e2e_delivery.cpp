// The whole road from the outside: tessaro-export --send signs in at the tests' accounts host,
// sends through the tests' SMTP server, and the message that arrives is read back with Python's
// email package.

#include "HostRun.h"

#include "support/PeerProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QString kPicture = QStringLiteral(E2E_PICTURES "/jpeg.jpg");

QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestE2eDelivery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void signedInExportArrivesIntact();
    void refusedSmtpLoginOffersTryAgainThenQuits();

private:
    // Starts both peers and points a host run at them; the SMTP server takes its own arguments.
    bool startPeers(const QStringList& smtpArguments);
    QStringList sendArguments() const;

    std::unique_ptr<PeerProcess> mAccounts;
    std::unique_ptr<PeerProcess> mSmtp;
    std::unique_ptr<HostRun> mHost;
    QString mPasswordFile;
};

void TestE2eDelivery::init() {
    mHost = std::make_unique<HostRun>();
}

void TestE2eDelivery::cleanup() {
    mHost.reset();
    mSmtp.reset();
    mAccounts.reset();
}

bool TestE2eDelivery::startPeers(const QStringList& smtpArguments) {
    mAccounts = std::make_unique<PeerProcess>(QStringLiteral("accounts_server.py"));
    mSmtp = std::make_unique<PeerProcess>(QStringLiteral("smtp_server.py"), smtpArguments);
    if (!mAccounts->isReady() || !mSmtp->isReady())
        return false;
    // The accounts host accepts the one account the SMTP server knows.
    mPasswordFile = mHost->signInAt(*mAccounts);
    mHost->sendThrough(*mSmtp);
    return !mPasswordFile.isEmpty() && mHost->trustCaFiles({mAccounts->caFile(), mSmtp->caFile()});
}

QStringList TestE2eDelivery::sendArguments() const {
    return {QStringLiteral("--send"),
            QStringLiteral("--account"),
            QStringLiteral("tester"),
            QStringLiteral("--domain"),
            QStringLiteral("example.com"),
            QStringLiteral("--password-file"),
            mPasswordFile,
            QStringLiteral("--to"),
            QStringLiteral("\"Ann Example\" <ann@example.org>, bob@example.org"),
            QStringLiteral("--subject"),
            QStringLiteral("Grüße vom Hafen"),
            QStringLiteral("--message"),
            QStringLiteral("Two lines,\n.and a dot at the start of the second."),
            QStringLiteral("--size"),
            QStringLiteral("1"),
            kPicture};
}

void TestE2eDelivery::signedInExportArrivesIntact() {
    QVERIFY(startPeers({}));
    const HostResult result = mHost->run(sendArguments());
    QVERIFY2(result.exitCode == 0, describe(result));
    QCOMPARE(result.out, QStringLiteral("ALERT Success! | Done Sending Gmail.\n"));
    QVERIFY(!(result.out + result.err).contains(QStringLiteral("app-password")));

    const QJsonObject message = readJson(mSmtp->workFolder() + QStringLiteral("/msg-1.json"));
    QVERIFY2(!message.isEmpty(), "the SMTP server received no message");
    QVERIFY(!QFile::exists(mSmtp->workFolder() + QStringLiteral("/msg-2.json")));
    QCOMPARE(message.value(QStringLiteral("mail_from")).toString(),
             QStringLiteral("tester@example.com"));
    QStringList envelope;
    for (const QJsonValue& to : message.value(QStringLiteral("rcpt_tos")).toArray())
        envelope << to.toString();
    envelope.sort();
    QCOMPARE(envelope,
             (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org")}));

    const QJsonObject analysis = message.value(QStringLiteral("analysis")).toObject();
    QCOMPARE(analysis.value(QStringLiteral("content_type")).toString(),
             QStringLiteral("multipart/mixed"));
    QVERIFY2(analysis.value(QStringLiteral("defects")).toArray().isEmpty(),
             QJsonDocument(analysis.value(QStringLiteral("defects")).toArray()).toJson());
    QString subject;
    for (const QJsonValue& header : analysis.value(QStringLiteral("headers")).toArray()) {
        if (header.toArray().at(0).toString().compare(QStringLiteral("Subject"),
                                                      Qt::CaseInsensitive) == 0)
            subject = header.toArray().at(1).toString();
    }
    QCOMPARE(subject, QStringLiteral("Grüße vom Hafen"));

    const QJsonArray parts = analysis.value(QStringLiteral("parts")).toArray();
    QCOMPARE(parts.size(), 2);
    const QJsonObject text = parts.at(0).toObject();
    QCOMPARE(text.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
    QVERIFY(text.value(QStringLiteral("text"))
                .toString()
                .contains(QStringLiteral("\n.and a dot at the start of the second.")));
    const QJsonObject attachment = parts.at(1).toObject();
    QCOMPARE(attachment.value(QStringLiteral("filename")).toString(), QStringLiteral("jpeg.jpg"));
    QCOMPARE(attachment.value(QStringLiteral("disposition")).toString(),
             QStringLiteral("attachment"));
    // Size item 1 attaches the picture unchanged.
    QCOMPARE(attachment.value(QStringLiteral("sha256")).toString(), sha256Of(kPicture));
}

void TestE2eDelivery::refusedSmtpLoginOffersTryAgainThenQuits() {
    // The accounts host accepts the password; the SMTP server wants another one.
    QVERIFY(startPeers({QStringLiteral("--password"), QStringLiteral("another-password")}));
    const HostResult result =
        mHost->run(sendArguments() << QStringLiteral("--retry") << QStringLiteral("1"));
    QVERIFY2(result.exitCode == 1, describe(result));
    // The server's refusal is a 535, so the alert adds that Gmail takes app passwords.
    const QString refused =
        QStringLiteral("ALERT  | Message Not Sent: Authentication Failed. Gmail takes an app "
                       "password, not your account's normal password: make one in your Google "
                       "Account under Security \u2192 2-Step Verification \u2192 App passwords.\n");
    QCOMPARE(result.out, refused + refused);
    QVERIFY(!QFile::exists(mSmtp->workFolder() + QStringLiteral("/msg-1.json")));
}

QTEST_GUILESS_MAIN(TestE2eDelivery)
#include "tst_e2e_delivery.moc"
