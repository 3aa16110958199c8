// The scripted send driving a real export dialog in this process, with the recording plug-in:
// the sign-in from the login sheet, the typed fields, Shift, the alerts and their answers, and
// the exit status. (tessaro-export --send with the Tessaro plug-in: tests/e2e.)

#include "ExportDialog.h"
#include "HostExportManager.h"
#include "PictureFile.h"
#include "PluginLoader.h"
#include "ScriptedSend.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Serves both as the script's own time limit and as the longest wait for its finished signal.
constexpr int kWaitMs = 15000;

// What one scripted run leaves behind. The status stays -1 when the plug-in did not load or no
// finished signal came in time, and the lists hold alerts and calls in the order they happened.
struct Run {
    int status = -1;
    QStringList alerts;
    QStringList calls;
};

} // namespace

// Each test but the last fills in ScriptedSendOptions, sets properties that tell the recording
// plug-in how to behave, and hands both to run(). It then compares the exit status, the printed
// alerts and the recorded calls.
class HostScriptedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signsInAndTypesAsAPersonWould();
    void withoutAccountTheLoginSheetIsCancelled();
    void signInDecidesOnExport_data();
    void signInDecidesOnExport();
    void shiftReachesTheExport();
    void pickAddsTheContactsASearchShows();
    void retriesThenQuits_data();
    void retriesThenQuits();
    void successExitsWithZero();
    void modalAlertIsAnsweredWhileExportIsPressed();
    void itsBoundHoldsBeforeTheDialogIsBuilt();

private:
    Run run(const ScriptedSendOptions& options, const QVariantMap& pluginProperties);
};

