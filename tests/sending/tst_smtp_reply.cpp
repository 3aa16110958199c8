// Server replies read line by line into one value: code, enhanced status code, text lines; and
// what is no reply at all.

#include "smtp/SmtpReply.h"

#include <QtTest>

// Drives SmtpReplyReader with the raw lines of a reply, one takeLine() call per line and without
// line endings. Qt Test pairs each test slot with the _data slot of the same name and runs it once
// per row, so every row gets a fresh reader. Good replies must answer NeedMore up to the last line
// and Complete on it, after which the parsed reply is compared; bad ones are judged by their last
// answer alone. The final test pushes one reader past its line limit and then reuses it.
class SmtpReplyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replies_data();
    void replies();
    void malformed_data();
    void malformed();
    void tooManyLines();
};

void SmtpReplyTest::replies_data() {
    QTest::addColumn<QList<QByteArray>>("wire");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("enhancedCode");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("summary");

    // The enhanced code is cut from both lines and reported once. The second line has two spaces
    // after 5.7.8, yet its text must start at "https". The summary is the code, the enhanced code
    // and the texts, joined by single spaces.
    QTest::newRow("Gmail's 535-5.7.8")
        << QList<QByteArray>{"535-5.7.8 Username and Password not accepted. For more "
                             "information, go to",
                             "535 5.7.8  https://support.google.com/mail/?p=BadCredentials gsmtp"}
        << 535 << "5.7.8"
        << QStringList{"Username and Password not accepted. For more information, go to",
                       "https://support.google.com/mail/?p=BadCredentials gsmtp"}
        << "535 5.7.8 Username and Password not accepted. For more information, go to "
           "https://support.google.com/mail/?p=BadCredentials gsmtp";
    QTest::newRow("534 without an enhanced code")
        << QList<QByteArray>{"534 Web login required"} << 534 << ""
        << QStringList{"Web login required"} << "534 Web login required";
    QTest::newRow("EHLO lines keep their keywords")
        << QList<QByteArray>{"250-smtp.example.com at your service", "250-SIZE 35882577",
                             "250 AUTH LOGIN PLAIN"}
        << 250 << ""
        << QStringList{"smtp.example.com at your service", "SIZE 35882577", "AUTH LOGIN PLAIN"}
        << "250 smtp.example.com at your service SIZE 35882577 AUTH LOGIN PLAIN";
    QTest::newRow("a challenge") << QList<QByteArray>{"334 VXNlcm5hbWU6"} << 334 << ""
                                 << QStringList{"VXNlcm5hbWU6"} << "334 VXNlcm5hbWU6";
    // Class 5 contradicts a 2xx code, so 5.7.8 stays in the text and enhancedCode stays empty.
    QTest::newRow("class must match the code") << QList<QByteArray>{"250 5.7.8 odd"} << 250 << ""
                                               << QStringList{"5.7.8 odd"} << "250 5.7.8 odd";
    // The leading 2 does agree with 220 here; only the fourth number shows that this is plain
    // text.
    QTest::newRow("an IP address is no enhanced code")
        << QList<QByteArray>{"220 2.1.1.1 ESMTP"} << 220 << "" << QStringList{"2.1.1.1 ESMTP"}
        << "220 2.1.1.1 ESMTP";
    // A bare code ends a reply. It yields one empty text line, not an empty list, and the summary
    // gets no trailing space.
    QTest::newRow("code alone") << QList<QByteArray>{"221"} << 221 << "" << QStringList{""}
                                << "221";
}

void SmtpReplyTest::replies() {
    QFETCH(QList<QByteArray>, wire);
    QFETCH(int, code);
    QFETCH(QString, enhancedCode);
    QFETCH(QStringList, lines);
    QFETCH(QString, summary);
    SmtpReplyReader reader;
    // A one-line reply skips this loop. Rows need at least one line, because last() below requires
    // it.
    for (qsizetype i = 0; i + 1 < wire.size(); ++i)
        QCOMPARE(reader.takeLine(wire.at(i)), SmtpReplyReader::Result::NeedMore);
    QCOMPARE(reader.takeLine(wire.last()), SmtpReplyReader::Result::Complete);
    QCOMPARE(reader.reply().code, code);
    QCOMPARE(reader.reply().enhancedCode, enhancedCode);
    QCOMPARE(reader.reply().lines, lines);
    QCOMPARE(reader.reply().summary(), summary);
}

void SmtpReplyTest::malformed_data() {
    QTest::addColumn<QList<QByteArray>>("wire");
    QTest::newRow("no code") << QList<QByteArray>{"hello, this is no reply"};
    QTest::newRow("first digit 1") << QList<QByteArray>{"150 what"};
    QTest::newRow("no separator") << QList<QByteArray>{"250OK"};
    // The escape stops at z, which is no hex digit, so the byte 0x01 is followed by the letter z.
    QTest::newRow("control character") << QList<QByteArray>{"250 a\x01z"};
    // The first line alone is a valid start and gives NeedMore; the change from 250 to 535 is what
    // must be refused.
    QTest::newRow("code changes mid-reply") << QList<QByteArray>{"250-first", "535 second"};
}

void SmtpReplyTest::malformed() {
    QFETCH(QList<QByteArray>, wire);
    SmtpReplyReader reader;
    // Starting from NeedMore makes a row without lines fail instead of passing unnoticed.
    SmtpReplyReader::Result result = SmtpReplyReader::Result::NeedMore;
    for (const QByteArray& line : wire)
        result = reader.takeLine(line);
    QCOMPARE(result, SmtpReplyReader::Result::Malformed);
}

void SmtpReplyTest::tooManyLines() {
    SmtpReplyReader reader;
    for (int i = 0; i < kSmtpMaxReplyLines; ++i)
        QCOMPARE(reader.takeLine("334-VXNlcm5hbWU6"), SmtpReplyReader::Result::NeedMore);
    // Exactly kSmtpMaxReplyLines continuation lines are accepted, and the next one is refused.
    QCOMPARE(reader.takeLine("334-VXNlcm5hbWU6"), SmtpReplyReader::Result::Malformed);
    // The reader is ready for the next reply.
    QCOMPARE(reader.takeLine("250 OK"), SmtpReplyReader::Result::Complete);
}

QTEST_GUILESS_MAIN(SmtpReplyTest)
#include "tst_smtp_reply.moc"
