// tessaro-export --send --pick from the outside, on today's contacts sources: a vCard file in the
// contacts folder, and the personal address book of the real evolution-data-server on the run's
// session bus. The pick's recipient must be the one the SMTP server receives.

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
// The name holds an escaped comma and a letter outside ASCII, given as its two UTF-8 bytes, so the
// pick has to cope with both. The card has a single address, which makes the expected envelope
// unambiguous.
const QByteArray kHans = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:M\xc3\xbcller\\, Hans\r\n"
                         "N:M\xc3\xbcller;Hans;;;\r\nEMAIL;TYPE=INTERNET:hans@example.org\r\n"
                         "END:VCARD\r\n";

// Reads the recipients given in the SMTP dialogue, not the To header, since these decide where a
// message goes. A missing file gives an empty list, which fails the comparison in pickDelivers().
QStringList envelopeOf(const QString& messageFile) {
    QFile file(messageFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList envelope;
    for (const QJsonValue& to : QJsonDocument::fromJson(file.readAll())
                                    .object()
                                    .value(QStringLiteral("rcpt_tos"))
                                    .toArray())
        envelope << to.toString();
    return envelope;
}

} // namespace

// Each row gets a new home and new peers from init(), so neither contacts nor recorded messages
// pass from one row to the next.
class E2eContactsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void pickDelivers_data();
    void pickDelivers();

private:
    std::unique_ptr<PeerProcess> mAccounts;
    std::unique_ptr<PeerProcess> mSmtp;
    std::unique_ptr<HostRun> mHost;
};

void E2eContactsTest::init() {
    mHost = std::make_unique<HostRun>();
    mAccounts = std::make_unique<PeerProcess>(QStringLiteral("accounts_server.py"));
    mSmtp = std::make_unique<PeerProcess>(QStringLiteral("smtp_server.py"));
    QVERIFY2(mAccounts->isReady(), qPrintable(mAccounts->errorText()));
    QVERIFY2(mSmtp->isReady(), qPrintable(mSmtp->errorText()));
}

// Qt Test calls this after a failed row too, so no peer object is left over.
void E2eContactsTest::cleanup() {
    mHost.reset();
    mSmtp.reset();
    mAccounts.reset();
}

void E2eContactsTest::pickDelivers_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("where"); // where Hans is kept: "files" or "desktop"
    QTest::addColumn<bool>("overSmtp"); // ClientLogin answers 404: signed in over SMTP, no token
    QTest::newRow("a vCard file in the contacts folder")
        << QStringLiteral("files") << QStringLiteral("files") << false;
    QTest::newRow("the desktop's personal address book")
        << QStringLiteral("desktop") << QStringLiteral("desktop") << false;
    // An empty source leaves TESSARO_CONTACTS_SOURCE unset, so the program has to find the
    // contacts by itself.
    QTest::newRow("signed in over SMTP, auto: a vCard file")
        << QString() << QStringLiteral("files") << true;
    QTest::newRow("signed in over SMTP, auto: the desktop's book")
        << QString() << QStringLiteral("desktop") << true;
}

void E2eContactsTest::pickDelivers() {
    QFETCH(QString, source);
    QFETCH(QString, where);
    QFETCH(bool, overSmtp);
    const QString passwordFile = mHost->signInAt(*mAccounts);
    QVERIFY(!passwordFile.isEmpty());
    // This has to follow signInAt(), which sets the peer's mode itself and would undo "gone".
    if (overSmtp)
        QVERIFY(setAccountsMode(*mAccounts, R"({"mode": "gone"})"));
    mHost->sendThrough(*mSmtp);
    // signInAt() trusted the accounts peer alone; this call names both, or the SMTP peer's
    // certificate would not be accepted.
    QVERIFY(mHost->trustCaFiles({mAccounts->caFile(), mSmtp->caFile()}));
    if (!source.isEmpty())
        mHost->setEnv(QStringLiteral("TESSARO_CONTACTS_SOURCE"), source);

    if (where == QLatin1String("files")) {
        // HostRun sets XDG_DATA_HOME to the data folder under its home, so this is where the run's
        // own contacts folder lies.
        const QString folder = mHost->homePath() + QStringLiteral("/data/tessaro/contacts");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/google.vcf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kHans);
    } else {
        const QString cards = mHost->homePath() + QStringLiteral("/hans.vcf");
        QFile file(cards);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kHans);
        // Closed by hand because the next program reads the file while this object still exists;
        // in the branch above, the end of the block does it.
        file.close();
        // This session and its bus end before the real run starts. The card reaches that run
        // through the home folder both share.
        const HostResult filled = mHost->runInSession(
            QStringLiteral(TESSARO_BINARY_DIR "/bin/tessaro_eds_book"), {cards});
        QVERIFY2(filled.exitCode == 0, describe(filled));
    }

    const HostResult result =
        mHost->run(sendAsTester(passwordFile) +
                   QStringList{QStringLiteral("--pick"), QStringLiteral("Müller"), kPicture});
    QVERIFY2(result.exitCode == 0, describe(result));
    QCOMPARE(result.out, QStringLiteral("ALERT Success! | Done Sending Gmail.\n"));
    // An exit code of 0 and the success line do not show whether the pick was used, so its warning
    // is ruled out separately.
    QVERIFY2(!result.err.contains(QStringLiteral("--pick was passed over")), describe(result));
    // The peer is new in each row, so the first message is number 1. Comparing the whole list also
    // rules out a second recipient.
    QCOMPARE(envelopeOf(mSmtp->workFolder() + QStringLiteral("/msg-1.json")),
             QStringList{QStringLiteral("hans@example.org")});
}

QTEST_GUILESS_MAIN(E2eContactsTest)
#include "tst_e2e_contacts.moc"
