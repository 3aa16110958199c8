// The process runner against real programs: a Java archive and a PHP script in a test bundle,
// and curl against the accounts peer on 127.0.0.1.

#include "support/PeerProcess.h"

#include <BC_Framework/BC_Framework.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

// Puts BC_PluginCore through its ways of running a program: waiting for the exit value, collecting
// the output as lines, running asynchronously with a cancel, and calling curl. initTestCase builds
// one bundle in a temporary folder and names that folder in the environment; the tests then share
// the bundle, but each makes a core of its own, so no exit status carries over. Asynchronous
// results arrive through the event loop, which the QTRY macros keep turning.
const QString kBaseID = QStringLiteral("RunnerFixture");

bool haveJava() {
    return QFileInfo(QStringLiteral("/usr/bin/java")).isExecutable();
}
bool havePhp() {
    return QFileInfo(QStringLiteral("/usr/bin/php")).isExecutable();
}
// The archive's path is fixed when the test is built, but the file itself may be absent at run
// time.
bool haveJar() {
    return QFileInfo::exists(QStringLiteral(TESSARO_ECHO_JAR));
}

// Whether the process has a handler of its own for SIGTERM, as /proc tells.
bool catchesSigterm(qint64 pid) {
    // False also when the process has already gone, since its status file can then not be opened.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so a mask of
    // 0000000000004000 shifted right by 14 gives 1: caught.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

// Atomic because the handler can break in anywhere, and a plain increment is not sure to be whole
// there.
std::atomic<int> gInterrupts{0};
// Having a handler matters as much as the count: the default action of SIGUSR1 would end the test
// process.
void countInterrupt(int) {
    ++gInterrupts;
}

} // namespace

class ProcessRunnerTest : public QObject {
    Q_OBJECT

    QTemporaryDir mPlugins;

    void requireJava() {
        if (!haveJava() || !haveJar())
            QSKIP("no Java runtime or no test archive on this machine");
    }

private Q_SLOTS:
    void initTestCase() {
        // The fixture bundle, with the archive built for it, in a plug-in folder of its own.
        const QString bundle = mPlugins.filePath(QStringLiteral("RunnerFixture.bundle"));
        // Makes the bundle folder and Resources in one go; QFile::copy creates no folders and
        // would fail without them.
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Resources")));
        const QString fixture = QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/runner");
        QVERIFY(QFile::copy(fixture + QStringLiteral("/Info.json"),
                            bundle + QStringLiteral("/Info.json")));
        QVERIFY(QFile::copy(fixture + QStringLiteral("/Resources/echo.php"),
                            bundle + QStringLiteral("/Resources/echo.php")));
        // The type is the file's extension as well: the archive also goes by upper-case and
        // mixed-case extensions, to show that the interpreter choice ignores case.
        if (haveJar()) {
            for (const char* name : {"echo.jar", "upper.JAR", "mixed.Jar"})
                QVERIFY(QFile::copy(QStringLiteral(TESSARO_ECHO_JAR),
                                    bundle + QStringLiteral("/Resources/") + QLatin1String(name)));
        }
        // Set before the first BC_PluginCore is made, as initTestCase runs ahead of all the tests.
        qputenv("TESSARO_PLUGIN_PATH", mPlugins.path().toUtf8());
    }

    // "jar" in any case runs the archive under java; arguments arrive as given, one by one.
    void exitValueOfArchive_data() {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("jar, exit 0") << "echo"
                                     << "jar" << QStringList{"exit", "0"} << 0;
        QTest::newRow("JAR, exit 3") << "upper"
                                     << "JAR" << QStringList{"exit", "3"} << 3;
        // 255 is the highest status a process can exit with, and it has to arrive as 255, not as
        // -1.
        QTest::newRow("Jar, exit 255") << "mixed"
                                       << "Jar" << QStringList{"exit", "255"} << 255;
    }
    void exitValueOfArchive() {
        requireJava();
        QFETCH(QString, resource);
        QFETCH(QString, type);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        BC_PluginCore core(kBaseID);
        QCOMPARE(core.executeUsingNSTaskReturnExitValue(resource, type, args), status);
        QCOMPARE(core.lastExitStatus(), status); // every end is reported
    }

