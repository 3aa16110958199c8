// Whole sends through the mailer to a real SMTPS server (python3-aiosmtpd), judged by what the
// server received as read by Python's email package: composition, envelope, dot-stuffing,
// refusals, the debug log.

#include "SendingSupport.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

namespace {

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList headerValues(const QJsonObject& analysis, const QString& name) {
    return SmtpPeer::headerValues(analysis, name);
}

QStringList toStrings(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& item : value.toArray())
        out << item.toString();
    return out;
}

QString normalisedText(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

// Drives a bare SMTP client the way the mailer does, for messages of our own making.
class ClientDriver : public SmtpClientDelegate {
public:
    explicit ClientDriver(SmtpClient* client) : mClient(client) {}
    void smtpClientEvent(const SmtpEvent& event) override {
        switch (event.kind) {
        case SmtpEventKind::ConnectionEstablished:
            mClient->startTLS();
            break;
        case SmtpEventKind::Ready:
            mClient->authenticate(kTestUser, kTestPassword, QStringLiteral("login"));
            break;
        case SmtpEventKind::AuthenticationCompleted:
            mClient->sendMessage();
            break;
        case SmtpEventKind::DataSent:
            blocks << event.block;
            break;
        case SmtpEventKind::MessageUploaded:
            break;
        default:
            outcomes << event.notificationName;
            mClient->close();
            break;
        }
    }
    QStringList outcomes;
    QList<QByteArray> blocks;

private:
    SmtpClient* mClient;
};

} // namespace

class MailerDeliveryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void composition_data();
    void composition();
    void recipientsOfEntries_data();
    void recipientsOfEntries();
    void attachmentNames_data();
    void attachmentNames();
    void bodySurvivesMbox_data();
    void bodySurvivesMbox();
    void freshBoundaryPerMessage();
    void clientSendsDataUnchanged_data();
    void clientSendsDataUnchanged();
    void blocksAreBoundedAndCounted();
    void refusals_data();
    void refusals();
    void oversizedMessageIsRefusedBeforeData();
    void unsendableRecordMakesNoConnection_data();
    void unsendableRecordMakesNoConnection();
    void clientRefusesUnsafeEnvelope_data();
    void clientRefusesUnsafeEnvelope();
    void untrustedServerGetsNothing();
    void plaintextServerGetsNothing();
    void debugLogOrder();
    void noLogWithoutDebugFlag();
    void mailerWithoutDelegateStillSends();
    void cancelBeforeConnectionIsOpen();

private:
    // Sends the record with a fresh mailer and waits for its outcome and a little beyond.
    QStringList send(const MailerArguments& args, MailerRecorder* recorder = nullptr);

    std::unique_ptr<SmtpPeer> mPeer;
    QTemporaryDir mFiles;
    QString mPicture;
    QByteArray mPictureBytes;
};

void MailerDeliveryTest::initTestCase() {
    mPeer = std::make_unique<SmtpPeer>();
    QVERIFY2(mPeer->isReady(), qPrintable(mPeer->errorText()));
    mPictureBytes = randomBytes(300 * 1024 + 7, 1);
    mPicture = writeFile(mFiles.path(), QStringLiteral("DSC_0042.JPG"), mPictureBytes);
}

void MailerDeliveryTest::init() {
    mPeer->useForSending();
}

QStringList MailerDeliveryTest::send(const MailerArguments& args, MailerRecorder* recorder) {
    MailerRecorder own;
    MailerRecorder* r = recorder ? recorder : &own;
    BC_Mailer mailer(r, "mailerDidPostNotification", "mailerDidSendData");
    mailer.sendEmail(args);
    waitUntil([r] { return !r->outcomes.isEmpty(); });
    watchFor(kNothingMoreMs); // a second outcome would show here
    return r->outcomes;
}

