// The host's command line: the scripted send's options, its usage errors, the alert line, and
// the host's string table.

#include "CommandLine.h"
#include "HostTranslator.h"
#include "PictureFile.h"
#include "ScriptedSend.h"

#include "exportplugin/HostLocalization.h"

#include "core/Settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

// Puts a program name at index 0, so a test lists just what a user would type after it. Without
// that entry the first argument would stand where the name belongs.
CommandLine parse(const QStringList& arguments) {
    return parseCommandLine(QStringList{QStringLiteral("tessaro-export")} + arguments);
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase before the rest. A slot
// ending in _data is not a test: it fills the table for the function of the same name, which then
// runs once per row. The tests that need files share the folder mDir.
class HostCommandLineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void picturesAloneRunTheDialog();
    void sendOptionsAreRead();
    void passwordComesFromTheFilesFirstLine_data();
    void passwordComesFromTheFilesFirstLine();
    void wrongUsage_data();
    void wrongUsage();
    void helpNamesTheProgramByItsName();
    void alertLines_data();
    void alertLines();
    void hostTextsComeFromTheTranslator();

private:
    // Deleted with its contents when the test object goes. It also serves as a folder without a
    // translation table in hostTextsComeFromTheTranslator, so no test may put one here.
    QTemporaryDir mDir;
    // Set by initTestCase and read by sendOptionsAreRead; the table of password files writes files
    // of its own.
    QString mPasswordFile;
};

// The blank before the first line feed and the second line are there on purpose:
// sendOptionsAreRead expects the first line with its trailing blank, which shows that only the
// line break is cut off and nothing is trimmed.
void HostCommandLineTest::initTestCase() {
    mPasswordFile = mDir.filePath(QStringLiteral("password"));
    QFile file(mPasswordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The bytes may still sit in QFile's buffer here; its destructor closes the file on return,
    // before a later test reads it.
    file.write("s3cret with blanks \nsecond line\n");
}

// Without --send the action is Run. The bare "--" ends the options and is dropped itself, so three
// arguments give two pictures and "--b.png" is one of them.
void HostCommandLineTest::picturesAloneRunTheDialog() {
    const CommandLine plain =
        parse({QStringLiteral("a.jpg"), QStringLiteral("--"), QStringLiteral("--b.png")});
    QCOMPARE(plain.action, CommandLine::Action::Run);
    QCOMPARE(plain.pictures, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("--b.png")}));
    // No arguments at all is no mistake here, whereas --send asks for at least one picture (see
    // wrongUsage_data).
    QCOMPARE(parse({}).action, CommandLine::Action::Run);
    QCOMPARE(parse({QStringLiteral("--help")}).action, CommandLine::Action::Help);
}

// Gives every send option in one call, with values that differ from what an option left out would
// give, so an option that is not read shows up.
void HostCommandLineTest::sendOptionsAreRead() {
    const CommandLine line = parse({QStringLiteral("--send"),
                                    QStringLiteral("--account"),
                                    QStringLiteral("jo"),
                                    QStringLiteral("--domain"),
                                    QStringLiteral("example.org"),
                                    QStringLiteral("--password-file"),
                                    mPasswordFile,
                                    QStringLiteral("--save-account"),
                                    QStringLiteral("--to"),
                                    QStringLiteral("\"Ann\" <ann@example.com>, bo@example.com"),
                                    QStringLiteral("--subject"),
                                    QStringLiteral("Größe"),
                                    QStringLiteral("--message"),
                                    QStringLiteral("two\nlines"),
                                    QStringLiteral("--size"),
                                    QStringLiteral("8"),
                                    QStringLiteral("--bcc"),
                                    QStringLiteral("--remove-location"),
                                    QStringLiteral("--shift"),
                                    QStringLiteral("--retry"),
                                    QStringLiteral("3"),
                                    QStringLiteral("--pick"),
                                    QStringLiteral("mu"),
                                    QStringLiteral("--timeout"),
                                    QStringLiteral("2.5"),
                                    QStringLiteral("one.jpg"),
                                    QStringLiteral("two.png")});
    QCOMPARE(line.action, CommandLine::Action::Send);
    // The pictures follow all the options. An option that took one argument too many or too few
    // would lose a picture or add its value to this list.
    QCOMPARE(line.pictures, (QStringList{QStringLiteral("one.jpg"), QStringLiteral("two.png")}));
    const ScriptedSendOptions& o = line.send;
    QCOMPARE(o.account, std::optional<QString>(QStringLiteral("jo")));
    QCOMPARE(o.domain, std::optional<QString>(QStringLiteral("example.org")));
    // The blank at the end belongs to the password and is kept.
    QCOMPARE(o.password, QStringLiteral("s3cret with blanks "));
    QVERIFY(o.saveAccount);
    // The recipients stay one string as typed: the parser neither splits at the comma nor takes
    // the quotes off.
    QCOMPARE(o.to,
             std::optional<QString>(QStringLiteral("\"Ann\" <ann@example.com>, bo@example.com")));
    QCOMPARE(o.subject, std::optional<QString>(QStringLiteral("Größe")));
    QCOMPARE(o.message, std::optional<QString>(QStringLiteral("two\nlines")));
    // The largest size taken; 9 is a usage error in wrongUsage_data.
    QCOMPARE(o.size, std::optional<int>(8));
    QVERIFY(o.bcc);
    QVERIFY(o.removeLocation);
    QVERIFY(o.shift);
    QCOMPARE(o.retry, 3);
    QCOMPARE(o.pick, std::optional<QString>(QStringLiteral("mu")));
    // Given in seconds and kept in whole milliseconds: 2.5 becomes 2500, so the fraction must
    // survive the reading.
    QCOMPARE(o.timeoutMs, 2500);

    // Left out, an option stays unset; an empty value is still given.
    const CommandLine bare = parse(
        {QStringLiteral("--send"), QStringLiteral("--to"), QString(), QStringLiteral("one.jpg")});
    // The expected optional holds a value, the empty string; an optional without a value would
    // compare unequal. Null and empty QStrings compare equal, so either may be stored.
    QCOMPARE(bare.send.to, std::optional<QString>(QString()));
    QVERIFY(!bare.send.account && !bare.send.subject && !bare.send.message && !bare.send.size &&
            !bare.send.pick && !bare.send.bcc && !bare.send.removeLocation);
    QCOMPARE(bare.send.retry, 0);
    // The default passes through scaledMilliseconds, so comparing with the bare constant would
    // fail wherever the scaling changes it.
    QCOMPARE(bare.send.timeoutMs, tessaro::scaledMilliseconds(kScriptedSendTimeoutMs));
}