    // Nothing to start: a clear failure status, no crash, nothing left running.
    void nothingToStart_data() {
        QTest::addColumn<QString>("baseID");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("type");
        QTest::newRow("type neither jar nor php") << kBaseID << "echo"
                                                  << "sh";
        QTest::newRow("no such resource") << kBaseID << "missing"
                                          << "jar";
        QTest::newRow("resource name leaving the bundle")
            << kBaseID << "../RunnerFixture.bundle/Resources/echo"
            << "jar";
        QTest::newRow("no bundle for the identifier") << "NoSuchBundle"
                                                      << "echo"
                                                      << "jar";
        // Added only where PHP is missing; where it is present, phpScript takes over. The script
        // is in the bundle either way, so here it is the interpreter that is lacking.
        if (!havePhp())
            QTest::newRow("php script, no /usr/bin/php") << kBaseID << "echo"
                                                         << "php";
    }
    void nothingToStart() {
        QFETCH(QString, baseID);
        QFETCH(QString, resource);
        QFETCH(QString, type);
        BC_PluginCore core(baseID);
        QCOMPARE(core.executeUsingNSTaskReturnExitValue(resource, type, {}), kBCTaskLaunchFailed);
        // An empty list means that nothing ran. A program that ran without output gives a list
        // with one empty string instead, as outputLines shows.
        QCOMPARE(core.executeUsingNSTaskReturnOutputArray(resource, type, {}), QStringList());
        core.executeUsingNSTaskAsyncReturn(resource, type, {});
        core.cancelCurrentTask();
        // A run that never started has no end to report: the status reads 0 even though the first
        // call returned kBCTaskLaunchFailed.
        QCOMPARE(core.lastExitStatus(), 0);
    }

    void phpScript() {
        if (!havePhp())
            QSKIP("no /usr/bin/php on this machine: covered by nothingToStart");
        BC_PluginCore core(kBaseID);
        QCOMPARE(
            core.executeUsingNSTaskReturnExitValue(QStringLiteral("echo"), QStringLiteral("PHP"),
                                                   {QStringLiteral("exit"), QStringLiteral("4")}),
            4);
        // "b c" must stay one argument and come back as one line. The parentheses around the
        // expected list keep the macro from splitting it at its commas.
        QCOMPARE(
            core.executeUsingNSTaskReturnOutputArray(QStringLiteral("echo"), QStringLiteral("php"),
                                                     {QStringLiteral("a"), QStringLiteral("b c")}),
            (QStringList{"a", "b c", ""}));
    }

