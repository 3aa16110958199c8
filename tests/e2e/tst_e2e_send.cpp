// tessaro-export --send from the outside: the real program with the real plug-in, offscreen.

#include "HostRun.h"

#include "support/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

namespace {

// E2E_PICTURES is a string literal set by the build, so the two literals join at compile time.
// Nothing checks here that the file exists: a wrong name would show up as a picture left out and
// exit code 2.
QString picture(const char* name) {
    return QStringLiteral(E2E_PICTURES "/") + QLatin1String(name);
}

// Tests compare this with the whole of standard output, final newline included, so one more alert
// or a stray line fails them. It comes from the export itself, which makes it proof that a plug-in
// was loaded and the pictures were taken.
const QString kInputError = QStringLiteral(
    "ALERT Input Error | Please check your Gmail Account Information and Try Again.\n");

} // namespace

// Each test after initTestCase builds its own HostRun and its own peers or files, so the tests
// share no state and can run in any order. The exit codes they expect fall into three groups: 0
// for help and version, 1 for a run that started but sent nothing, 2 for a command line, display
// or picture refused before the export begins.
class E2eSendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutAccountTheExportEndsInInputError();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void aPictureThatCannotBeSentEndsTheRunFirst_data();
    void aPictureThatCannotBeSentEndsTheRunFirst();
    void fileAddressesAreTaken();
    void brokenBundleIsNamedAndTheOthersServe();
    void aFailedSignInIsPrintedAndNothingSent_data();
    void aFailedSignInIsPrintedAndNothingSent();
    void itsOwnBoundEndsTheSend();
    void pickOpensTheContactsPicker();
};

// When initTestCase fails, Qt Test runs none of the other functions, so a missing tool or program
// is reported once and not as a failure of every test.
void E2eSendTest::initTestCase() {
    QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/dbus-run-session")),
             "dbus-run-session is missing");
    QVERIFY(QFile::exists(QStringLiteral(TESSARO_EXPORT_BIN)));
}

void E2eSendTest::withoutAccountTheExportEndsInInputError() {
    HostRun host;
    QVERIFY(host.isReady());
    const HostResult result = host.run({QStringLiteral("--send"), QStringLiteral("--to"),
                                        QStringLiteral("x@example.com"), picture("jpeg.jpg")});
    // Checked ahead of the exit code, which means something only for a program that ended.
    // describe(result) goes along as the message of a failed check.
    QVERIFY2(result.finished, describe(result));
    QCOMPARE(result.out, kInputError);
    QVERIFY2(result.exitCode == 1, describe(result));
}

// The command line is answered before anything needs a display: run with none at all.
void E2eSendTest::answersWithoutDisplay_data() {
    // The rows below stream their values in the order of these four columns, and the types must
    // match those fetched in answersWithoutDisplay.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // what standard output begins with
    QTest::addColumn<QString>("err"); // a line that standard error holds
    const QString jpeg = picture("jpeg.jpg");
    const QString usage = QStringLiteral("Usage: tessaro-export [options] [PICTURE…]");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << usage + "\n"
                          << "";
    // Just the major number is fixed, so a later 1.x passes and a 2.0 needs this row changed.
    QTest::newRow("version") << QStringList{QStringLiteral("-v")} << 0 << "tessaro-export 1."
                             << "";
    // The usage text must follow the error directly. It stands here without the newline that the
    // help row adds, as standard error is searched and not compared whole.
    QTest::newRow("typo of --send") << QStringList{QStringLiteral("--sned"), jpeg} << 2 << ""
                                    << "tessaro-export: Unknown option 'sned'.\n" + usage;
    QTest::newRow("typo of a send option")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--too"),
                       QStringLiteral("x@example.com"), jpeg}
        << 2 << ""
        << "tessaro-export: Unknown option 'too'.\n" + usage;
    QTest::newRow("--to without --send")
        << QStringList{QStringLiteral("--to"), QStringLiteral("x@example.com"), jpeg} << 2 << ""
        << "tessaro-export: --to needs --send.\n" + usage;
    QTest::newRow("send option alone") << QStringList{QStringLiteral("--bcc"), jpeg} << 2 << ""
                                       << "--bcc needs --send";
    QTest::newRow("no picture") << QStringList{QStringLiteral("--send")} << 2 << ""
                                << "--send needs at least one picture";
    // The refusal must point to --password-file, and the last check of answersWithoutDisplay makes
    // sure that the password given here is not echoed.
    QTest::newRow("password given")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--password"),
                       QStringLiteral("hunter2"), jpeg}
        << 2 << ""
        << "--password-file";
    QTest::newRow("size out of range")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--size"), QStringLiteral("9"),
                       jpeg}
        << 2 << ""
        << "--size takes";
    const QString noDisplay =
        QStringLiteral("tessaro-export: no display; use --send to send without one\n");
    // Neither this row nor the next has --send, so both ask for a window, with and without a
    // picture.
    QTest::newRow("window without a display") << QStringList{} << 2 << "" << noDisplay;
    QTest::newRow("pictures without a display") << QStringList{jpeg} << 2 << "" << noDisplay;
}

