// tessaro-export installed: `cmake --install` into a fresh prefix, then the installed program
// run with no hint of the build tree. It must find its own bundle, carry no build path, and
// bring a menu entry, metadata and a man page that the desktop's own tools accept.

#include "HostRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// An exit code of -1 stands for a program that did not run or did not end normally, so callers
// need only compare with 0 and print the output when it differs.
struct Ran {
    int exitCode = -1;
    QString output; // standard output and error together
};

// Each tool gets up to two minutes after it has started. One that cannot start or takes longer
// comes back with -1 and the reason as its output, so the failing check can show it.
Ran runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        ran.output = program + QStringLiteral(" did not run: ") + process.errorString();
        return ran;
    }
    // After a crash exitCode() means nothing, so it is replaced by -1 and cannot pass for success.
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.output = QString::fromUtf8(process.readAll());
    return ran;
}

bool isElf(const QString& path) {
    QFile file(path);
    // The literal is split because a hex escape takes every hex digit that follows, and the E
    // would be read as part of the number. A file shorter than four bytes simply compares unequal.
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x7F"
                                                                        "ELF");
}

// A key of a desktop entry's main group, as written (QSettings would read ';' as a comment).
QString desktopEntryValue(const QString& path, const char* key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // With the '=' in the prefix, "Exec" matches neither a longer key nor a localized one such as
    // "Name[de]". Group headings are not looked at and the first match wins, so the main group has
    // to come first in the file.
    const QByteArray prefix = QByteArray(key) + '=';
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return QString();
}

// Ends with the newline because it is compared with the whole of standard output, which allows no
// second alert.
const QString kInputError = QStringLiteral(
    "ALERT Input Error | Please check your Gmail Account Information and Try Again.\n");

} // namespace

// The installation is made once, in initTestCase(), and the tests share it, so none of them may
// change what lies under the prefix. If installing fails, Qt Test runs none of the others.
class E2eInstallTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void theInstalledProgramFindsItsBundle_data();
    void theInstalledProgramFindsItsBundle();
    void installedFilesCarryNoBuildPath();
    void desktopToolsAcceptTheMetadata();
    void menuEntryOpensEveryPictureTypeTheHostTakes();
    void manPageListsEveryOption();

private:
    QString installed(const QString& path) const { return mPrefix.filePath(path); }
    QString program() const { return installed(QStringLiteral("bin/tessaro-export")); }

    // Lives as long as the test object and removes the whole installation with it.
    QTemporaryDir mPrefix;
};

void E2eInstallTest::initTestCase() {
    QVERIFY(mPrefix.isValid());
    // Stripped, as the package installs it.
    const Ran install =
        runTool(QStringLiteral(TESSARO_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(TESSARO_BINARY_DIR),
                 QStringLiteral("--prefix"), mPrefix.path(), QStringLiteral("--strip")});
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    QVERIFY(QFileInfo(program()).isExecutable());
}

void E2eInstallTest::theInstalledProgramFindsItsBundle_data() {
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("from its prefix") << false;
    // A link elsewhere (as in ~/bin) still leads to the bundle beside the real binary.
    QTest::newRow("through a link") << true;
}

void E2eInstallTest::theInstalledProgramFindsItsBundle() {
    QFETCH(bool, throughLink);
    HostRun host;
    // These variables could lead the program to the build's plug-in and libraries or choose its
    // platform for it. Without them it has to manage from its own location.
    host.unsetEnv(QStringLiteral("TESSARO_PLUGIN_PATH"));
    host.unsetEnv(QStringLiteral("LD_LIBRARY_PATH"));
    host.unsetEnv(QStringLiteral("QT_QPA_PLATFORM"));
    QString started = program();
    if (throughLink) {
        started = host.homePath() + QStringLiteral("/bin/tessaro-export");
        // The link lies in the home folder of the host run, outside the prefix. Its folder has to
        // exist first, as QFile::link() does not create it.
        QVERIFY(QDir().mkpath(QFileInfo(started).path()));
        QVERIFY(QFile::link(program(), started));
    }
    host.setProgram(started);

    const HostResult version = host.runWithoutSessionBus({QStringLiteral("--version")});
    QVERIFY2(version.exitCode == 0, describe(version));
    // Only the major version is fixed, so a new minor release needs no change here.
    QVERIFY2(version.out.startsWith(QStringLiteral("tessaro-export 1.")), describe(version));

    // Only the Tessaro plug-in answers an Export without an account with this alert.
    const HostResult send = host.runWithoutSessionBus(
        {QStringLiteral("--send"), QStringLiteral("--to"), QStringLiteral("x@example.com"),
         QStringLiteral(TESSARO_SOURCE_DIR "/samples/harbour.jpg")});
    // The refusal is the expected result: no account is given, and the alert shows that the
    // plug-in was found, loaded and asked to send.
    QVERIFY2(send.exitCode == 1, describe(send));
    QCOMPARE(send.out, kInputError);
    QVERIFY2(!send.err.contains(QStringLiteral("not loaded")), describe(send));
}

