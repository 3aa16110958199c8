// tessaro-export --send from the outside: the real program with the real plug-in, offscreen.

#include "HostRun.h"

#include "support/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString picture(const char* name) {
    return QStringLiteral(E2E_PICTURES "/") + QLatin1String(name);
}

const QString kInputError = QStringLiteral(
    "ALERT Input Error | Please check your Gmail Account Information and Try Again.\n");

} // namespace

class TestE2eSend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutAccountTheExportEndsInInputError();
    void wrongUsageExitsWithTwo_data();
    void wrongUsageExitsWithTwo();
    void unreadablePicturesAreNamedAndLeftOut();
    void withNoPictureLeftNothingIsSent();
    void brokenBundleIsNamedAndTheOthersServe();
    void aFailedSignInIsPrintedAndNothingSent_data();
    void aFailedSignInIsPrintedAndNothingSent();
    void itsOwnBoundEndsTheSend();
    void pickOpensTheContactsPicker();
};

void TestE2eSend::initTestCase() {
    QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/dbus-run-session")),
             "dbus-run-session is missing");
    QVERIFY(QFile::exists(QStringLiteral(TESSARO_EXPORT_BIN)));
}

void TestE2eSend::withoutAccountTheExportEndsInInputError() {
    HostRun host;
    QVERIFY(host.isReady());
    const HostResult result = host.run({QStringLiteral("--send"), QStringLiteral("--to"),
                                        QStringLiteral("x@example.com"), picture("jpeg.jpg")});
    QVERIFY2(result.finished, describe(result));
    QCOMPARE(result.out, kInputError);
    QVERIFY2(result.exitCode == 1, describe(result));
}

void TestE2eSend::wrongUsageExitsWithTwo_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no picture") << QStringList{QStringLiteral("--send")}
                                << "needs at least one picture";
    QTest::newRow("password given")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--password"),
                       QStringLiteral("hunter2"), picture("jpeg.jpg")}
        << "--password-file";
    QTest::newRow("size out of range")
        << QStringList{QStringLiteral("--send"), QStringLiteral("--size"), QStringLiteral("9"),
                       picture("jpeg.jpg")}
        << "--size";
    QTest::newRow("send option alone")
        << QStringList{QStringLiteral("--bcc"), picture("jpeg.jpg")} << "--bcc needs --send";
}

void TestE2eSend::wrongUsageExitsWithTwo() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    HostRun host;
    const HostResult result = host.run(arguments);
    QVERIFY2(result.exitCode == 2, describe(result));
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(reason), describe(result));
    QVERIFY(!result.err.contains(QStringLiteral("hunter2")));
}

void TestE2eSend::unreadablePicturesAreNamedAndLeftOut() {
    HostRun host;
    const QString notes = host.homePath() + QStringLiteral("/notes.txt");
    QFile file(notes);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture\n");
    file.close();
    const QString gone = host.homePath() + QStringLiteral("/gone.jpg");
    const HostResult result =
        host.run({QStringLiteral("--send"), QStringLiteral("--to"), QStringLiteral("x@example.com"),
                  picture("png.png"), notes, gone});
    QCOMPARE(result.out, kInputError);
    QVERIFY2(result.exitCode == 1, describe(result));
    QVERIFY2(
        result.err.contains(QStringLiteral("“%1” was left out: it is not a picture").arg(notes)),
        describe(result));
    QVERIFY2(
        result.err.contains(QStringLiteral("“%1” was left out: there is no such file").arg(gone)),
        describe(result));
}

void TestE2eSend::withNoPictureLeftNothingIsSent() {
    HostRun host;
    const HostResult result =
        host.run({QStringLiteral("--send"), QStringLiteral("--to"), QStringLiteral("x@example.com"),
                  host.homePath() + QStringLiteral("/gone.jpg")});
    QVERIFY2(result.exitCode == 1, describe(result));
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(QStringLiteral("none of the files")), describe(result));
}

void TestE2eSend::brokenBundleIsNamedAndTheOthersServe() {
    HostRun host;
    QTemporaryDir plugins;
    QVERIFY(QDir(plugins.path()).mkdir(QStringLiteral("Empty.bundle")));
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

void TestE2eSend::aFailedSignInIsPrintedAndNothingSent_data() {
    QTest::addColumn<bool>("sessionBus");
    // An empty keyring: set-up puts up the login sheet.
    QTest::newRow("login sheet at set-up") << true;
    // No keyring at all: set-up ends signed out without a sheet, and the change-account control
    // brings one.
    QTest::newRow("login sheet from change account") << false;
}

void TestE2eSend::aFailedSignInIsPrintedAndNothingSent() {
    QFETCH(bool, sessionBus);
    HostRun host;
    const QString passwordFile = host.homePath() + QStringLiteral("/password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("correct horse\n");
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
    QVERIFY2(!lines.isEmpty() &&
                 lines.first().startsWith(QStringLiteral("ALERT Authentication Failed | ")),
             describe(result));
    QVERIFY(!result.out.contains(QStringLiteral("Success!")));
    QVERIFY(!(result.out + result.err).contains(QStringLiteral("correct horse")));
}

void TestE2eSend::itsOwnBoundEndsTheSend() {
    HostRun host;
    const HostResult result =
        host.run({QStringLiteral("--send"), QStringLiteral("--timeout"), QStringLiteral("0.3"),
                  QStringLiteral("--to"), QStringLiteral("x@example.com"), picture("bmp.bmp")});
    QVERIFY2(result.finished && result.exitCode == 1, describe(result));
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(QStringLiteral("gave up")), describe(result));
}

// Without a keyring set-up puts up no login sheet and the Contacts button takes input: --pick
// fetches the feed from the tests' feed server and goes through the picker before Export.
void TestE2eSend::pickOpensTheContactsPicker() {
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
    QVERIFY(!requests.open(QIODevice::ReadOnly) || !requests.readAll().contains("GET"));
}

QTEST_GUILESS_MAIN(TestE2eSend)
#include "tst_e2e_send.moc"