// Builds a fresh selection, manager, dialog and script for each call, so no run sees the log of
// another. The locals are destroyed in reverse order: the script goes before the dialog it drives,
// and the dialog before the manager and selection.
Run HostScriptedTest::run(const ScriptedSendOptions& options, const QVariantMap& pluginProperties) {
    PictureSelection selection;
    selection.add(QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/pictures/jpeg.jpg"));
    HostExportManager manager(&selection);
    PluginLoadResult loaded = loadPlugins({QStringLiteral(HOST_TEST_PLUGINS)}, &manager);
    Run result;
    // An early return leaves status -1 and empty lists, which the comparisons in the calling test
    // then report.
    if (loaded.plugins.size() != 1)
        return result;
    ExportDialog dialog(std::move(loaded.plugins));
    manager.setExportController(&dialog);
    QWidget* view = dialog.pluginAt(0)->settingsView();
    // Set before begin(), because begin() activates the plug-in and properties such as askLogin
    // and signInAtSetUp already matter at that point.
    for (auto it = pluginProperties.begin(); it != pluginProperties.end(); ++it)
        view->setProperty(it.key().toUtf8().constData(), it.value());

    ScriptedSend send(options);
    dialog.begin();
    // The spy and the alert connection are in place before start(), so that no alert is lost.
    QSignalSpy finished(&send, &ScriptedSend::finished);
    QObject::connect(&send, &ScriptedSend::alertPrinted, &send,
                     [&result](const QString& line) { result.alerts << line; });
    send.start(&dialog, view);
    // wait() runs the event loop in which the dialog and the script do their work. The exit status
    // is the first argument of the signal.
    if (finished.wait(kWaitMs))
        result.status = finished.first().first().toInt();
    // Copied while the dialog still exists, as the view lives inside it. This is done after a
    // timeout as well, so a failing test can show how far the run got.
    result.calls = view->property("calls").toStringList();
    return result;
}

void HostScriptedTest::signsInAndTypesAsAPersonWould() {
    ScriptedSendOptions options;
    options.timeoutMs = kWaitMs;
    options.account = QStringLiteral("jo");
    options.domain = QStringLiteral("example.org");
    options.password = QStringLiteral("pw");
    options.saveAccount = true;
    // The comma inside the quoted name and the letter outside ASCII must reach the field
    // unchanged, and so must the line break in the message below.
    options.to = QStringLiteral("\"Müller, Ann\" <ann@example.com>");
    options.subject = QStringLiteral("Harbour");
    options.message = QStringLiteral("Two\nlines");
    options.size = 5;
    options.bcc = true;
    options.removeLocation = true;
    const Run result =
        run(options, {{QStringLiteral("askLogin"), true}, {QStringLiteral("recordFields"), true}});
    QCOMPARE(result.status, int(kExitFailure)); // no "Success!" alert
    QCOMPARE(
        result.calls,
        (QStringList{QStringLiteral("activated"),
                     QStringLiteral("signIn jo@example.org password=pw save=yes"),
                     QStringLiteral("startExport /destination/of/recording shift=no images=1"),
                     QStringLiteral("fields to=\"Müller, Ann\" <ann@example.com> subject=Harbour "
                                    "msg=Two\nlines size=5 bcc=1 removeLocation=1")}));
    QCOMPARE(result.alerts, QStringList());
}

// The login sheet appears, but there is no account to type into it. The script dismisses it and
// still goes on to Export, where the options left unset show up as empty texts and zeros.
void HostScriptedTest::withoutAccountTheLoginSheetIsCancelled() {
    ScriptedSendOptions options;
    options.timeoutMs = kWaitMs;
    options.to = QStringLiteral("x@example.com");
    const Run result =
        run(options, {{QStringLiteral("askLogin"), true}, {QStringLiteral("recordFields"), true}});
    QCOMPARE(result.status, int(kExitFailure));
    QCOMPARE(
        result.calls,
        (QStringList{QStringLiteral("activated"), QStringLiteral("login cancelled"),
                     QStringLiteral("startExport /destination/of/recording shift=no images=1"),
                     QStringLiteral(
                         "fields to=x@example.com subject= msg= size=0 bcc=0 removeLocation=0")}));
}

// Each row pairs the plug-in's behaviour with the exact calls and alerts expected. Rows with an
// alert have no startExport entry, which is how they show that the run stopped before Export.
void HostScriptedTest::signInDecidesOnExport_data() {
    QTest::addColumn<QVariantMap>("pluginProperties");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("alerts");
    // The test sets no domain and no saveAccount, hence the default.example address and save=no.
    const QString signIn = QStringLiteral("signIn jo@default.example password=pw save=no");
    const QString exported =
        QStringLiteral("startExport /destination/of/recording shift=no images=1");
    // An alert is printed as one line: ALERT, the title, a bar and the text.
    const QStringList failed{QStringLiteral("ALERT Authentication Failed | BadAuthentication")};
    // Signed out without a login sheet: the script asks for one.
    QTest::newRow("set-up ends signed out")
        << QVariantMap{}
        << QStringList{QStringLiteral("activated"), QStringLiteral("changeUser"), signIn, exported}
        << QStringList{};
    // Set-up signs in with the stored account after its deferral: the script waits for it
    // instead of asking for the login sheet meanwhile.
    QTest::newRow("set-up signs in by itself")
        << QVariantMap{{QStringLiteral("signInAtSetUp"), true}}
        << QStringList{QStringLiteral("activated"), QStringLiteral("signIn stored"), exported}
        << QStringList{};
    // The refused account never reaches Export: the alert is printed and the run ends there.
    QTest::newRow("refused at the login sheet of set-up")
        << QVariantMap{{QStringLiteral("askLogin"), true}, {QStringLiteral("signInFails"), true}}
        << QStringList{QStringLiteral("activated"), signIn} << failed;
    // Without askLogin the plug-in shows no sheet at set-up, so "changeUser" comes first and the
    // refusal follows the sign-in on the sheet it opens.
    QTest::newRow("refused at the login sheet of change account")
        << QVariantMap{{QStringLiteral("signInFails"), true}}
        << QStringList{QStringLiteral("activated"), QStringLiteral("changeUser"), signIn} << failed;
    // After the stored account is refused there is no "changeUser" entry: the script does not try
    // again with the account from its options.
    QTest::newRow("stored account refused at set-up")
        << QVariantMap{{QStringLiteral("signInAtSetUp"), true},
                       {QStringLiteral("signInFails"), true}}
        << QStringList{QStringLiteral("activated"), QStringLiteral("signIn stored")} << failed;
}

void HostScriptedTest::signInDecidesOnExport() {
    QFETCH(QVariantMap, pluginProperties);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, alerts);
    ScriptedSendOptions options;
    options.timeoutMs = kWaitMs;
    options.account = QStringLiteral("jo");
    options.password = QStringLiteral("pw");
    const Run result = run(options, pluginProperties);
    // The status is the same for all rows, so only the calls and alerts tell an export that was
    // started from one that was held back.
    QCOMPARE(result.status, int(kExitFailure)); // no "Success!" alert either way
    QCOMPARE(result.calls, calls);
    QCOMPARE(result.alerts, alerts);
}

void HostScriptedTest::shiftReachesTheExport() {
    ScriptedSendOptions options;
    options.timeoutMs = kWaitMs;
    options.shift = true;
    // No account is given, so although the plug-in is signed out there is no "changeUser" as in
    // the sign-in rows: the script goes straight to Export.
    const Run result = run(options, {});
    QCOMPARE(result.status, int(kExitFailure));
    QCOMPARE(
        result.calls,
        (QStringList{QStringLiteral("activated"),
                     QStringLiteral("startExport /destination/of/recording shift=yes images=1")}));
}