// Each row pairs the bytes of a file with the password read from them: the text before the first
// line break, decoded as UTF-8. In "pw\r\nmore\r\n" the carriage return goes as well, which leaves
// "pw".
void HostCommandLineTest::passwordComesFromTheFilesFirstLine_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("password");
    QTest::newRow("line feed") << QByteArray("pw\n") << "pw";
    QTest::newRow("carriage return and line feed") << QByteArray("pw\r\nmore\r\n") << "pw";
    QTest::newRow("no line break") << QByteArray("pw") << "pw";
    QTest::newRow("UTF-8") << QByteArray("p\xC3\xA4ss\n") << "päss";
    // An empty file is no usage error: the send goes ahead with an empty password.
    QTest::newRow("empty") << QByteArray() << "";
}

void HostCommandLineTest::passwordComesFromTheFilesFirstLine() {
    QFETCH(QByteArray, content);
    QFETCH(QString, password);
    // The name comes from the content, so the rows keep separate files in the shared folder.
    // Should two hashes meet, WriteOnly empties the older file first and the row still reads its
    // own bytes.
    const QString path = mDir.filePath(QStringLiteral("pw-") + QString::number(qHash(content)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // parse() reads the file while this object still exists, so the bytes must leave its buffer
    // now.
    file.close();
    const CommandLine line =
        parse({QStringLiteral("--send"), QStringLiteral("--account"), QStringLiteral("jo"),
               QStringLiteral("--password-file"), path, QStringLiteral("a.jpg")});
    QCOMPARE(line.action, CommandLine::Action::Send);
    QCOMPARE(line.send.password, password);
}

// The reason is only a part of the expected message. Rows that are not about --send or the picture
// give both, so that the mistake under test is the one reported.
void HostCommandLineTest::wrongUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    const QString p = QStringLiteral("a.jpg");
    // A send option without --send is refused; ignoring it would open the dialog and drop the
    // recipient unnoticed.
    QTest::newRow("send option without --send")
        << QStringList{QStringLiteral("--to"), QStringLiteral("x@example.com"), p}
        << "--to needs --send";
    QTest::newRow("no picture") << QStringList{QStringLiteral("--send")}
                                << "needs at least one picture";
    // The misspelt option must be reported by name; if it were skipped, the picture alone would
    // run the dialog.
    QTest::newRow("typo of --send")
        << QStringList{QStringLiteral("--sned"), p} << "Unknown option 'sned'";
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--cc"), p} << "Unknown option";
    // wrongUsage looks for this very value in the message, which must not repeat it.
    QTest::newRow("password on the command line")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--password"),
                       QStringLiteral("hunter2"), p}
        << "only read from a file";
    // The picture stands before --to here. After it, a.jpg would be taken as the recipient and no
    // value would be missing.
    QTest::newRow("value missing")
        << QStringList{QStringLiteral("--send"), p, QStringLiteral("--to")} << "Missing value";
    QTest::newRow("size too large")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--size"), QStringLiteral("9"), p}
        << "--size takes";
    QTest::newRow("size negative")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--size=-1"), p} << "--size takes";
    QTest::newRow("size not a number")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--size"), QStringLiteral("big"), p}
        << "--size takes";
    QTest::newRow("retry negative")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--retry=-2"), p}
        << "--retry takes";
    QTest::newRow("timeout zero") << QStringList{QStringLiteral("--send"),
                                                 QStringLiteral("--timeout"), QStringLiteral("0"),
                                                 p}
                                  << "--timeout takes";
    QTest::newRow("timeout not finite")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--timeout"), QStringLiteral("inf"),
                       p}
        << "--timeout takes";
    QTest::newRow("domain without account")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--domain"),
                       QStringLiteral("example.org"), p}
        << "--domain needs --account";
    // Unlike an empty file, one that cannot be opened is an error, and the message names its path.
    QTest::newRow("password file unreadable")
        << QStringList{QStringLiteral("--send"),
                       QStringLiteral("--account"),
                       QStringLiteral("jo"),
                       QStringLiteral("--password-file"),
                       QStringLiteral("/nonexistent/password"),
                       p}
        << "cannot read the password file /nonexistent/password";
}