void E2eInstallTest::installedFilesCarryNoBuildPath() {
    const QByteArray buildTree = QByteArrayLiteral(TESSARO_BINARY_DIR);
    const QByteArray sourceTree = QByteArrayLiteral(TESSARO_SOURCE_DIR);
    int elfFiles = 0;
    // The walk covers every installed file, not just the programs, since a path could as well be
    // written into a text file.
    QDirIterator files(mPrefix.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(!bytes.contains(buildTree) && !bytes.contains(sourceTree), qPrintable(path));
        if (!isElf(path))
            continue;
        ++elfFiles;
        const Ran dynamic = runTool(QStringLiteral("readelf"), {QStringLiteral("-d"), path});
        QVERIFY2(dynamic.exitCode == 0, qPrintable(dynamic.output));
        // Matches the search path lines of readelf, such as "(RUNPATH) Library runpath:
        // [$ORIGIN/../lib]", and captures what stands between the brackets. Being static, the
        // expression is compiled once for all files.
        static const QRegularExpression searchPath(
            QStringLiteral(R"(\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\])"));
        QRegularExpressionMatchIterator found = searchPath.globalMatch(dynamic.output);
        while (found.hasNext()) {
            // A search path may hold several folders with colons between them, and each must start
            // at $ORIGIN, the folder of the file itself. In "$ORIGIN/../lib:/opt/lib" the second
            // entry would fail, since it ties the program to one place.
            for (const QString& entry : found.next().captured(1).split(QLatin1Char(':')))
                QVERIFY2(entry.startsWith(QStringLiteral("$ORIGIN")),
                         qPrintable(path + QStringLiteral(": ") + entry));
        }
    }
    // The exact count also keeps the loop from passing over an empty or incomplete prefix.
    // Installing another binary means changing it.
    QCOMPARE(elfFiles, 3); // the program, the plug-in, its framework
}

void E2eInstallTest::desktopToolsAcceptTheMetadata() {
    const Ran desktop =
        runTool(QStringLiteral("desktop-file-validate"),
                {installed(QStringLiteral("share/applications/net.brindlecove.Tessaro.desktop"))});
    QVERIFY2(desktop.exitCode == 0, qPrintable(desktop.output));
    QVERIFY2(!desktop.output.contains(QStringLiteral("error")), qPrintable(desktop.output));

    const Ran appstream =
        runTool(QStringLiteral("appstreamcli"),
                {QStringLiteral("validate"), QStringLiteral("--no-net"),
                 installed(QStringLiteral("share/metainfo/net.brindlecove.Tessaro.metainfo.xml"))});
    // With --no-net the validator does not follow the links in the metadata, so the result does
    // not depend on a network.
    QVERIFY2(appstream.exitCode == 0, qPrintable(appstream.output));

    for (const char* icon :
         {"scalable/apps/net.brindlecove.Tessaro.svg", "48x48/apps/net.brindlecove.Tessaro.png",
          "256x256/apps/net.brindlecove.Tessaro.png"}) {
        // QFileInfo gives size 0 for a file that does not exist, so this one check catches a
        // missing icon and an empty one.
        QVERIFY2(QFileInfo(installed(QStringLiteral("share/icons/hicolor/") + QLatin1String(icon)))
                         .size() > 0,
                 icon);
    }
}