void E2eSendTest::answersWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    HostRun host;
    // With a platform such as offscreen still named here, Qt could start without a display and the
    // two no-display rows would not get their error.
    host.unsetEnv(QStringLiteral("QT_QPA_PLATFORM"));
    const HostResult result = host.run(arguments);
    QVERIFY2(result.finished && result.exitCode == exitCode, describe(result));
    // An empty column means that nothing at all may be printed. startsWith would not test that,
    // because any text starts with an empty string.
    if (out.isEmpty())
        QCOMPARE(result.out, QString());
    else
        QVERIFY2(result.out.startsWith(out), describe(result));
    // An empty string is contained in any text, so the help and version rows check nothing here.
    QVERIFY2(result.err.contains(err), describe(result));
    // Qt's own message, when it finds no usable platform plug-in and aborts, suggests reinstalling
    // the application. Its absence shows that the program answered before Qt got that far.
    QVERIFY2(!result.err.contains(QStringLiteral("Reinstalling")), describe(result));
    QVERIFY(!result.err.contains(QStringLiteral("hunter2")));
}

// A scripted send sends all its pictures or none: the first one that cannot be added ends the
// run before anything is sent, and a named pipe is not opened (it would wait for a writer).
// (Every kind of file that is refused: tst_host_pictures.)
void E2eSendTest::aPictureThatCannotBeSentEndsTheRunFirst_data() {
    QTest::addColumn<QString>("kind");
    // The text after "was left out: " in the message, compared word for word.
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "there is no such file";
    QTest::newRow("not a picture") << "text"
                                   << "it is not a picture";
    QTest::newRow("named pipe") << "fifo"
                                << "it is a named pipe, not a picture file";
}

void E2eSendTest::aPictureThatCannotBeSentEndsTheRunFirst() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    HostRun host;
    // The name ends in .jpg for all three kinds, so the refusal has to come from what is at the
    // path and not from its extension. For "missing" neither branch below runs and the path stays
    // empty.
    const QString bad = host.homePath() + QStringLiteral("/bad.jpg");
    if (kind == QStringLiteral("text")) {
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture\n");
    } else if (kind == QStringLiteral("fifo")) {
        // A program that opened this pipe for reading would block, since nobody writes to it, and
        // the run would not end with the exit code 2 expected below.
        QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    }
    // The bad file stands between two good ones: neither the picture already accepted nor the one
    // still to come may be sent without it.
    const HostResult result =
        host.run({QStringLiteral("--send"), QStringLiteral("--to"), QStringLiteral("x@example.com"),
                  picture("png.png"), bad, picture("gif.gif")});
    QVERIFY2(result.finished && result.exitCode == 2, describe(result));
    QCOMPARE(result.out, QString()); // no alert: the export never began
    // arg with two strings fills both places in one pass, so a percent sign in the path could not
    // be mistaken for a place marker.
    QVERIFY2(result.err.contains(
                 QStringLiteral("tessaro-export: “%1” was left out: %2").arg(bad, reason)),
             describe(result));
}