void MailerDeliveryTest::composition_data() {
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("attachments");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QStringList>("cc");
    QTest::addColumn<QStringList>("envelope");

    const QString a = QStringLiteral("a@example.com");
    const QString b = QStringLiteral("\"Doe, Jane\" <b@example.com>");
    const QString c = QStringLiteral("<c@example.com>");
    const QStringList all{a, b, c};
    const QStringList envelope{a, QStringLiteral("b@example.com"), QStringLiteral("c@example.com")};

    QTest::newRow("six elements: later recipients are Cc")
        << all << QStringList() << "Pictures"
        << "Hello\n"
        << 1 << QStringList{a}
        << QStringList{QStringLiteral("\"Doe, Jane\" <b@example.com>, c@example.com")} << envelope;
    QTest::newRow("-bcc at position 6") << all << QStringList{kMailerFlagBcc} << "Pictures"
                                        << "Hello\n"
                                        << 1 << QStringList{a} << QStringList() << envelope;
    QTest::newRow("-bcc at position 7, after -debug")
        << all << QStringList{kMailerFlagDebug, kMailerFlagBcc} << "Pictures"
        << "Hello\n"
        << 1 << QStringList{a} << QStringList() << envelope;
    QTest::newRow("unknown and repeated flags")
        << all << QStringList{QStringLiteral("-loud"), kMailerFlagBcc, kMailerFlagBcc} << "Pictures"
        << "Hello\n"
        << 0 << QStringList{a} << QStringList() << envelope;
    QTest::newRow("a subject of -bcc is only a subject")
        << all << QStringList() << "-bcc"
        << "Hello\n"
        << 0 << QStringList{a}
        << QStringList{QStringLiteral("\"Doe, Jane\" <b@example.com>, c@example.com")} << envelope;
    QTest::newRow("one recipient with -bcc")
        << QStringList{QStringLiteral("  a@example.com  ")} << QStringList{kMailerFlagBcc}
        << "Pictures"
        << "Hello\n"
        << 2 << QStringList{a} << QStringList() << QStringList{a};
    QTest::newRow("text outside ASCII")
        << QStringList{QStringLiteral("Jürgen Groß <j@example.com>")} << QStringList()
        << QStringLiteral("Grüße aus Köln — 写真")
        << QStringLiteral("Schöne Grüße,\nJürgen 🙂\n") << 1
        << QStringList{QStringLiteral("Jürgen Groß <j@example.com>")} << QStringList()
        << QStringList{QStringLiteral("j@example.com")};
    QTest::newRow("empty body, no attachments")
        << QStringList{a} << QStringList() << ""
        << "" << 0 << QStringList{a} << QStringList() << QStringList{a};
    QTest::newRow("lines that begin with dots")
        << QStringList{a} << QStringList() << "Dots"
        << ".\n..\n.hidden\nend.\n.\r\nCRLF line\r\n." << 1 << QStringList{a} << QStringList()
        << QStringList{a};
    QTest::newRow("long lines and trailing blanks")
        << QStringList{a} << QStringList() << QString(300, QLatin1Char('s'))
        << QString(2000, QLatin1Char('w')) + QStringLiteral(" \t\nnext =3D line\n") << 1
        << QStringList{a} << QStringList() << QStringList{a};
}

void MailerDeliveryTest::composition() {
    QFETCH(QStringList, recipients);
    QFETCH(QStringList, flags);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(int, attachments);
    QFETCH(QStringList, to);
    QFETCH(QStringList, cc);
    QFETCH(QStringList, envelope);

    QStringList paths;
    QList<QByteArray> contents;
    QStringList names;
    for (int i = 0; i < attachments; ++i) {
        const QString name = i == 0 ? QStringLiteral("IMG_0001.JPG")
                                    : QStringLiteral("Sommerfest in Köln %1.jpeg").arg(i);
        contents << randomBytes(20000 + i * 333, 10 + quint32(i));
        names << name;
        paths << writeFile(mFiles.path(), name, contents.last());
    }

    const int before = mPeer->messageCount();
    QCOMPARE(send(makeRecord(recipients, paths, flags, subject, body)),
             QStringList{kMailerMessageSent});
    QCOMPARE(mPeer->messageCount(), before + 1);
    const QJsonObject received = mPeer->message(before + 1);
    const QJsonObject analysis = received.value(QStringLiteral("analysis")).toObject();

    QCOMPARE(received.value(QStringLiteral("mail_from")).toString(), kTestUser);
    QCOMPARE(toStrings(received.value(QStringLiteral("rcpt_tos"))), envelope);
    QVERIFY(toStrings(received.value(QStringLiteral("mail_options")))
                .contains(QStringLiteral("SIZE=%1").arg(analysis.value("size").toInt())));

    QCOMPARE(headerValues(analysis, QStringLiteral("From")), QStringList{kTestUser});
    QCOMPARE(headerValues(analysis, QStringLiteral("To")), to);
    QCOMPARE(headerValues(analysis, QStringLiteral("Cc")), cc);
    QCOMPARE(headerValues(analysis, QStringLiteral("Bcc")), QStringList());
    QCOMPARE(headerValues(analysis, QStringLiteral("Subject")), QStringList{subject});
    QCOMPARE(headerValues(analysis, QStringLiteral("MIME-Version")), QStringList{"1.0"});
    QCOMPARE(headerValues(analysis, QStringLiteral("Date")).size(), 1);
    QCOMPARE(headerValues(analysis, QStringLiteral("Message-ID")).size(), 1);
    // Blind copies appear in no header at all.
    const QString rawHeaders = analysis.value(QStringLiteral("raw_headers")).toString();
    for (const QString& address : envelope) {
        if (!to.join(QString()).contains(address) && !cc.join(QString()).contains(address))
            QVERIFY2(!rawHeaders.contains(address), qPrintable(rawHeaders));
    }
    QVERIFY(!analysis.value(QStringLiteral("bare_line_ends")).toBool());
    QCOMPARE(analysis.value(QStringLiteral("defects")).toArray().size(), 0);

    QCOMPARE(analysis.value(QStringLiteral("content_type")).toString(), "multipart/mixed");
    QVERIFY(analysis.value(QStringLiteral("cte")).isNull());
    QVERIFY(!analysis.value(QStringLiteral("boundary")).toString().isEmpty());

    const QJsonArray parts = analysis.value(QStringLiteral("parts")).toArray();
    QCOMPARE(parts.size(), 1 + attachments);
    const QJsonObject text = parts.at(0).toObject();
    QCOMPARE(text.value("content_type").toString(), "text/plain");
    QCOMPARE(text.value("charset").toString().toLower(), "utf-8");
    QCOMPARE(text.value("cte").toString(), "quoted-printable");
    QVERIFY(text.value("format").isNull());
    QVERIFY(text.value("disposition").isNull());
    QString expectedBody = body;
    expectedBody.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCOMPARE(normalisedText(text.value("text").toString()).trimmed(), expectedBody.trimmed());

    for (int i = 0; i < attachments; ++i) {
        const QJsonObject part = parts.at(1 + i).toObject();
        QCOMPARE(part.value("content_type").toString(), "application/octet-stream");
        QCOMPARE(part.value("cte").toString(), "base64");
        QCOMPARE(part.value("disposition").toString(), "attachment");
        QCOMPARE(part.value("filename").toString(), names.at(i));
        QCOMPARE(part.value("size").toInt(), int(contents.at(i).size()));
        QCOMPARE(part.value("sha256").toString(), sha256(contents.at(i)));
    }
}