// A file manager offers Tessaro under "Open With" for the types its entry names: every
// picture format that the host reads must be among them.
void E2eInstallTest::menuEntryOpensEveryPictureTypeTheHostTakes() {
    const QString entry =
        installed(QStringLiteral("share/applications/net.brindlecove.Tessaro.desktop"));
    // %U lets a file manager pass several pictures at once, as URLs.
    QCOMPARE(desktopEntryValue(entry, "Exec"), QStringLiteral("tessaro-export %U"));
    // Lists in desktop entries end with a semicolon, which would otherwise leave an empty type at
    // the end.
    const QStringList offered =
        desktopEntryValue(entry, "MimeType").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QMimeDatabase types;
    QDirIterator pictures(QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/pictures"),
                          QDir::Files);
    while (pictures.hasNext()) {
        // The type is taken from the content alone, so a fixture with a misleading suffix is still
        // judged by what it holds.
        const QMimeType type = types.mimeTypeForFile(pictures.next(), QMimeDatabase::MatchContent);
        // One format can have several registered names. The entry needs to list just one of them,
        // the main name or an alias.
        const QStringList names = QStringList{type.name()} + type.aliases();
        const bool listed =
            std::any_of(names.begin(), names.end(),
                        [&offered](const QString& name) { return offered.contains(name); });
        QVERIFY2(listed, qPrintable(pictures.fileName() + QStringLiteral(": ") + type.name()));
    }
}

void E2eInstallTest::manPageListsEveryOption() {
    const Ran page = runTool(
        QStringLiteral("gzip"),
        {QStringLiteral("-dc"), installed(QStringLiteral("share/man/man1/tessaro-export.1.gz"))});
    QVERIFY2(page.exitCode == 0, qPrintable(page.output));
    // gzip -dc writes the unpacked page to standard output, so the installed file stays as it is.
    // The title line has to come first.
    QVERIFY(page.output.startsWith(QStringLiteral(".TH TESSARO-EXPORT 1")));
    for (const char* section :
         {"SYNOPSIS", "OPTIONS", "SETTINGS", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"})
        QVERIFY2(page.output.contains(QStringLiteral(".SH ") + QLatin1String(section)), section);

    const Ran help = runTool(program(), {QStringLiteral("--help")});
    QVERIFY2(help.exitCode == 0, qPrintable(help.output));
    // The lookbehind refuses a match that begins inside a word or a longer row of hyphens, while
    // hyphens within the name are kept: "--password-file" is captured as one option.
    static const QRegularExpression longOption(QStringLiteral(R"((?<![\w-])--[a-z][a-z-]*)"));
    QStringList options;
    QRegularExpressionMatchIterator found = longOption.globalMatch(help.output);
    while (found.hasNext())
        options << found.next().captured();
    options.removeDuplicates();
    // Guards the loop below, which would pass without checking anything if the help text were
    // empty or the expression no longer matched it.
    QVERIFY(options.contains(QStringLiteral("--send")) && options.size() > 10);
    // Taken by value because replace() changes the string in place: "--send" becomes "\-\-send" in
    // the copy and the list stays as it was.
    for (QString option : options) {
        // In roff every hyphen of an option is written \-.
        const QString written = option.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        QVERIFY2(page.output.contains(written), qPrintable(written));
    }
    // These names contain no hyphen, nor do the settings below, so they are looked up as they are,
    // without the roff spelling that the options need.
    for (const char* variable :
         {"TESSARO_SMTP_HOST", "TESSARO_PLUGIN_PATH", "TESSARO_CA_FILE", "TESSARO_SIGNIN",
          "TESSARO_APP_PASSWORD_HELP_URL", "TESSARO_CONTACTS_SOURCE"})
        QVERIFY2(page.output.contains(QLatin1String(variable)), variable);
    // The preference keys and connection settings a person may edit in the file.
    for (const char* setting : {"lastResizeOption", "removeLocation", "online_account", "smtpHost",
                                "defaultDomain", "signin", "app_password_help_url", "[contacts]"})
        QVERIFY2(page.output.contains(QLatin1String(setting)), setting);
}

QTEST_GUILESS_MAIN(E2eInstallTest)
#include "tst_e2e_install.moc"