// A file manager passes file:// addresses (Exec=tessaro-export %U); the send goes on with the
// file, and offscreen Qt prints none of its size-hint noise.
void E2eSendTest::fileAddressesAreTaken() {
    HostRun host;
    // The program has to find a platform that works without a display by itself, as it would when
    // started from a script.
    host.unsetEnv(QStringLiteral("QT_QPA_PLATFORM"));
    // The spaces in the folder and file names are there to force escapes into the address.
    const QString folder = host.homePath() + QStringLiteral("/my pictures");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::copy(picture("jpeg.jpg"), folder + QStringLiteral("/harbour view.jpg")));
    // FullyEncoded writes a space as %20, where the default form would leave it readable. The
    // check that follows keeps the test honest: without escapes it would pass even if the program
    // decoded nothing.
    const QString address = QUrl::fromLocalFile(folder + QStringLiteral("/harbour view.jpg"))
                                .toString(QUrl::FullyEncoded);
    QVERIFY(address.contains(QStringLiteral("my%20pictures/harbour%20view.jpg")));
    const HostResult result = host.run({QStringLiteral("--send"), QStringLiteral("--to"),
                                        QStringLiteral("x@example.com"), address});
    // A file that was not found would have given empty output and exit code 2, so this alert shows
    // that the address was decoded to the right path.
    QCOMPARE(result.out, kInputError);
    QVERIFY2(result.exitCode == 1, describe(result));
    QVERIFY2(!result.err.contains(QStringLiteral("left out")), describe(result));
    QVERIFY2(!result.err.contains(QStringLiteral("propagateSizeHints")), describe(result));
}

// An empty folder named like a bundle is put on the search path. The run must name it on standard
// error and still reach the export through the plug-in found in the other folders.
void E2eSendTest::brokenBundleIsNamedAndTheOthersServe() {
    HostRun host;
    QTemporaryDir plugins;
    QVERIFY(QDir(plugins.path()).mkdir(QStringLiteral("Empty.bundle")));
    // setEnv replaces the value for the program, so the test's own search path is appended;
    // otherwise the folders it lists would be lost.
    host.setEnv(QStringLiteral("TESSARO_PLUGIN_PATH"),
                plugins.path() + QLatin1Char(':') + qEnvironmentVariable("TESSARO_PLUGIN_PATH"));
    const HostResult result = host.run({QStringLiteral("--send"), QStringLiteral("--to"),
                                        QStringLiteral("x@example.com"), picture("gif.gif")});
    QCOMPARE(result.out, kInputError);
    QVERIFY2(result.exitCode == 1, describe(result));
    QVERIFY2(
        result.err.contains(plugins.path() +
                            QStringLiteral("/Empty.bundle was not loaded: it has no Info.json")),
        describe(result));
}

void E2eSendTest::aFailedSignInIsPrintedAndNothingSent_data() {
    QTest::addColumn<bool>("sessionBus");
    // An empty keyring: set-up puts up the login sheet.
    QTest::newRow("login sheet at set-up") << true;
    // No keyring at all: set-up ends signed out without a sheet, and the change-account control
    // brings one.
    QTest::newRow("login sheet from change account") << false;
}