void MailerDeliveryTest::recipientsOfEntries_data() {
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<bool>("bcc");
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QStringList>("cc");
    QTest::addColumn<QStringList>("envelope");

    const QString a = QStringLiteral("a@example.com");
    const QString b = QStringLiteral("b@example.com");
    const QString c = QStringLiteral("c@example.com");
    // The split keeps this as one entry: a blank follows its comma.
    const QStringList twoInOne{QStringLiteral("a@example.com, \"Geheim, Person\" <b@example.com>"),
                               c};
    QTest::newRow("-bcc: the second address of the first entry is blind")
        << twoInOne << true << QStringList{a} << QStringList() << QStringList{a, b, c};
    QTest::newRow("no -bcc: the first entry is To, the others Cc")
        << twoInOne << false
        << QStringList{QStringLiteral("a@example.com, \"Geheim, Person\" <b@example.com>")}
        << QStringList{c} << QStringList{a, b, c};
    QTest::newRow("semicolon between two addresses")
        << QStringList{QStringLiteral("a@example.com; b@example.com")} << false
        << QStringList{QStringLiteral("a@example.com, b@example.com")} << QStringList()
        << QStringList{a, b};
    QTest::newRow("semicolon with -bcc")
        << QStringList{QStringLiteral("a@example.com; b@example.com")} << true << QStringList{a}
        << QStringList() << QStringList{a, b};
    QTest::newRow("-bcc: every address of a later entry is blind")
        << QStringList{a, QStringLiteral("b@example.com;\"C\" <c@example.com>")} << true
        << QStringList{a} << QStringList() << QStringList{a, b, c};
}

void MailerDeliveryTest::recipientsOfEntries() {
    QFETCH(QStringList, recipients);
    QFETCH(bool, bcc);
    QFETCH(QStringList, to);
    QFETCH(QStringList, cc);
    QFETCH(QStringList, envelope);
    const QStringList flags = bcc ? QStringList{kMailerFlagBcc} : QStringList();
    const int before = mPeer->messageCount();
    QCOMPARE(send(makeRecord(recipients, {}, flags)), QStringList{kMailerMessageSent});
    QCOMPARE(mPeer->messageCount(), before + 1);
    const QJsonObject received = mPeer->message(before + 1);
    const QJsonObject analysis = received.value(QStringLiteral("analysis")).toObject();
    // In the order typed.
    QCOMPARE(toStrings(received.value(QStringLiteral("rcpt_tos"))), envelope);
    QCOMPARE(headerValues(analysis, QStringLiteral("To")), to);
    QCOMPARE(headerValues(analysis, QStringLiteral("Cc")), cc);
    QCOMPARE(headerValues(analysis, QStringLiteral("Bcc")), QStringList());
    if (bcc) {
        const QString rawHeaders = analysis.value(QStringLiteral("raw_headers")).toString();
        for (const QString& address : envelope.mid(1))
            QVERIFY2(!rawHeaders.contains(address), qPrintable(rawHeaders));
        QVERIFY2(!rawHeaders.contains(QStringLiteral("Geheim")), qPrintable(rawHeaders));
    }
}

// The header block of each attachment part of a raw message, CRLF kept.
QList<QByteArray> attachmentHeaders(const QByteArray& raw) {
    QList<QByteArray> headers;
    qsizetype at = 0;
    while ((at = raw.indexOf("\r\nContent-Type: application/octet-stream", at)) >= 0) {
        const qsizetype end = raw.indexOf("\r\n\r\n", at);
        headers << raw.mid(at + 2, end - at);
        at = end;
    }
    return headers;
}

// What reformime (maildrop) prints about the message's sections.
QByteArray reformimeInfo(const QByteArray& raw) {
    QProcess reformime;
    reformime.start(QStringLiteral("/usr/bin/reformime"), {QStringLiteral("-i")});
    reformime.write(raw);
    reformime.closeWriteChannel();
    reformime.waitForFinished(20000);
    return reformime.readAllStandardOutput();
}