void HostScriptedTest::pickAddsTheContactsASearchShows() {
    ScriptedSendOptions options;
    options.timeoutMs = kWaitMs;
    options.to = QStringLiteral("x@example.com");
    options.pick = QStringLiteral("mu");
    const Run result = run(options, {{QStringLiteral("recordFields"), true}});
    QCOMPARE(result.status, int(kExitFailure));
    // The contacts are fetched before the export starts. Both matches for "mu" are added behind
    // the typed address, separated by commas, and the quotes keep the comma in "Munro, Jo" from
    // splitting that name.
    QCOMPARE(result.calls,
             (QStringList{
                 QStringLiteral("activated"), QStringLiteral("fetching contacts"),
                 QStringLiteral("startExport /destination/of/recording shift=no images=1"),
                 QStringLiteral(
                     "fields to=x@example.com,\"Munro, Jo\" <jo@example.com>,"
                     "\"Mu Li\" <li@example.com> subject= msg= size=0 bcc=0 removeLocation=0")}));
}

void HostScriptedTest::retriesThenQuits_data() {
    QTest::addColumn<int>("retries");
    QTest::newRow("no retry") << 0;
    QTest::newRow("two retries") << 2;
}

// The number of exports is always retries + 1. With 2 retries the calls are "activated", twice an
// export with "try again", then a last export, "closing" and "deactivated": eight entries and
// three alerts. With 0 retries there are four entries and one alert.
void HostScriptedTest::retriesThenQuits() {
    QFETCH(int, retries);
    ScriptedSendOptions options;
    options.timeoutMs = kWaitMs;
    options.retry = retries;
    const Run result = run(options, {{QStringLiteral("outcome"), QStringLiteral("retry")}});
    QCOMPARE(result.status, int(kExitFailure));
    QStringList calls{QStringLiteral("activated")};
    for (int i = 0; i < retries; ++i)
        calls << QStringLiteral("startExport /destination/of/recording shift=no images=1")
              << QStringLiteral("try again");
    calls << QStringLiteral("startExport /destination/of/recording shift=no images=1")
          << QStringLiteral("closing") << QStringLiteral("deactivated");
    QCOMPARE(result.calls, calls);
    // The alert has an empty title, which leaves two spaces between ALERT and the bar.
    QCOMPARE(result.alerts,
             QStringList(retries + 1,
                         QStringLiteral("ALERT  | Message Not Sent: Authentication Failed.")));
}

void HostScriptedTest::successExitsWithZero() {
    ScriptedSendOptions options;
    options.timeoutMs = kWaitMs;
    const Run result = run(options, {{QStringLiteral("outcome"), QStringLiteral("success")}});
    // The one test here that expects kExitSuccess: it takes the "Success!" alert, not merely an
    // export that was started.
    QCOMPARE(result.status, int(kExitSuccess));
    QCOMPARE(result.alerts, QStringList{QStringLiteral("ALERT Success! | Done Sending Gmail.")});
    QCOMPARE(result.calls.last(), QStringLiteral("deactivated"));
}

// The modal alert holds up the startExport call that opened it, and with it the script's press of
// Export. The script has to answer from the event loop running inside that call, or neither would
// ever return.
void HostScriptedTest::modalAlertIsAnsweredWhileExportIsPressed() {
    ScriptedSendOptions options;
    options.timeoutMs = kWaitMs;
    const Run result = run(options, {{QStringLiteral("outcome"), QStringLiteral("modal")}});
    QCOMPARE(result.status, int(kExitFailure));
    // The expected text has a backslash and an n, two characters and not a line break, so that an
    // alert stays on one printed line.
    QCOMPARE(result.alerts,
             QStringList{QStringLiteral("ALERT Too large | The pictures exceed\\nthe limit.")});
    QCOMPARE(result.calls,
             (QStringList{QStringLiteral("activated"),
                          QStringLiteral("startExport /destination/of/recording shift=no images=1"),
                          QStringLiteral("modal answered")}));
}

// The bound runs from the moment the send exists, before any picture is opened or the dialog
// built: a run that never gets as far as the dialog still ends.
void HostScriptedTest::itsBoundHoldsBeforeTheDialogIsBuilt() {
    // start() is never called and no dialog exists, so the finished signal can only come from the
    // limit of 50 ms. The far longer wait leaves room for a slow machine.
    ScriptedSendOptions options;
    options.timeoutMs = 50;
    ScriptedSend send(options);
    QSignalSpy finished(&send, &ScriptedSend::finished);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.first().first().toInt(), int(kExitFailure));
}

QTEST_MAIN(HostScriptedTest)
#include "tst_host_scripted.moc"