// The message and the usage line come in separate fields: text says what is wrong, usage how to
// call the program.
void HostCommandLineTest::wrongUsage() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const CommandLine line = parse(arguments);
    QCOMPARE(line.action, CommandLine::Action::UsageError);
    QVERIFY2(line.text.contains(reason), qPrintable(line.text));
    QVERIFY(!line.text.contains(QStringLiteral("hunter2")));
    QCOMPARE(line.usage, QStringLiteral("Usage: tessaro-export [options] [PICTURE…]"));
}

// This test runs as its own executable, started by a path: the help still names tessaro-export.
void HostCommandLineTest::helpNamesTheProgramByItsName() {
    // If the test were started under the program's own name, the checks below could not tell the
    // fixed name from the one it was started by.
    QVERIFY(QCoreApplication::arguments().constFirst() != QLatin1String(kProgramName));
    const CommandLine line = parse({QStringLiteral("--help")});
    QCOMPARE(line.action, CommandLine::Action::Help);
    QVERIFY2(line.text.startsWith(QStringLiteral("Usage: tessaro-export [options] [PICTURE…]\n")),
             qPrintable(line.text));
    QVERIFY(!line.text.contains(QCoreApplication::arguments().constFirst()));
    QVERIFY(line.text.contains(QStringLiteral("Hold Shift while pressing Export")));
    QVERIFY(line.text.contains(QStringLiteral("your e-mail address up to the @")));
    // --help-all is taken as well and gives the very same text, not a longer one.
    QCOMPARE(parse({QStringLiteral("--help-all")}).text, line.text);
}

// An alert is one line of output: ALERT, the title, a bar between blanks, the message. The blanks
// and the bar stay when a part is empty, so an empty title leaves two blanks after ALERT.
void HostCommandLineTest::alertLines_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain")
        << "Input Error"
        << "Please check your Gmail Account Information and Try Again."
        << "ALERT Input Error | Please check your Gmail Account Information and Try Again.";
    QTest::newRow("empty title") << ""
                                 << "Connection Terminated"
                                 << "ALERT  | Connection Terminated";
    QTest::newRow("empty message") << "Authentication Failed"
                                   << ""
                                   << "ALERT Authentication Failed | ";
    // Each break becomes the two characters backslash and n, which keeps the alert on one line. A
    // carriage return with a line feed counts once: "a\r\nb\rc" has two breaks, not three.
    QTest::newRow("line breaks") << "two\nlines"
                                 << "a\r\nb\rc"
                                 << "ALERT two\\nlines | a\\nb\\nc";
}

void HostCommandLineTest::alertLines() {
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, line);
    QCOMPARE(alertLine(title, message), line);
}

// The order matters: the texts as written are checked first, because the translator installed
// later acts on the whole application.
void HostCommandLineTest::hostTextsComeFromTheTranslator() {
    // A default-made QLocale copies the current default, so it must be made before setDefault to
    // be put back at the end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(installHostTranslator({mDir.path()}), nullptr); // no table there: texts as written
    QCOMPARE(hostLocalized("Input Error"), QStringLiteral("Input Error"));

    // The first folder still has no table, so this also checks that the search goes on to the next
    // one.
    QTranslator* translator =
        installHostTranslator({mDir.path(), QStringLiteral(HOST_TEST_TRANSLATIONS)});
    QVERIFY(translator);
    QCOMPARE(hostLocalized("Input Error"), QStringLiteral("Eingabefehler"));
    QCOMPARE(hostLocalized("OK"), QStringLiteral("OK")); // no entry: as written
    QString error;
    // The message is put together in another module but uses the same table: the sentence, its
    // quotation marks and the reason are all German.
    QVERIFY(!readPictureHeader(QStringLiteral("/nonexistent/a.jpg"), &error));
    QCOMPARE(error,
             QStringLiteral("„/nonexistent/a.jpg“ wurde weggelassen: Diese Datei gibt es nicht."));

    // The test owns the translator: it is taken off the application before it is deleted, and then
    // the earlier locale returns.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    QLocale::setDefault(before);
}

// QTEST_MAIN makes the application object whose arguments the help test reads. The .moc file
// follows because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(HostCommandLineTest)
#include "tst_host_commandline.moc"