void MailerDeliveryTest::attachmentNames_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("headers"); // Content-Type and Content-Disposition, as sent

    QTest::newRow("plain ASCII, quoted as it stands")
        << QStringLiteral("IMG_0001.JPG")
        << QByteArray("Content-Type: application/octet-stream; name=\"IMG_0001.JPG\"\r\n"
                      "Content-Disposition: attachment; filename=\"IMG_0001.JPG\"\r\n");
    QTest::newRow("long plain ASCII, on a line of its own, no sections")
        << QString(100, u'p') + QStringLiteral(".jpg")
        << QByteArray("Content-Type: application/octet-stream;\r\n name=\"" + QByteArray(100, 'p') +
                      ".jpg\"\r\nContent-Disposition: attachment;\r\n filename=\"" +
                      QByteArray(100, 'p') + ".jpg\"\r\n");
    QTest::newRow("CRLF and a Bcc line")
        << QStringLiteral("cr\r\nBcc: evil@attacker.example\r\n.jpg")
        << QByteArray("Content-Type: application/octet-stream;\r\n"
                      " name=\"=?UTF-8?B?Y3INCkJjYzogZXZpbEBhdHRhY2tlci5leGFtcGxlDQouanBn?=\"\r\n"
                      "Content-Disposition: attachment;\r\n"
                      " filename*=UTF-8''cr%0D%0ABcc%3A%20evil%40attacker.example%0D%0A.jpg\r\n");
    QTest::newRow("two LF would end the part's header")
        << QStringLiteral("a\n\nb.jpg")
        << QByteArray("Content-Type: application/octet-stream;\r\n"
                      " name=\"=?UTF-8?B?YQoKYi5qcGc=?=\"\r\n"
                      "Content-Disposition: attachment;\r\n"
                      " filename*=UTF-8''a%0A%0Ab.jpg\r\n");
    QTest::newRow("double quotes")
        << QStringLiteral("say \"cheese\".jpg")
        << QByteArray("Content-Type: application/octet-stream;\r\n"
                      " name=\"=?UTF-8?B?c2F5ICJjaGVlc2UiLmpwZw==?=\"\r\n"
                      "Content-Disposition: attachment;\r\n"
                      " filename*=UTF-8''say%20%22cheese%22.jpg\r\n");
    QTest::newRow("tab and backslash") << QStringLiteral("a\tb\\c.jpg")
                                       << QByteArray("Content-Type: application/octet-stream;\r\n"
                                                     " name=\"=?UTF-8?B?YQliXGMuanBn?=\"\r\n"
                                                     "Content-Disposition: attachment;\r\n"
                                                     " filename*=UTF-8''a%09b%5Cc.jpg\r\n");
    QTest::newRow("Latin-1 letters go as UTF-8")
        << QStringLiteral("Sommerfest in Köln.jpeg")
        << QByteArray("Content-Type: application/octet-stream;\r\n"
                      " name=\"=?UTF-8?B?U29tbWVyZmVzdCBpbiBLw7Zsbi5qcGVn?=\"\r\n"
                      "Content-Disposition: attachment;\r\n"
                      " filename*=UTF-8''Sommerfest%20in%20K%C3%B6ln.jpeg\r\n");
    QTest::newRow("long, cut between characters only")
        << QStringLiteral("x") + QString(30, QChar(0xfc)) + QStringLiteral("\U0001F642.jpg")
        << QByteArray(
               "Content-Type: application/octet-stream;\r\n"
               " name=\"=?UTF-8?B?eMO8w7zDvMO8w7zDvMO8w7zDvMO8w7zDvMO8w7zDvMO8w7zDvMO8w7w=?=\r\n"
               " =?UTF-8?B?w7zDvMO8w7zDvMO8w7zDvMO8w7zwn5mCLmpwZw==?=\"\r\n"
               "Content-Disposition: attachment;\r\n"
               " filename*0*=UTF-8''x%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC;\r\n"
               " filename*1*=%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC;\r\n"
               " filename*2*=%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC%C3%BC;\r\n"
               " filename*3*=%C3%BC%C3%BC%C3%BC%F0%9F%99%82.jpg\r\n");
}

// What the peer receives, byte for byte, and what two readers make of it: Python's email
// package reads filename= (or filename*=) and name=, reformime reads filename*=.
void MailerDeliveryTest::attachmentNames() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, headers);
    QTemporaryDir folder;
    const QByteArray content = randomBytes(5000, 7);
    const QString path = writeFile(folder.path(), fileName, content);
    QVERIFY(QFile::exists(path));
    const int before = mPeer->messageCount();
    QCOMPARE(send(makeRecord({QStringLiteral("a@example.com")}, {path})),
             QStringList{kMailerMessageSent});
    const QByteArray raw = mPeer->rawMessage(before + 1);
    const QList<QByteArray> parts = attachmentHeaders(raw);
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.first(), headers + "Content-Transfer-Encoding: base64\r\n");
    // Encoded names are folded into lines of at most 78 characters (and the CR).
    for (const QByteArray& line : parts.first().split('\n')) {
        if (line.contains("=?") || line.contains("*="))
            QVERIFY2(line.size() <= 79, line.constData());
    }

    const QJsonObject analysis = mPeer->message(before + 1).value("analysis").toObject();
    QCOMPARE(analysis.value(QStringLiteral("defects")).toArray().size(), 0);
    const QJsonObject part = analysis.value(QStringLiteral("parts")).toArray().at(1).toObject();
    QCOMPARE(part.value("filename").toString(), fileName);
    QCOMPARE(part.value("name").toString(), fileName);
    QCOMPARE(part.value("sha256").toString(), sha256(content));
    const QByteArray info = reformimeInfo(raw);
    QVERIFY2(info.contains("content-disposition-filename: " + fileName.toUtf8() + '\n'),
             info.constData());
}

