// tessaro-export --send with the real plug-in, signed in at the tests' accounts host: the
// export dialog refuses bad recipients, and resized pictures arrive at the tests' SMTP server
// as the attachments they should be.

#include "HostRun.h"
#include "export/ExportTestSupport.h"

#include "support/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace exporttest;

// Both tests begin with startAccounts(), which prepares the sign-in and the password file. Only
// the test that expects a delivery starts an SMTP server, so mSmtp stays null while the recipients
// are refused, and cleanup() has to cope with that.
class ExportEndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void recipientsRefused_data();
    void recipientsRefused();
    void resizedPicturesArrive();

private:
    // The accounts host, accepting tester@example.com; the host run signs in there.
    bool startAccounts();

    std::unique_ptr<HostRun> mHost;
    std::unique_ptr<PeerProcess> mAccounts;
    std::unique_ptr<PeerProcess> mSmtp;
    QString mPasswordFile;
};

void ExportEndToEndTest::init() {
    mHost = std::make_unique<HostRun>();
}

void ExportEndToEndTest::cleanup() {
    mHost.reset();
    mSmtp.reset();
    mAccounts.reset();
}

// Needs the host run from init(). False means that the accounts host did not come up or that there
// is no password file to sign in with.
bool ExportEndToEndTest::startAccounts() {
    mAccounts = std::make_unique<PeerProcess>(QStringLiteral("accounts_server.py"));
    if (!mAccounts->isReady())
        return false;
    mPasswordFile = mHost->signInAt(*mAccounts);
    return !mPasswordFile.isEmpty();
}

void ExportEndToEndTest::recipientsRefused_data() {
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("alert");
    QTest::newRow("two without @")
        << QStringLiteral("joe,ann@example.com,\"Doe\" <doe>")
        << QStringLiteral("ALERT Oops! 2 of your Recipients appear(s) to be invalid. | Please "
                          "Check Recipient(s) and Try Again.");
    // Blank entries are dropped and not counted as invalid, so this field ends with no recipients
    // at all and gets the other alert.
    QTest::newRow("nothing but commas")
        << QStringLiteral(" , ,")
        << QStringLiteral("ALERT No valid Recipients Were Specified. | Please Check "
                          "Recipient(s) and Try Again.");
}

void ExportEndToEndTest::recipientsRefused() {
    QFETCH(QString, to);
    QFETCH(QString, alert);
    QVERIFY(startAccounts());
    // The SMTP address of the host run is a closed port: nothing could be sent anyway.
    const HostResult result =
        mHost->run(sendAsTester(mPasswordFile)
                   << QStringLiteral("--to") << to << QStringLiteral("--size")
                   << QStringLiteral("2") << QStringLiteral(E2E_PICTURES "/jpeg.jpg"));
    QVERIFY2(result.finished, describe(result));
    // Signed in without a word; the refusal is the only alert.
    QVERIFY2(result.out == alert + QLatin1Char('\n'), describe(result));
    QVERIFY2(result.exitCode == 1, describe(result));
}

void ExportEndToEndTest::resizedPicturesArrive() {
    QVERIFY(startAccounts());
    mSmtp = std::make_unique<PeerProcess>(QStringLiteral("smtp_server.py"));
    QVERIFY2(mSmtp->isReady(), qPrintable(mSmtp->errorText()));
    // Until this call the host run points at a closed port, so it has to come before the run.
    mHost->sendThrough(*mSmtp);
    QVERIFY(mHost->trustCaFiles({mAccounts->caFile(), mSmtp->caFile()}));

    // Two cameras, one file name.
    QTemporaryDir pictures;
    // The folders must exist before the pictures are written into them. The file names differ only
    // in their suffix, and once both pictures are resized to JPEG the names become the same.
    QDir(pictures.path()).mkpath(QStringLiteral("cameraA"));
    QDir(pictures.path()).mkpath(QStringLiteral("cameraB"));
    const QString first = pictures.filePath(QStringLiteral("cameraA/IMG_0001.JPG"));
    const QString second = pictures.filePath(QStringLiteral("cameraB/IMG_0001.png"));
    // One picture is wide and one is tall, so the size limit is tried on either side. Only the
    // first carries the tags and the colour profile that are looked for at the end.
    QVERIFY(writeTaggedJpeg(first, 600, 400));
    QVERIFY(writePicture(second, 400, 600));

    const HostResult result =
        mHost->run(sendAsTester(mPasswordFile)
                   << QStringLiteral("--to") << QStringLiteral("ann@example.org")
                   << QStringLiteral("--size") << QStringLiteral("2") << first << second);
    QVERIFY2(result.exitCode == 0, describe(result));
    QCOMPARE(result.out, QStringLiteral("ALERT Success! | Done Sending Gmail.\n"));

    QTemporaryDir received;
    const QStringList names =
        extractAttachments(mSmtp->workFolder() + QStringLiteral("/msg-1.eml"), received.path());
    // The names arrive in the order of the command line. Both suffixes have become ".jpg", from
    // ".JPG" and from ".png", and the clash neither drops a picture nor renames it.
    QCOMPARE(names, (QStringList{"IMG_0001.jpg", "IMG_0001.jpg"}));

    // The saved files are numbered from 0 in front of the name, which keeps the two equal names
    // apart in one folder.
    const QJsonObject a = exifTags(received.filePath(QStringLiteral("0-IMG_0001.jpg")));
    const QJsonObject b = exifTags(received.filePath(QStringLiteral("1-IMG_0001.jpg")));
    QCOMPARE(a.value(QStringLiteral("File:FileType")).toString(), QStringLiteral("JPEG"));
    QCOMPARE(a.value(QStringLiteral("File:ImageWidth")).toInt(), 320);
    // The longer side is brought to 320 and the other follows: 400 * 320 / 600 = 213.3, so 213.
    // The tall picture gives the same numbers the other way round.
    QCOMPARE(a.value(QStringLiteral("File:ImageHeight")).toInt(), 213);
    QCOMPARE(b.value(QStringLiteral("File:ImageWidth")).toInt(), 213);
    QCOMPARE(b.value(QStringLiteral("File:ImageHeight")).toInt(), 320);
    // A resized picture carries only some of the tags: the ISO value is gone while the camera make
    // stays.
    QVERIFY(!a.contains(QStringLiteral("ExifIFD:ISO")));
    QCOMPARE(a.value(QStringLiteral("IFD0:Make")).toString(), QStringLiteral("TessaroCam"));
    // The colour profile must be that of the source picture, or the colours would be read
    // differently after resizing.
    QCOMPARE(a.value(QStringLiteral("ICC-header:ProfileID")),
             exifTags(first).value(QStringLiteral("ICC-header:ProfileID")));
}

QTEST_GUILESS_MAIN(ExportEndToEndTest)
#include "tst_e2e_export.moc"