void E2eSendTest::aFailedSignInIsPrintedAndNothingSent() {
    QFETCH(bool, sessionBus);
    HostRun host;
    const QString passwordFile = host.homePath() + QStringLiteral("/password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("correct horse\n");
    // QFile buffers what it writes. Without the close, the program could read an empty password
    // file, because this object lives until the test ends.
    file.close();
    const QStringList arguments{QStringLiteral("--send"),
                                QStringLiteral("--account"),
                                QStringLiteral("jo"),
                                QStringLiteral("--domain"),
                                QStringLiteral("example.com"),
                                QStringLiteral("--password-file"),
                                passwordFile,
                                QStringLiteral("--to"),
                                QStringLiteral("x@example.com"),
                                picture("tiff.tiff")};
    const HostResult result =
        sessionBus ? host.run(arguments) : host.runWithoutSessionBus(arguments);
    QVERIFY2(result.exitCode == 1, describe(result));
    // Nobody answers at the accounts address: the sign-in fails, and the export that follows
    // sends nothing.
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // isEmpty comes first because first() must not be called on an empty list. Later lines are
    // left open, as the export that follows may print an alert of its own.
    QVERIFY2(!lines.isEmpty() &&
                 lines.first().startsWith(QStringLiteral("ALERT Authentication Failed | ")),
             describe(result));
    QVERIFY(!result.out.contains(QStringLiteral("Success!")));
    QVERIFY(!(result.out + result.err).contains(QStringLiteral("correct horse")));
}

// The accounts address takes the connection and never answers, so the sign-in would wait for its
// own time-out: the run's bound ends it first.
void E2eSendTest::itsOwnBoundEndsTheSend() {
    QTcpServer silent;
    // No port is given, so the system picks a free one. The system completes connections to a
    // listening socket by itself, and no code here reads or answers, so the TLS handshake never
    // gets a reply.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    HostRun host;
    host.setEnv(QStringLiteral("TESSARO_ACCOUNTS_URL"),
                QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()));
    const QString passwordFile = host.homePath() + QStringLiteral("/password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("pw\n");
    file.close();
    const HostResult result =
        host.run({QStringLiteral("--send"), QStringLiteral("--timeout"), QStringLiteral("0.3"),
                  QStringLiteral("--account"), QStringLiteral("jo"),
                  QStringLiteral("--password-file"), passwordFile, QStringLiteral("--to"),
                  QStringLiteral("x@example.com"), picture("bmp.bmp")});
    // Giving up counts as a failed run, not a usage error, and is told on standard error alone: no
    // alert is printed.
    QVERIFY2(result.finished && result.exitCode == 1, describe(result));
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(QStringLiteral("gave up")), describe(result));
}

// Without a keyring set-up puts up no login sheet and the Contacts button takes input: --pick
// fetches the feed from the tests' feed server and goes through the picker before Export.
void E2eSendTest::pickOpensTheContactsPicker() {
    PeerProcess feed(QStringLiteral("feed_server.py"),
                     {QStringLiteral("--fixture"),
                      QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/contacts/people.json")});
    QVERIFY2(feed.isReady(), qPrintable(feed.errorText()));
    HostRun host;
    host.setEnv(QStringLiteral("TESSARO_CONTACTS_URL"), feed.baseUrl());
    host.setEnv(QStringLiteral("TESSARO_CA_FILE"), feed.caFile());
    const HostResult result =
        host.runWithoutSessionBus({QStringLiteral("--send"), QStringLiteral("--pick"),
                                   QStringLiteral("mu"), picture("png.png")});
    QVERIFY2(result.exitCode == 1, describe(result));
    QCOMPARE(result.out, kInputError);
    // The picker opened on the desktop's sources, which cannot be reached without a bus; the
    // feed was not asked without a sign-in.
    QVERIFY2(!result.err.contains(QStringLiteral("--pick")), describe(result));
    QVERIFY2(
        result.err.contains(QStringLiteral("Contacts: the desktop's address books cannot be read")),
        describe(result));
    QFile requests(feed.readyInfo().value(QStringLiteral("requests")).toString());
    // The log may not exist if the server was never asked, so a failed open passes. If it does
    // open, it must hold no GET.
    QVERIFY(!requests.open(QIODevice::ReadOnly) || !requests.readAll().contains("GET"));
}

// The test process needs no window system of its own, since the program under test runs as a
// separate process.
QTEST_GUILESS_MAIN(E2eSendTest)
#include "tst_e2e_send.moc"