// The text part's body as sent, and its text after a round through an mbox file (Python's
// mailbox module writes ">From " for a line that begins with "From ").
void MailerDeliveryTest::bodySurvivesMbox_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("ASCII stays readable") << "Hello, world.\nSecond line =)\n"
                                          << QByteArray("Hello, world.\r\nSecond line =3D)\r\n");
    QTest::newRow("From at the start of the body") << "From here on.\n"
                                                   << QByteArray("=46rom here on.\r\n");
    QTest::newRow("From at the start of a later line") << "Hi,\nFrom me\n"
                                                       << QByteArray("Hi,\r\n=46rom me\r\n");
    QTest::newRow("From inside a line, or without its blank, as it is")
        << "Mail From me\nFromage\n"
        << QByteArray("Mail From me\r\nFromage\r\n");
    QTest::newRow("From after a soft line break") << QString(75, u'a') + "From x\n"
                                                  << QByteArray(75, 'a') + "=\r\n=46rom x\r\n";
    QTest::newRow("blank before the line end") << "end \nnext\t\n"
                                               << QByteArray("end=20\r\nnext=09\r\n");
    QTest::newRow("text outside ASCII") << QStringLiteral("Grüße\nFrom Köln\n")
                                        << QByteArray("Gr=C3=BC=C3=9Fe\r\n=46rom K=C3=B6ln\r\n");
}

void MailerDeliveryTest::bodySurvivesMbox() {
    QFETCH(QString, body);
    QFETCH(QByteArray, encoded);
    const int before = mPeer->messageCount();
    QCOMPARE(send(makeRecord({QStringLiteral("a@example.com")}, {}, {}, "Pictures", body)),
             QStringList{kMailerMessageSent});
    const QByteArray raw = mPeer->rawMessage(before + 1);
    const QByteArray start = "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    const qsizetype from = raw.indexOf(start) + start.size();
    QVERIFY(from >= start.size());
    const qsizetype to = raw.indexOf("\r\n--", from);
    QCOMPARE(raw.mid(from, to - from), encoded);
    for (const QByteArray& line : encoded.split('\n'))
        QVERIFY(line.size() <= 77);

    QTemporaryDir folder;
    const QString eml = writeFile(folder.path(), QStringLiteral("msg.eml"), raw);
    const QString script =
        QStringLiteral("import email, email.policy, mailbox, sys\n"
                       "box = mailbox.mbox(sys.argv[2])\n"
                       "box.add(open(sys.argv[1], 'rb').read())\n"
                       "box.flush()\n"
                       "msg = email.message_from_bytes(mailbox.mbox(sys.argv[2]).get_bytes(0), "
                       "policy=email.policy.default)\n"
                       "sys.stdout.buffer.write(next(msg.iter_parts()).get_content().encode())\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, eml, folder.filePath(QStringLiteral("mbox"))});
    QVERIFY(python.waitForFinished(20000));
    QCOMPARE(python.exitCode(), 0);
    QCOMPARE(normalisedText(QString::fromUtf8(python.readAllStandardOutput())), body);
}

void MailerDeliveryTest::freshBoundaryPerMessage() {
    const MailerArguments args = makeRecord({QStringLiteral("a@example.com")}, {mPicture});
    const int before = mPeer->messageCount();
    QCOMPARE(send(args), QStringList{kMailerMessageSent});
    QCOMPARE(send(args), QStringList{kMailerMessageSent});
    const auto boundary = [this](int n) {
        return mPeer->message(n)[QStringLiteral("analysis")][QStringLiteral("boundary")].toString();
    };
    QVERIFY(!boundary(before + 1).isEmpty());
    QVERIFY(boundary(before + 1) != boundary(before + 2));
    const auto messageId = [this](int n) {
        return headerValues(mPeer->message(n)[QStringLiteral("analysis")].toObject(),
                            QStringLiteral("Message-ID"));
    };
    QVERIFY(messageId(before + 1) != messageId(before + 2));
}

void MailerDeliveryTest::clientSendsDataUnchanged_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("a dot at the very start") << QByteArray(".first\r\nsecond\r\n");
    QTest::newRow("a line of one dot") << QByteArray("a\r\n.\r\nb\r\n");
    QTest::newRow("two dots, dot mid-line") << QByteArray("..two\r\nmid.dle\r\n. space\r\n");
    QTest::newRow("ends with a dot, no CRLF") << QByteArray("line\r\n.");
    QTest::newRow("no final CRLF") << QByteArray("no line end");
    QByteArray big;
    // Dots at the start of lines that straddle the block boundaries.
    while (big.size() < 3 * kSmtpUploadBlockBytes + 1000)
        big += QByteArray(".") + QByteArray::number(big.size()) + QByteArray(61, 'z') + "\r\n";
    QTest::newRow("several blocks of dotted lines") << big;
    QByteArray split;
    while (split.size() + 100 < kSmtpUploadBlockBytes)
        split += QByteArray(98, 'q') + "\r\n";
    split += QByteArray(kSmtpUploadBlockBytes - 1 - split.size(), 'r');
    split += "\r\n.after the boundary\r\n"; // CR last in one block, LF first in the next
    Q_ASSERT(split.at(kSmtpUploadBlockBytes - 1) == '\r');
    QTest::newRow("CRLF split across blocks") << split;
}

