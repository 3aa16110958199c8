// The whole road from the outside: tessaro-export --send signs in at the tests' accounts host,
// sends through the tests' SMTP server, and the message that arrives is read back with Python's
// email package; exiftool judges the pictures that arrive.

#include "HostRun.h"

#include "support/Judges.h"
#include "support/PeerProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The two literals are joined at compile time, so E2E_PICTURES has to be a macro that expands to a
// string literal. The tests find the picture in an argument list by this exact string.
const QString kPicture = QStringLiteral(E2E_PICTURES "/jpeg.jpg");

// A file that cannot be opened and a file whose JSON is not an object both come back as an empty
// object. Callers test isEmpty() to tell that no message arrived.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The digest is lowercase hex, so whatever it is compared with must be written the same way. A
// file that cannot be opened gives an empty string.
QString sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// The tag in any group (exiftool -G1 keys are "Group:Tag").
bool hasTag(const QJsonObject& tags, const QString& name) {
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        // Section -1 is the text after the last colon: "GPS:GPSLatitude" gives "GPSLatitude", and
        // a key without a colon is compared whole. The name must match entirely, so
        // "LensSerialNumber" does not pass for "SerialNumber".
        if (it.key().section(QLatin1Char(':'), -1) == name)
            return true;
    }
    return false;
}

// What a camera and its owner leave in a photograph.
const QStringList kPrivateTags{QStringLiteral("GPSLatitude"), QStringLiteral("SerialNumber"),
                               QStringLiteral("LensSerialNumber"), QStringLiteral("OwnerName")};

} // namespace

// Each test starts its own peers, because the arguments of the SMTP server differ between tests.
// startPeers() has to come before sendArguments(), which puts the password file found at sign-in
// on the command line. The test then runs the host and reads what the SMTP server left in its work
// folder.
class E2eDeliveryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() and cleanup() around every test function and every data row, so no row
    // sees the peers or the host run of another.
    void init();
    void cleanup();
    void signedInExportArrivesIntact();
    void refusedSmtpLoginOffersTryAgainThenQuits();
    void recipientsOfTheField_data();
    void recipientsOfTheField();
    void removeLocationSendsThePictureWithoutItsDetails_data();
    void removeLocationSendsThePictureWithoutItsDetails();

private:
    // Starts both peers and points a host run at them; the SMTP server takes its own arguments.
    bool startPeers(const QStringList& smtpArguments);
    QStringList sendArguments() const;
    // The same with another recipient field and any further options.
    QStringList sendArguments(const QString& to, const QStringList& more) const;

    std::unique_ptr<PeerProcess> mAccounts;
    std::unique_ptr<PeerProcess> mSmtp;
    std::unique_ptr<HostRun> mHost;
    // Set by startPeers(); an empty path means that the sign-in could not be prepared.
    QString mPasswordFile;
};

void E2eDeliveryTest::init() {
    mHost = std::make_unique<HostRun>();
}

// The host run goes first, while the servers it was pointed at still exist. A test that stopped
// before startPeers() leaves the peer pointers null, and reset() on those does nothing.
void E2eDeliveryTest::cleanup() {
    mHost.reset();
    mSmtp.reset();
    mAccounts.reset();
}

// Needs the host run from init(). False means that a peer did not come up, that there is no
// password file, or that the certificates could not be set, so callers wrap the call in QVERIFY.
bool E2eDeliveryTest::startPeers(const QStringList& smtpArguments) {
    mAccounts = std::make_unique<PeerProcess>(QStringLiteral("accounts_server.py"));
    mSmtp = std::make_unique<PeerProcess>(QStringLiteral("smtp_server.py"), smtpArguments);
    // Both peers are constructed before either is asked, and nothing below uses their addresses or
    // certificate files until both are ready.
    if (!mAccounts->isReady() || !mSmtp->isReady())
        return false;
    // The accounts host accepts the one account the SMTP server knows.
    mPasswordFile = mHost->signInAt(*mAccounts);
    mHost->sendThrough(*mSmtp);
    // Both CA files are handed over in one call, since the run talks to two servers. The call is
    // skipped when the sign-in left no password file.
    return !mPasswordFile.isEmpty() && mHost->trustCaFiles({mAccounts->caFile(), mSmtp->caFile()});
}

// The picture must stay the last argument and each option must be followed directly by its value:
// the other overload and the picture-details test edit this list by those positions.
QStringList E2eDeliveryTest::sendArguments() const {
    // The values are chosen to be awkward: a quoted display name beside a bare address, a subject
    // outside ASCII that needs header encoding, and a body line starting with a dot, which SMTP
    // doubles on the way and the receiver has to undo.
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
    // The element after "--to" is its value. Only that is exchanged, so the subject, message and
    // size stay those of the plain list.
    arguments[arguments.indexOf(QStringLiteral("--to")) + 1] = to;
    arguments.removeLast(); // the picture comes last
    // Further options go in before the picture, which keeps it last.
    return arguments + more + QStringList{kPicture};
}