    void outputLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("lines");
        // The text is split at each line feed, so "one\ntwo\n" gives "one", "two" and the empty
        // rest after the last one.
        QTest::newRow("final line feed gives a final empty line")
            << QStringList{"echo", "one", "two"} << QStringList{"one", "two", ""};
        QTest::newRow("no output gives one empty line") << QStringList{"none"} << QStringList{""};
        QTest::newRow("no final line feed")
            << QStringList{"partial"} << QStringList{"no line feed"};
        QTest::newRow("standard error joins the output")
            << QStringList{"both"} << QStringList{"to stdout", "to stderr", ""};
        // The text has to survive two conversions: into the program's argument and back out of its
        // output.
        QTest::newRow("text outside ASCII")
            << QStringList{"echo", "Grüße ✓ 日本"} << QStringList{"Grüße ✓ 日本", ""};
        // Shell syntax reaches the program as plain text: no shell is involved.
        QTest::newRow("no shell")
            << QStringList{"echo", "$(touch /tmp/tessaro-runner-shell)", "a b", "*", "; echo x",
                           "'\""}
            << QStringList{"$(touch /tmp/tessaro-runner-shell)", "a b", "*", "; echo x", "'\"", ""};
    }
    void outputLines() {
        requireJava();
        QFETCH(QStringList, args);
        QFETCH(QStringList, lines);
        BC_PluginCore core(kBaseID);
        QCOMPARE(core.executeUsingNSTaskReturnOutputArray(QStringLiteral("echo"),
                                                          QStringLiteral("jar"), args),
                 lines);
        // Looks at the effect as well as the text: a shell would have run the touch command and
        // left this file.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/tessaro-runner-shell")));
    }

    // Signals arriving while the output is read interrupt the reads; none of the output is lost.
    void interruptedReadsLoseNothing() {
        requireJava();
        struct sigaction action {};
        action.sa_handler = countInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: blocked calls fail with EINTR
        // Keeps the earlier handling of SIGUSR1 so that it can be put back for the tests that
        // follow.
        struct sigaction previous {};
        QCOMPARE(sigaction(SIGUSR1, &action, &previous), 0);

        // Taken here, on the thread that makes the call below. A signal sent to the process as a
        // whole could land on another thread and leave the reads undisturbed.
        const pthread_t reader = pthread_self();
        std::atomic<bool> done{false};
        gInterrupts = 0;
        std::thread interrupter([&] {
            while (!done) {
                pthread_kill(reader, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // No check that can return early may stand between the start of the thread and its join:
        // destroying a std::thread that is still joinable terminates the program.
        BC_PluginCore core(kBaseID);
        const QStringList lines = core.executeUsingNSTaskReturnOutputArray(
            QStringLiteral("echo"), QStringLiteral("jar"),
            {QStringLiteral("slow"), QStringLiteral("60")});
        // The order matters: the sender is stopped and joined before the old handling returns. A
        // signal arriving after that could meet the default action and end the test.
        done = true;
        interrupter.join();
        sigaction(SIGUSR1, &previous, nullptr);

        // Proves that signals really came in during the run; without them the output checks would
        // say nothing about interrupted reads.
        QVERIFY(gInterrupts > 10);
        QCOMPARE(lines.size(), 61);
        for (int i = 0; i < 60; ++i)
            QCOMPARE(lines.at(i), QStringLiteral("line %1").arg(i));
        QCOMPARE(lines.last(), QString());
    }

    void asynchronousRunReportsItsStatus() {
        requireJava();
        BC_PluginCore core(kBaseID);
        // A value other than 0 goes in first, so that the 0 read back shows the clearing and the 7
        // below can only come from the run.
        core.setLastExitStatus(99);
        core.clearLastExitStatus();
        QCOMPARE(core.lastExitStatus(), 0);
        core.executeUsingNSTaskAsyncReturn(QStringLiteral("echo"), QStringLiteral("jar"),
                                           {QStringLiteral("exit"), QStringLiteral("7")});
        QTRY_COMPARE_WITH_TIMEOUT(core.lastExitStatus(), 7, 30000);

        // A second run replaces the first; each end is reported.
        core.executeUsingNSTaskAsyncReturn(QStringLiteral("echo"), QStringLiteral("jar"),
                                           {QStringLiteral("exit"), QStringLiteral("9")});
        // The second run ends with another value than the first, so the 7 left over cannot satisfy
        // this wait.
        QTRY_COMPARE_WITH_TIMEOUT(core.lastExitStatus(), 9, 30000);
        core.cancelCurrentTask(); // after the end: nothing to do
        QCOMPARE(core.lastExitStatus(), 9);
    }

    void cancelEndsTheRunningProcess() {
        requireJava();
        BC_PluginCore core(kBaseID);
        core.cancelCurrentTask(); // no process yet: nothing to do
        core.executeUsingNSTaskAsyncReturn(QStringLiteral("echo"), QStringLiteral("jar"),
                                           {QStringLiteral("sleep"), QStringLiteral("60")});
        // Relies on the core being the QObject parent of the process it starts; the test needs its
        // process id.
        auto* java = core.findChild<QProcess*>();
        QVERIFY(java);
        // Cancel once the run is under way: the JVM has put up its own SIGTERM handler.
        QTRY_VERIFY_WITH_TIMEOUT(catchesSigterm(java->processId()), 20000);
        // SIGTERM is 15, so the status is 143 when the JVM's handler makes it exit, or 15 if the
        // signal itself is reported. Both are accepted below.
        core.cancelCurrentTask();
        // The terminate request: java answers it by exiting with 128 + SIGTERM.
        QTRY_VERIFY_WITH_TIMEOUT(
            core.lastExitStatus() == SIGTERM || core.lastExitStatus() == 128 + SIGTERM, 20000);
    }

    void availableDataOrError() {
        BC_PluginCore core(kBaseID);
        // No value stands for an error: here a null device, next one that is not open.
        QCOMPARE(core.availableDataOrError(nullptr), std::nullopt);
        QBuffer buffer;
        buffer.setData("some bytes");
        QCOMPARE(core.availableDataOrError(&buffer), std::nullopt); // not open
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(core.availableDataOrError(&buffer), std::optional<QByteArray>("some bytes"));
        // At the end of the data there is a value, but an empty one, so a caller can tell the end
        // from an error.
        QCOMPARE(core.availableDataOrError(&buffer), std::optional<QByteArray>(QByteArray()));
    }

    void curl() {
        BC_PluginCore core(kBaseID);
        // Asking for the version needs no server, so a failure here points to curl itself and not
        // to the peer.
        QVERIFY(core.executeCurlCommandUsingNSTaskReturnOutputString({QStringLiteral("--version")})
                    .startsWith(QStringLiteral("curl ")));

        PeerProcess peer(QStringLiteral("accounts_server.py"));
        QVERIFY2(peer.isReady(), qPrintable(peer.errorText()));
        // Standard error is part of the reply, so -s keeps the progress meter out of it while -S
        // still lets error messages through. The peer's own CA file lets curl verify its
        // certificate, and -d makes the request a POST.
        const QString reply = core.executeCurlCommandUsingNSTaskReturnOutputString(
            {QStringLiteral("-sS"), QStringLiteral("--cacert"), peer.caFile(), QStringLiteral("-d"),
             QStringLiteral("Email=a"), peer.baseUrl() + QStringLiteral("/accounts/ClientLogin")});
        // The reply comes as one string with its line feeds kept, not split as in the output
        // array.
        QCOMPARE(reply, QStringLiteral("SID=sid-value\nLSID=lsid-value\nAuth=auth-token-value\n"));

        // Standard error is part of the text.
        peer.stop();
        const QString refused = core.executeCurlCommandUsingNSTaskReturnOutputString(
            {QStringLiteral("-sS"), peer.baseUrl() + QStringLiteral("/accounts/ClientLogin")});
        // 7 is curl's code for a failed connection, as nothing listens on the port any more. Only
        // the start is compared, since the rest of the message varies.
        QVERIFY2(refused.startsWith(QStringLiteral("curl: (7)")), qPrintable(refused));
    }
};

// No GUI is needed, but the application object is: the asynchronous runs and the QTRY waits depend
// on its event loop.
QTEST_GUILESS_MAIN(ProcessRunnerTest)
#include "tst_ProcessRunner.moc"