void MailerDeliveryTest::clientSendsDataUnchanged() {
    QFETCH(QByteArray, data);
    SmtpClient client(QStringLiteral("127.0.0.1"), mPeer->port());
    ClientDriver driver(&client);
    client.setDelegate(&driver);
    client.setMessage({kTestUser.toUtf8(), {QByteArrayLiteral("a@example.com")}, data});
    const int before = mPeer->messageCount();
    client.connectToServer();
    QVERIFY(waitUntil([&] { return !driver.outcomes.isEmpty(); }));
    QCOMPARE(driver.outcomes, QStringList{kMailerMessageSent});
    const QByteArray expected = data.endsWith("\r\n") ? data : data + "\r\n";
    QCOMPARE(mPeer->rawMessage(before + 1), expected);
}

void MailerDeliveryTest::blocksAreBoundedAndCounted() {
    const QByteArray big = randomBytes(3 * 1024 * 1024, 2);
    const QString path = writeFile(mFiles.path(), QStringLiteral("big.bin"), big);
    MailerRecorder recorder;
    BC_Mailer mailer(&recorder, "mailerDidPostNotification", "mailerDidSendData");
    mailer.sendEmail(makeRecord({QStringLiteral("a@example.com")}, {path}));
    const qint64 size = mailer.smtpObject()->messageSize();
    QVERIFY(size > big.size() * 4 / 3);
    QVERIFY(waitUntil([&] { return !recorder.outcomes.isEmpty(); }));
    QCOMPARE(recorder.outcomes, QStringList{kMailerMessageSent});

    // Base64 lines never begin with a dot, so what was written is the message itself.
    QCOMPARE(mailer.bytesSent(), quint64(size));
    qint64 passed = 0;
    for (const QByteArray& block : recorder.blocks) {
        QVERIFY(block.size() <= kSmtpUploadBlockBytes);
        QCOMPARE(block.size() % 2, 0);
        passed += block.size();
    }
    QVERIFY(recorder.blocks.size() >= int(size / kSmtpUploadBlockBytes) - 1);
    QVERIFY(passed <= size);
}

void MailerDeliveryTest::refusals_data() {
    QTest::addColumn<QStringList>("peerArgs");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("lastCommand");
    QTest::newRow("wrong password")
        << QStringList() << "wrong" << QString(kMailerAuthenticationFailed) << "AUTH LOGIN";
    QTest::newRow("no LOGIN offered, LOGIN asked anyway")
        << QStringList{"--no-login"} << kTestPassword << QString(kMailerAuthenticationFailed)
        << "AUTH LOGIN";
    QTest::newRow("recipient refused")
        << QStringList{"--refuse-rcpt", "b@example.com"} << kTestPassword
        << QString(kMailerMessageNotSent) << "RCPT TO:<b@example.com>";
    QTest::newRow("message refused after upload") << QStringList{"--refuse-data"} << kTestPassword
                                                  << QString(kMailerMessageNotSent) << "DATA";
}

void MailerDeliveryTest::refusals() {
    QFETCH(QStringList, peerArgs);
    QFETCH(QString, password);
    QFETCH(QString, outcome);
    QFETCH(QString, lastCommand);
    SmtpPeer peer(peerArgs);
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    peer.useForSending();
    MailerArguments args =
        makeRecord({QStringLiteral("a@example.com"), QStringLiteral("b@example.com")}, {mPicture});
    args.password = password;
    QCOMPARE(send(args), QStringList{outcome});
    QCOMPARE(peer.messageCount(), 0);
    QVERIFY(waitUntil([&] { return SmtpPeer::has(peer.lastConnection(), "closed"); }, 5000));
    QStringList commands = SmtpPeer::commands(peer.lastConnection());
    QVERIFY(!commands.isEmpty());
    // The exchange ends there, with a polite QUIT.
    QCOMPARE(commands.last(), QStringLiteral("QUIT"));
    commands.removeLast();
    QCOMPARE(commands.last(), lastCommand);
}

