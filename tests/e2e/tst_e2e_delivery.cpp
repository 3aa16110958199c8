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

class E2eDeliveryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void signedInExportArrivesIntact();
    void refusedSmtpLoginOffersTryAgainThenQuits();
    void recipientsOfTheField_data();
    void recipientsOfTheField();

private:
    // Starts both peers and points a host run at them; the SMTP server takes its own arguments.
    bool startPeers(const QStringList& smtpArguments);
    QStringList sendArguments() const;
    // The same with another recipient field and any further options.
    QStringList sendArguments(const QString& to, const QStringList& more) const;

    std::unique_ptr<PeerProcess> mAccounts;
    std::unique_ptr<PeerProcess> mSmtp;
    std::unique_ptr<HostRun> mHost;
    QString mPasswordFile;
};

void E2eDeliveryTest::init() {
    mHost = std::make_unique<HostRun>();
}

void E2eDeliveryTest::cleanup() {
    mHost.reset();
    mSmtp.reset();
    mAccounts.reset();
}

bool E2eDeliveryTest::startPeers(const QStringList& smtpArguments) {
    mAccounts = std::make_unique<PeerProcess>(QStringLiteral("accounts_server.py"));
    mSmtp = std::make_unique<PeerProcess>(QStringLiteral("smtp_server.py"), smtpArguments);
    if (!mAccounts->isReady() || !mSmtp->isReady())
        return false;
    // The accounts host accepts the one account the SMTP server knows.
    mPasswordFile = mHost->signInAt(*mAccounts);
    mHost->sendThrough(*mSmtp);
    return !mPasswordFile.isEmpty() && mHost->trustCaFiles({mAccounts->caFile(), mSmtp->caFile()});
}

QStringList E2eDeliveryTest::sendArguments() const {
    return sendAsTester(mPasswordFile) +
           QStringList{QStringLiteral("--to"),
                       QStringLiteral("\"Ann Example\" <ann@example.org>, bob@example.org"),
                       QStringLiteral("--subject"),
                       QStringLiteral("Grüße vom Hafen"),
                       QStringLiteral("--message"),
                       QStringLiteral("Two lines,\n.and a dot at the start of the second."),
                       QStringLiteral("--size"),
                       QStringLiteral("1"),
                       kPicture};
}

QStringList E2eDeliveryTest::sendArguments(const QString& to, const QStringList& more) const {
    QStringList arguments = sendArguments();
    arguments[arguments.indexOf(QStringLiteral("--to")) + 1] = to;
    arguments.removeLast(); // the picture comes last
    return arguments + more + QStringList{kPicture};
}

void E2eDeliveryTest::signedInExportArrivesIntact() {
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

void E2eDeliveryTest::refusedSmtpLoginOffersTryAgainThenQuits() {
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

// The recipient field as typed: every address reaches the envelope, and with --bcc only the
// first one is shown, also when an entry holds two addresses.
void E2eDeliveryTest::recipientsOfTheField_data() {
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("bcc");
    QTest::addColumn<QStringList>("envelope");
    QTest::addColumn<QString>("toHeader");
    QTest::newRow("--bcc, a quoted name with a comma after a blank")
        << QStringLiteral("a@example.com, \"Geheim, Person\" <b@example.com>, c@example.com")
        << true << QStringList{"a@example.com", "b@example.com", "c@example.com"}
        << QStringLiteral("a@example.com");
    QTest::newRow("a semicolon between two addresses")
        << QStringLiteral("a@example.com; b@example.com") << false
        << QStringList{"a@example.com", "b@example.com"}
        << QStringLiteral("a@example.com, b@example.com");
}

void E2eDeliveryTest::recipientsOfTheField() {
    QFETCH(QString, to);
    QFETCH(bool, bcc);
    QFETCH(QStringList, envelope);
    QFETCH(QString, toHeader);
    QVERIFY(startPeers({}));
    const HostResult result =
        mHost->run(sendArguments(to, bcc ? QStringList{QStringLiteral("--bcc")} : QStringList()));
    QVERIFY2(result.exitCode == 0, describe(result));
    QCOMPARE(result.out, QStringLiteral("ALERT Success! | Done Sending Gmail.\n"));

    // One message, to every address typed.
    const QJsonObject message = readJson(mSmtp->workFolder() + QStringLiteral("/msg-1.json"));
    QVERIFY2(!message.isEmpty(), "the SMTP server received no message");
    QVERIFY(!QFile::exists(mSmtp->workFolder() + QStringLiteral("/msg-2.json")));
    QStringList received;
    for (const QJsonValue& rcpt : message.value(QStringLiteral("rcpt_tos")).toArray())
        received << rcpt.toString();
    QCOMPARE(received, envelope);

    QStringList toHeaders;
    QStringList copyHeaders; // Cc or Bcc: none either time
    const QJsonObject analysis = message.value(QStringLiteral("analysis")).toObject();
    for (const QJsonValue& header : analysis.value(QStringLiteral("headers")).toArray()) {
        const QString name = header.toArray().at(0).toString().toLower();
        if (name == QLatin1String("to"))
            toHeaders << header.toArray().at(1).toString();
        else if (name == QLatin1String("cc") || name == QLatin1String("bcc"))
            copyHeaders << header.toArray().at(1).toString();
    }
    QCOMPARE(toHeaders, QStringList{toHeader});
    QCOMPARE(copyHeaders, QStringList());
    if (bcc) {
        const QString rawHeaders = analysis.value(QStringLiteral("raw_headers")).toString();
        for (const QString& blind : envelope.mid(1))
            QVERIFY2(!rawHeaders.contains(blind), qPrintable(rawHeaders));
        QVERIFY2(!rawHeaders.contains(QStringLiteral("Geheim")), qPrintable(rawHeaders));
    }
}

QTEST_GUILESS_MAIN(E2eDeliveryTest)
#include "tst_e2e_delivery.moc"