void E2eDeliveryTest::signedInExportArrivesIntact() {
    QVERIFY(startPeers({}));
    const HostResult result = mHost->run(sendArguments());
    QVERIFY2(result.exitCode == 0, describe(result));
    QCOMPARE(result.out, QStringLiteral("ALERT Success! | Done Sending Gmail.\n"));
    // Standard error is searched as well as standard output, because a diagnostic there would give
    // the text away just as an alert would.
    QVERIFY(!(result.out + result.err).contains(QStringLiteral("app-password")));

    const QJsonObject message = readJson(mSmtp->workFolder() + QStringLiteral("/msg-1.json"));
    QVERIFY2(!message.isEmpty(), "the SMTP server received no message");
    // The two recipients must share a single message; one message for each of them would leave a
    // second file here.
    QVERIFY(!QFile::exists(mSmtp->workFolder() + QStringLiteral("/msg-2.json")));
    QCOMPARE(message.value(QStringLiteral("mail_from")).toString(),
             QStringLiteral("tester@example.com"));
    QStringList envelope;
    for (const QJsonValue& to : message.value(QStringLiteral("rcpt_tos")).toArray())
        envelope << to.toString();
    // Sorted because this test asks only who received the message. recipientsOfTheField() compares
    // the envelope in the order typed.
    envelope.sort();
    QCOMPARE(envelope,
             (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org")}));

    const QJsonObject analysis = message.value(QStringLiteral("analysis")).toObject();
    QCOMPARE(analysis.value(QStringLiteral("content_type")).toString(),
             QStringLiteral("multipart/mixed"));
    // Python's email parser does not fail on malformed mail but records defects, so an empty list
    // is what shows the message to be well formed. The list itself is printed on failure.
    QVERIFY2(analysis.value(QStringLiteral("defects")).toArray().isEmpty(),
             QJsonDocument(analysis.value(QStringLiteral("defects")).toArray()).toJson());
    QString subject;
    // Each header is a pair of name and value. Header names are case-insensitive in mail, hence
    // the comparison that ignores case.
    for (const QJsonValue& header : analysis.value(QStringLiteral("headers")).toArray()) {
        if (header.toArray().at(0).toString().compare(QStringLiteral("Subject"),
                                                      Qt::CaseInsensitive) == 0)
            subject = header.toArray().at(1).toString();
    }
    QCOMPARE(subject, QStringLiteral("Grüße vom Hafen"));

    const QJsonArray parts = analysis.value(QStringLiteral("parts")).toArray();
    // Checked before the parts are read by index: the text comes first, the one picture second.
    QCOMPARE(parts.size(), 2);
    const QJsonObject text = parts.at(0).toObject();
    QCOMPARE(text.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
    // The newline and single dot in the expected text show that the dot doubled for SMTP was
    // restored to one and that the line break survived. The check uses contains(), so it does not
    // settle how the body ends.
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
    // The option allows one further attempt after the first, so the run makes two in all and then
    // gives up with exit code 1.
    const HostResult result =
        mHost->run(sendArguments() << QStringLiteral("--retry") << QStringLiteral("1"));
    QVERIFY2(result.exitCode == 1, describe(result));
    // The server's refusal is a 535, so the alert adds that Gmail takes app passwords.
    const QString refused =
        QStringLiteral("ALERT  | Message Not Sent: Authentication Failed. Gmail takes an app "
                       "password, not your account's normal password: make one in your Google "
                       "Account under Security \u2192 2-Step Verification \u2192 App passwords.\n");
    // One alert for the first attempt and one for the retry, with nothing before, between or after
    // them. An alert is printed as title, bar, text; the title is empty here, which leaves two
    // blanks after ALERT.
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
    // The comma inside the quotes belongs to the name. Splitting at every comma would make four
    // entries of this field instead of three, and "Geheim" would become a recipient.
    QTest::newRow("--bcc, a quoted name with a comma after a blank")
        << QStringLiteral("a@example.com, \"Geheim, Person\" <b@example.com>, c@example.com")
        << true << QStringList{"a@example.com", "b@example.com", "c@example.com"}
        << QStringLiteral("a@example.com");
    // The semicolon separates like a comma, but the header that arrives must be written with a
    // comma, as mail headers require between addresses.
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
    // Without --bcc the list of further options is empty, and the command line differs from the
    // plain one only in its recipients.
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
    // Compared unsorted: the addresses must reach the server in the order they were typed, each of
    // them once.
    QCOMPARE(received, envelope);

    // Collected as lists rather than single strings, so that a repeated To header would fail the
    // comparison below as surely as a missing one.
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
        // The display name would reveal a blind recipient even where the address is absent.
        QVERIFY2(!rawHeaders.contains(QStringLiteral("Geheim")), qPrintable(rawHeaders));
    }
}

void E2eDeliveryTest::removeLocationSendsThePictureWithoutItsDetails_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("removeLocation");
    // The rows cover removal from a picture sent at its own size and from a resized one. The last
    // row is the control: it shows that the tags really are in the photograph and do arrive when
    // the option is absent, without which their absence in the other rows would prove nothing.
    QTest::newRow("unchanged, --remove-location") << QStringLiteral("1") << true;
    QTest::newRow("resized, --remove-location") << QStringLiteral("2") << true;
    QTest::newRow("unchanged, without the option") << QStringLiteral("1") << false;
}

void E2eDeliveryTest::removeLocationSendsThePictureWithoutItsDetails() {
    QFETCH(QString, size);
    QFETCH(bool, removeLocation);
    // A photograph as a camera leaves it: where, which camera and lens, whose.
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("harbour.jpg"));
    // The tags are written into a copy, so the sample in the source tree is never changed.
    QVERIFY(QFile::copy(QStringLiteral(TESSARO_SOURCE_DIR "/samples/harbour.jpg"), photo));
    QProcess tagging;
    // The arguments go to exiftool as a list with no shell between, so the blanks in the name and
    // date need no quoting. Without -overwrite_original exiftool would leave a backup copy beside
    // the photo.
    tagging.start(QStringLiteral("exiftool"),
                  {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                   QStringLiteral("-GPSLatitude=48.1"), QStringLiteral("-GPSLatitudeRef=N"),
                   QStringLiteral("-GPSLongitude=11.5"), QStringLiteral("-GPSLongitudeRef=E"),
                   QStringLiteral("-SerialNumber=CAM-12345"),
                   QStringLiteral("-LensSerialNumber=LENS-678"),
                   QStringLiteral("-OwnerName=Jo Tester"), QStringLiteral("-Make=TessaroCam"),
                   QStringLiteral("-DateTimeOriginal=2023:05:06 07:08:09"), photo});
    // waitForFinished() also returns false when exiftool could not be started, so a machine
    // without it stops here.
    QVERIFY(tagging.waitForFinished() && tagging.exitCode() == 0);
    // Taken after the tagging, so the reference digest covers the tags as well as the image.
    const QString original = sha256Of(photo);

    QVERIFY(startPeers({}));
    QStringList arguments = sendArguments();
    // The plain command line is adapted in place: the value after "--size" becomes that of the
    // row, and the shared picture gives way to the tagged copy.
    arguments.replace(arguments.indexOf(QStringLiteral("--size")) + 1, size);
    arguments.replace(arguments.indexOf(kPicture), photo);
    if (removeLocation)
        arguments.prepend(QStringLiteral("--remove-location"));
    const HostResult result = mHost->run(arguments);
    QVERIFY2(result.exitCode == 0, describe(result));
    QCOMPARE(sha256Of(photo), original); // the picture on disk is left as it was

    const QStringList attachments =
        saveAttachments(mSmtp->workFolder() + QStringLiteral("/msg-1.eml"), work.path());
    // Must hold before first() is called below, which needs a list that is not empty.
    QCOMPARE(attachments.size(), 1);
    const QJsonObject tags = exifTags(attachments.first());
    QCOMPARE(tags.value(QStringLiteral("File:FileType")).toString(), QStringLiteral("JPEG"));
    // The two values have to differ. With the option, a missing tag gives false != true and
    // passes; without it, a tag that is present gives true != false and passes. Any other pairing
    // fails and names the tag.
    for (const QString& tag : kPrivateTags)
        QVERIFY2(hasTag(tags, tag) != removeLocation, qPrintable(tag));
    QVERIFY(hasTag(tags, QStringLiteral("DateTimeOriginal"))); // the date always stays
    // A resized picture is judged by its width, and one sent untouched by its digest. The row that
    // removes details at the original size gets neither check, because its bytes differ from the
    // original by design.
    if (size == QStringLiteral("2"))
        QCOMPARE(tags.value(QStringLiteral("File:ImageWidth")).toInt(), 320);
    else if (!removeLocation)
        QCOMPARE(sha256Of(attachments.first()), original);
}

// The guiless main creates a QCoreApplication, so the test itself needs no display. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(E2eDeliveryTest)
#include "tst_e2e_delivery.moc"