void MailerDeliveryTest::oversizedMessageIsRefusedBeforeData() {
    SmtpPeer peer({QStringLiteral("--size"), QStringLiteral("50000")});
    QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
    peer.useForSending();
    // Fits: MAIL carries the size.
    QCOMPARE(send(makeRecord({QStringLiteral("a@example.com")})), QStringList{kMailerMessageSent});
    QVERIFY(SmtpPeer::commands(peer.lastConnection()).join('\n').contains(" SIZE="));
    // Does not fit: refused before a byte of it goes out.
    QCOMPARE(send(makeRecord({QStringLiteral("a@example.com")}, {mPicture})),
             QStringList{kMailerMessageNotSent});
    QVERIFY(waitUntil([&] { return SmtpPeer::has(peer.lastConnection(), "closed"); }, 5000));
    const QStringList commands = SmtpPeer::commands(peer.lastConnection());
    QVERIFY(!commands.join('\n').contains("MAIL"));
    QVERIFY(!commands.contains("DATA"));
    QCOMPARE(peer.messageCount(), 1);
}

void MailerDeliveryTest::unsendableRecordMakesNoConnection_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("attachment"); // "missing", "folder", "fifo", "unreadable" or empty

    const QString a = QStringLiteral("a@example.com");
    QTest::newRow("missing attachment") << kTestUser << QStringList{a} << "missing";
    QTest::newRow("attachment is a folder") << kTestUser << QStringList{a} << "folder";
    QTest::newRow("attachment is a FIFO") << kTestUser << QStringList{a} << "fifo";
    if (::geteuid() != 0)
        QTest::newRow("attachment unreadable") << kTestUser << QStringList{a} << "unreadable";
    QTest::newRow("CRLF in a recipient")
        << kTestUser
        << QStringList{a, QStringLiteral("b@example.com>\r\nRCPT TO:<evil@example.com")} << "";
    QTest::newRow("LF in a display name")
        << kTestUser << QStringList{QStringLiteral("\"Eve\nBcc: x@example.com\" <e@example.com>")}
        << "";
    QTest::newRow("NUL in a recipient")
        << kTestUser << QStringList{QStringLiteral("a@exa") + QChar(0) + "mple.com"} << "";
    QTest::newRow("DEL in a recipient")
        << kTestUser << QStringList{QStringLiteral("a@exa\x7fmple.com")} << "";
    QTest::newRow("words without @ beside an address")
        << kTestUser << QStringList{QStringLiteral("a, b; c@example.com")} << "";
    QTest::newRow("quoted name without angle brackets")
        << kTestUser
        << QStringList{a, QStringLiteral("a@example.com, \"Doe, Jane\" jane@example.com")} << "";
    QTest::newRow("parameter text after the address")
        << kTestUser << QStringList{QStringLiteral("<a@example.com> <NOTIFY=NEVER>")} << "";
    QTest::newRow("CR in the sender")
        << QStringLiteral("tester@example.com\rRSET") << QStringList{a} << "";
}

void MailerDeliveryTest::unsendableRecordMakesNoConnection() {
    QFETCH(QString, sender);
    QFETCH(QStringList, recipients);
    QFETCH(QString, attachment);
    QStringList paths{mPicture};
    if (attachment == "missing") {
        paths << mFiles.path() + QStringLiteral("/gone.jpg");
    } else if (attachment == "folder") {
        QDir(mFiles.path()).mkpath(QStringLiteral("album.jpg"));
        paths << mFiles.path() + QStringLiteral("/album.jpg");
    } else if (attachment == "fifo") {
        const QString fifo = mFiles.path() + QStringLiteral("/pipe.jpg");
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        paths << fifo;
    } else if (attachment == "unreadable") {
        const QString locked = writeFile(mFiles.path(), QStringLiteral("locked.jpg"), "x");
        QFile::setPermissions(locked, QFileDevice::Permissions());
        paths << locked;
    }
    MailerArguments args = makeRecord(recipients, paths);
    args.senderAddress = sender;
    const int connections = mPeer->connectionCount();
    QCOMPARE(send(args), QStringList{kMailerMessageNotSent});
    QCOMPARE(mPeer->connectionCount(), connections);
}

void MailerDeliveryTest::clientRefusesUnsafeEnvelope_data() {
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QByteArray>("recipient");
    QTest::newRow("parameter after the path")
        << kTestUser.toUtf8() << QByteArray("a@example.com> NOTIFY=SUCCESS");
    QTest::newRow("second command") << kTestUser.toUtf8() << QByteArray("a@example.com>\r\nRSET");
    QTest::newRow("bare LF in the sender")
        << QByteArray("me@example.com\nDATA") << QByteArray("a@example.com");
    QTest::newRow("empty recipient") << kTestUser.toUtf8() << QByteArray();
}

void MailerDeliveryTest::clientRefusesUnsafeEnvelope() {
    QFETCH(QByteArray, sender);
    QFETCH(QByteArray, recipient);
    SmtpClient client(QStringLiteral("127.0.0.1"), mPeer->port());
    ClientDriver driver(&client);
    client.setDelegate(&driver);
    client.setMessage(
        {sender, {QByteArrayLiteral("ok@example.com"), recipient}, "Subject: x\r\n\r\nbody\r\n"});
    const int connections = mPeer->connectionCount();
    client.connectToServer();
    QVERIFY(driver.outcomes.isEmpty()); // reported on a later pass of the loop
    QVERIFY(waitUntil([&] { return !driver.outcomes.isEmpty(); }));
    watchFor(kNothingMoreMs);
    QCOMPARE(driver.outcomes, QStringList{kMailerMessageNotSent});
    QCOMPARE(mPeer->connectionCount(), connections);
}

void MailerDeliveryTest::untrustedServerGetsNothing() {
    qunsetenv("TESSARO_CA_FILE");
    const int connections = mPeer->connectionCount();
    QCOMPARE(send(makeRecord({QStringLiteral("a@example.com")}, {mPicture})),
             QStringList{kMailerConnectionLost});
    // The server's handshake failed: it never saw a session.
    QCOMPARE(mPeer->connectionCount(), connections);
}

void MailerDeliveryTest::plaintextServerGetsNothing() {
    SmtpPeer plain(
        {QStringLiteral("--mode"), QStringLiteral("scripted"), QStringLiteral("--plain")});
    QVERIFY2(plain.isReady(), qPrintable(plain.errorText()));
    plain.useForSending();
    QCOMPARE(send(makeRecord({QStringLiteral("a@example.com")}, {mPicture})),
             QStringList{kMailerConnectionLost});
    QVERIFY(waitUntil([&] { return SmtpPeer::has(plain.lastConnection(), "closed"); }, 5000));
    for (const QString& line : SmtpPeer::commands(plain.lastConnection())) {
        QVERIFY(!line.contains(QLatin1String("EHLO")));
        QVERIFY(!line.contains(QString::fromLatin1(kTestPassword.toUtf8().toBase64())));
    }
    QVERIFY(!SmtpPeer::has(plain.lastConnection(), "auth"));
}

void MailerDeliveryTest::debugLogOrder() {
    MailerRecorder recorder;
    StderrCapture capture;
    qint64 size = 0;
    {
        BC_Mailer mailer(&recorder, "mailerDidPostNotification", "mailerDidSendData");
        mailer.sendEmail(makeRecord({QStringLiteral("a@example.com")}, {mPicture},
                                    {kMailerFlagDebug, kMailerFlagBcc}));
        size = mailer.smtpObject()->messageSize();
        waitUntil([&] { return !recorder.outcomes.isEmpty(); });
        watchFor(kNothingMoreMs);
    }
    const QStringList lines = capture.lines();
    QCOMPARE(recorder.outcomes, QStringList{kMailerMessageSent});
    const QStringList expected{
        QStringLiteral("Sending message"),
        QStringLiteral("Msg Data Length:%1").arg(size),
        QStringLiteral("Connected to SMTP Server"),
        QStringLiteral("Now starting SSL..."),
        QStringLiteral("SSL handshaking completed."),
        QStringLiteral("Available authentication mechanisms: (LOGIN, PLAIN)"),
        QStringLiteral("Authentication completed! Sending the message."),
        QStringLiteral("Sent! Closing the connection."),
    };
    QCOMPARE(lines, expected);
    for (const QString& line : lines) {
        QVERIFY(!line.contains(kTestPassword));
        QVERIFY(!line.contains(QString::fromLatin1(kTestPassword.toUtf8().toBase64())));
    }
}

void MailerDeliveryTest::noLogWithoutDebugFlag() {
    MailerRecorder recorder;
    StderrCapture capture;
    QCOMPARE(send(makeRecord({QStringLiteral("a@example.com")}, {mPicture}), &recorder),
             QStringList{kMailerMessageSent});
    QCOMPARE(capture.lines(), QStringList());
}

void MailerDeliveryTest::mailerWithoutDelegateStillSends() {
    const int before = mPeer->messageCount();
    BC_Mailer mailer;
    mailer.sendEmail(makeRecord({QStringLiteral("a@example.com")}, {mPicture}));
    QVERIFY(waitUntil([&] { return mPeer->messageCount() == before + 1; }));
}

void MailerDeliveryTest::cancelBeforeConnectionIsOpen() {
    MailerRecorder recorder;
    const int messages = mPeer->messageCount();
    BC_Mailer mailer(&recorder, "mailerDidPostNotification", "mailerDidSendData");
    mailer.sendEmail(makeRecord({QStringLiteral("a@example.com")}, {mPicture}));
    QVERIFY(mailer.deadManTimerArmed());
    mailer.cancelRequest();
    QVERIFY(!mailer.deadManTimerArmed());
    QVERIFY(recorder.outcomes.isEmpty()); // it follows on a later pass of the loop
    QVERIFY(waitUntil([&] { return !recorder.outcomes.isEmpty(); }));
    watchFor(kNothingMoreMs);
    QCOMPARE(recorder.outcomes, QStringList{kMailerRequestCancelled});
    QVERIFY(!mailer.smtpObject()->isConnected());
    QCOMPARE(mPeer->messageCount(), messages);
}

QTEST_GUILESS_MAIN(MailerDeliveryTest)
#include "tst_mailer_delivery.moc"
