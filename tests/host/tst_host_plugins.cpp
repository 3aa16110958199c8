// Bundle loading, and the export dialog with real bundles: the Tessaro plug-in and a small
// recording plug-in that notes every protocol call the dialog makes.

#include "CommandLine.h"
#include "ExportDialog.h"
#include "HostApp.h"
#include "HostExportManager.h"
#include "PictureFile.h"
#include "PluginLoader.h"

#include "core/Settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The folders here hold bundles and are not bundles themselves, as loadPlugins takes folders to
// search.
const QString kRecordingFolder = QStringLiteral(HOST_TEST_PLUGINS);
// QFileInfo::path() drops the last component, so a bundle at /b/plugins/X.bundle gives /b/plugins,
// the folder that has to be searched to find it.
const QString kTessaroFolder = QFileInfo(QStringLiteral(TESSARO_BUNDLE_DIR)).path();

// Answers false when the file cannot be opened or fewer bytes were taken than given. The file is
// flushed and closed when the local QFile goes at return, so the content is on disk before a
// loader looks for it.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A bundle folder with this Info.json (none when null) and, when given, this executable.
void makeBundle(const QString& folder, const QByteArray& info, const QString& executableName = {},
                const QString& executableSource = {}) {
    // A failing QVERIFY returns from makeBundle alone: the failure is recorded against the running
    // test, but the caller goes on with its next statement.
    QVERIFY(QDir().mkpath(folder));
    // Null and empty differ here: QByteArray() writes no file, while QByteArray("") would write an
    // Info.json of zero bytes.
    if (!info.isNull())
        QVERIFY(writeFile(folder + QStringLiteral("/Info.json"), info));
    // QFile::copy does not overwrite, so each bundle folder must be fresh; the tests see to that
    // with a new temporary folder.
    if (!executableName.isEmpty())
        QVERIFY(QFile::copy(executableSource, folder + QLatin1Char('/') + executableName));
}

// The recording plug-in keeps its log as a property of its settings view, so the test can read it
// through QObject without knowing the plug-in's class. A property that was never set reads as an
// empty list.
QStringList callsOf(ExportPluginProtocol* plugin) {
    return plugin->settingsView()->property("calls").toStringList();
}

// Empties the log so that the next comparison covers only the steps after this call. Tests use it
// after begin() to drop the "activated" entry.
void clearCalls(ExportPluginProtocol* plugin) {
    plugin->settingsView()->setProperty("calls", QStringList());
}

} // namespace

// One object serves all the tests, and QTest calls init() before each test function and each data
// row. The dialog tests then build their own dialog with makeDialog(), drive it with real mouse
// and key events, and compare the recorded protocol calls in order. The last two tests run the
// whole host instead and act on its windows as they appear.
class HostPluginsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void loadsTheBundlesOfThePluginPath();
    void brokenBundlesAreNamedAndLeftOut_data();
    void brokenBundlesAreNamedAndLeftOut();
    void secondCopiesArePassedOver();
    void dialogHasOneTabPerPlugin();
    void tabsAreActivatedAndDeactivated();
    void exportStartsWithTheDestinationAndShift();
    void disabledControlsTakeNoInput();
    void cancelClosesTheDialog();
    void keyEquivalentsGoToTheBoxFirst();
    void startedWithPicturesItServesOneExport();
    void leftOutFilesAreNamedBeforeTheDialogOpens();

private:
    std::unique_ptr<ExportDialog> makeDialog();

    // The manager is given a pointer to this member. It is declared before mManager so that it is
    // destroyed after it.
    PictureSelection mSelection;
    std::unique_ptr<HostExportManager> mManager;
};

// Gives each test the same two pictures, which is where the "images=2" in the recorded exports
// comes from.
void HostPluginsTest::init() {
    // The member outlives a single test, so without this reset the pictures would pile up, two
    // more with each test.
    mSelection = PictureSelection();
    QVERIFY(mSelection.add(QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/pictures/jpeg.jpg")));
    QVERIFY(mSelection.add(QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/pictures/png.png")));
    mManager = std::make_unique<HostExportManager>(&mSelection);
}

// The order of the two folders settles the tab order the tests rely on: the recording plug-in is
// plug-in 0 and Tessaro is plug-in 1. Load errors are not checked here; a plug-in that did not
// load shows up as a wrong count or index in the tests.
std::unique_ptr<ExportDialog> HostPluginsTest::makeDialog() {
    PluginLoadResult loaded = loadPlugins({kRecordingFolder, kTessaroFolder}, mManager.get());
    auto dialog = std::make_unique<ExportDialog>(std::move(loaded.plugins));
    // This link has to come last: the plug-ins are created with the manager, and the dialog is
    // created from the plug-ins, so the manager can learn of the dialog only now. It gets a bare
    // pointer, while the caller owns the dialog.
    mManager->setExportController(dialog.get());
    return dialog;
}

void HostPluginsTest::loadsTheBundlesOfThePluginPath() {
    // The test runs with TESSARO_PLUGIN_PATH set to the build's plug-in folder.
    QVERIFY(tessaro::pluginSearchFolders().contains(kTessaroFolder));
    // The errors are compared before the count, so a bundle that fails to load is reported with
    // its reason and not just as a missing plug-in.
    PluginLoadResult loaded = loadPlugins(tessaro::pluginSearchFolders(), mManager.get());
    QCOMPARE(loaded.errors, QStringList());
    // QCOMPARE wants both sides of the same type, hence the size_t.
    QCOMPARE(loaded.plugins.size(), size_t(1));
    QCOMPARE(loaded.plugins[0].plugin->name(), QStringLiteral("Tessaro"));
    QCOMPARE(loaded.plugins[0].identifier, QStringLiteral("net.brindlecove.Tessaro"));
    QVERIFY(loaded.plugins[0].plugin->settingsView());
}

// Each row breaks one thing and leaves the rest of the bundle in order, so that the expected
// reason can only come from that defect. The reason is a part of the error text, not all of it.
void HostPluginsTest::brokenBundlesAreNamedAndLeftOut_data() {
    const QString recording = kRecordingFolder + QStringLiteral("/Recording.bundle/Recording.so");
    const QString text = QStringLiteral(TESSARO_SOURCE_DIR "/README.md");
    // Builds an Info.json in which a null argument leaves its key out altogether. For example
    // info("Gone.so", nullptr) has the identifier and the executable but no NSPrincipalClass key.
    auto info = [](const char* executable, const char* principalClass) {
        QByteArray json = "{\"CFBundleIdentifier\": \"net.brindlecove.test.Broken\"";
        if (executable)
            json += QByteArray(", \"CFBundleExecutable\": \"") + executable + '"';
        if (principalClass)
            json += QByteArray(", \"NSPrincipalClass\": \"") + principalClass + '"';
        return json + '}';
    };
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("executableName");
    QTest::addColumn<QString>("executableSource");
    QTest::addColumn<QString>("reason");
    // The QByteArray is null, so makeBundle creates the folder and puts nothing in it.
    QTest::newRow("no Info.json") << QByteArray() << QString() << QString()
                                  << "it has no Info.json";
    // The text stops after a key, which makes it invalid JSON, whereas the row above has no file
    // at all.
    QTest::newRow("Info.json not JSON") << QByteArray("{\"CFBundleExecutable\": ") << QString()
                                        << QString() << "its Info.json cannot be read";
    QTest::newRow("no executable named")
        << info(nullptr, "RecordingPlugin") << QString() << QString() << "names no executable";
    // No file exists at this path beside the temporary bundle, yet the row does not expect the "is
    // missing" reason: a path that leaves the bundle has to be turned down for where it points.
    QTest::newRow("executable outside the bundle")
        << info("../Recording.bundle/Recording.so", "RecordingPlugin") << QString() << QString()
        << "names no executable file inside the bundle";
    // The executable is the real recording library, so only the absent class name can stop this
    // bundle.
    QTest::newRow("no principal class") << info("Recording.so", nullptr) << "Recording.so"
                                        << recording << "names no principal class";
    QTest::newRow("executable missing") << info("Gone.so", "RecordingPlugin") << QString()
                                        << QString() << "its executable Gone.so is missing";
    // A text file copied under a library's name: it exists, so the check for a missing file passes
    // and the loading itself has to fail.
    QTest::newRow("executable not a library") << info("Text.so", "RecordingPlugin") << "Text.so"
                                              << text << "its executable cannot be loaded";
    QTest::newRow("no factory") << info("NoFactory.so", "RecordingPlugin") << "NoFactory.so"
                                << QStringLiteral(HOST_TEST_NOFACTORY)
                                << "has no tessaroCreatePrincipalClass function";
    // The library loads and has its factory function; the factory is then asked for a class name
    // it does not know.
    QTest::newRow("unknown principal class")
        << info("Recording.so", "Nobody") << "Recording.so" << recording
        << "could not create its principal class Nobody";
}

void HostPluginsTest::brokenBundlesAreNamedAndLeftOut() {
    QFETCH(QByteArray, info);
    QFETCH(QString, executableName);
    QFETCH(QString, executableSource);
    QFETCH(QString, reason);

    // Declared before the load result, so the plug-ins are released before the temporary folder is
    // removed.
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("Broken.bundle"));
    makeBundle(bundle, info, executableName, executableSource);

    // Two folders joined by a colon, the broken one first, so the good bundle is reached only if
    // the search carries on after an error.
    qputenv("TESSARO_PLUGIN_PATH", (dir.path() + QLatin1Char(':') + kTessaroFolder).toLocal8Bit());
    PluginLoadResult loaded = loadPlugins(tessaro::pluginSearchFolders(), mManager.get());
    // The variable belongs to the whole process. It is put back before the first check, because a
    // failing QCOMPARE returns at once and would leave the temporary folder in the path for later
    // tests.
    qputenv("TESSARO_PLUGIN_PATH", kTessaroFolder.toLocal8Bit());

    // Exactly one error also shows that the bundle is not reported twice and that the good bundle
    // adds none. It makes the calls to first() below valid too.
    QCOMPARE(loaded.errors.size(), 1);
    QVERIFY2(loaded.errors.first().contains(bundle), qPrintable(loaded.errors.first()));
    QVERIFY2(loaded.errors.first().contains(reason), qPrintable(loaded.errors.first()));
    // The good bundle beside it still loads.
    QCOMPARE(loaded.plugins.size(), size_t(1));
    QCOMPARE(loaded.plugins[0].plugin->name(), QStringLiteral("Tessaro"));
}

// The same plug-in is met three times: twice through one folder given twice, and once as a copy
// with its own folder name in another place.
void HostPluginsTest::secondCopiesArePassedOver() {
    QTemporaryDir dir;
    makeBundle(
        dir.filePath(QStringLiteral("Copy.bundle")),
        "{\"CFBundleIdentifier\": \"net.brindlecove.test.Recording\", "
        "\"CFBundleExecutable\": \"Recording.so\", \"NSPrincipalClass\": \"RecordingPlugin\"}",
        QStringLiteral("Recording.so"),
        kRecordingFolder + QStringLiteral("/Recording.bundle/Recording.so"));
    PluginLoadResult loaded =
        loadPlugins({kRecordingFolder, kRecordingFolder, dir.path()}, mManager.get());
    QCOMPARE(loaded.errors, QStringList());
    QCOMPARE(loaded.plugins.size(), size_t(1));
    // The first one found is kept, so the order of the folders decides which copy is used.
    QCOMPARE(loaded.plugins[0].bundlePath, kRecordingFolder + QStringLiteral("/Recording.bundle"));
    // One note for two repeats: the copy is mentioned, while the folder listed twice passes
    // without a word.
    QCOMPARE(loaded.notes.size(), 1);
    QVERIFY(loaded.notes.first().contains(QStringLiteral("Copy.bundle")));
}

void HostPluginsTest::dialogHasOneTabPerPlugin() {
    std::unique_ptr<ExportDialog> dialog = makeDialog();
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("exportTabs"));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Recording"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Tessaro"));
    QCOMPARE(dialog->indexOfPlugin(QStringLiteral("Tessaro")), 1);
    // An unknown name answers -1, so callers have to check before using the result as an index.
    QCOMPARE(dialog->indexOfPlugin(QStringLiteral("Nobody")), -1);
    // Each settings view lives in the dialog, so the plug-ins' sheets hang on it.
    for (int i = 0; i < dialog->pluginCount(); ++i)
        QCOMPARE(dialog->pluginAt(i)->settingsView()->window(), dialog.get());
    // Looked up by object name alone, which shows that the tab holds Tessaro's own view with its
    // fields already built.
    QVERIFY(dialog->pluginAt(1)->settingsView()->findChild<QWidget*>(QStringLiteral("recipient")));
}

void HostPluginsTest::tabsAreActivatedAndDeactivated() {
    std::unique_ptr<ExportDialog> dialog = makeDialog();
    ExportPluginProtocol* recording = dialog->pluginAt(0);
    // Loading the plug-ins and building the dialog must not activate anything; that starts with
    // begin().
    QCOMPARE(callsOf(recording), QStringList());
    dialog->begin();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QCOMPARE(callsOf(recording), QStringList{QStringLiteral("activated")});
    // Only the recording plug-in keeps a log, so the matching activation of Tessaro is not seen
    // here.
    dialog->setCurrentPlugin(1);
    QCOMPARE(callsOf(recording),
             (QStringList{QStringLiteral("activated"), QStringLiteral("deactivated")}));
    dialog->setCurrentPlugin(0);
    QCOMPARE(callsOf(recording).last(), QStringLiteral("activated"));
    clearCalls(recording);
    // cancel() closes the dialog directly. Unlike a press of the Cancel button it sends no
    // "cancelExport", only the deactivation of the current tab.
    dialog->cancel(nullptr);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(callsOf(recording), QStringList{QStringLiteral("deactivated")});
    // A tab change while the dialog is closed activates nothing.
    dialog->setCurrentPlugin(1);
    dialog->setCurrentPlugin(0);
    // The single entry is still the one from cancel(): the two tab changes have added nothing.
    QCOMPARE(callsOf(recording), QStringList{QStringLiteral("deactivated")});
}

void HostPluginsTest::exportStartsWithTheDestinationAndShift() {
    std::unique_ptr<ExportDialog> dialog = makeDialog();
    ExportPluginProtocol* recording = dialog->pluginAt(0);
    dialog->begin();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    clearCalls(recording);

    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton, Qt::ShiftModifier);
    QTest::keyClick(dialog.get(), Qt::Key_Return); // Export is the default button
    // The middle entry alone says shift=yes. Shift is read anew for each export, so the Return key
    // after the Shift click starts a plain one.
    QCOMPARE(
        callsOf(recording),
        (QStringList{QStringLiteral("startExport /destination/of/recording shift=no images=2"),
                     QStringLiteral("startExport /destination/of/recording shift=yes images=2"),
                     QStringLiteral("startExport /destination/of/recording shift=no images=2")}));
    // The application property must not stay set after the exports, or code that reads it later
    // would see a Shift key that is no longer held.
    QCOMPARE(qApp->property(tessaro::kShiftHeldProperty).toBool(), false);
}

void HostPluginsTest::disabledControlsTakeNoInput() {
    std::unique_ptr<ExportDialog> dialog = makeDialog();
    ExportPluginProtocol* recording = dialog->pluginAt(0);
    // Set before the export, as it makes the plug-in disable the dialog's controls when
    // startExport reaches it.
    recording->settingsView()->setProperty("disableOnExport", true);
    dialog->begin();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    clearCalls(recording);

    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    QVERIFY(!dialog->controlsEnabled());
    QVERIFY(!dialog->exportButton()->isEnabled());
    QVERIFY(!dialog->cancelButton()->isEnabled());
    QVERIFY(!dialog->findChild<QTabWidget*>()->tabBar()->isEnabled());
    // Four ways in are tried while the controls are off: Export, Cancel, Escape and closing the
    // window. The dialog must stay open, and the log must still hold just the first export.
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    dialog->close();
    QVERIFY(dialog->isVisible());
    QCOMPARE(callsOf(recording).size(), 1);

    // The same click that was ignored above now counts, taking the log from one entry to two.
    dialog->enableControls();
    QVERIFY(dialog->exportButton()->isEnabled());
    QVERIFY(dialog->cancelButton()->isEnabled());
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    QCOMPARE(callsOf(recording).size(), 2);
}

void HostPluginsTest::cancelClosesTheDialog() {
    std::unique_ptr<ExportDialog> dialog = makeDialog();
    ExportPluginProtocol* recording = dialog->pluginAt(0);
    // The spy counts over the whole test, so the expected totals are 1 after the first closing and
    // 2 after the second.
    QSignalSpy closed(dialog.get(), &ExportDialog::closed);

    // The plug-in closes the dialog itself through cancel:.
    dialog->begin();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    clearCalls(recording);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    // The order matters: the plug-in is asked to cancel while it is still the active one, and is
    // deactivated afterwards.
    QCOMPARE(callsOf(recording),
             (QStringList{QStringLiteral("cancelExport"), QStringLiteral("deactivated")}));
    QCOMPARE(closed.count(), 1);

    // One that does not still sees the dialog close; the window's close button acts as Cancel.
    recording->settingsView()->setProperty("keepOpenOnCancel", true);
    // The same dialog is begun a second time, so closing must leave it fit to be shown again.
    dialog->begin();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    clearCalls(recording);
    dialog->close();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(callsOf(recording),
             (QStringList{QStringLiteral("cancelExport"), QStringLiteral("deactivated")}));
    QCOMPARE(closed.count(), 2);
}

void HostPluginsTest::keyEquivalentsGoToTheBoxFirst() {
    std::unique_ptr<ExportDialog> dialog = makeDialog();
    ExportPluginProtocol* recording = dialog->pluginAt(0);
    // The keys are stored as plain ints in a QVariantList, since the property is passed as a
    // QVariant.
    recording->settingsView()->setProperty("claimedKeys", QVariantList{int(Qt::Key_Escape)});
    dialog->begin();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    clearCalls(recording);

    // A claimed Escape ends at the plug-in: the dialog neither closes nor sends "cancelExport".
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(dialog->isVisible());
    QCOMPARE(callsOf(recording), QStringList());

    // With nothing claimed the same key falls through to the dialog, where it acts as Cancel.
    recording->settingsView()->setProperty("claimedKeys", QVariantList());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(callsOf(recording).first(), QStringLiteral("cancelExport"));
}

namespace {

// Hidden windows are passed over, since a window can exist before it is shown or after it is
// closed. Answers null when there is no match, which the steps take as "not yet".
QWidget* visibleWindow(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == name && window->isVisible())
            return window;
    }
    return nullptr;
}

// Calls step, on a later pass of the loop, each time a window is shown, until it answers true:
// the host's windows (the picture list, the problems message, the export dialog) are what the
// steps wait for.
class WindowShownSteps : public QObject {
public:
    // Installed on the application, the filter sees the events of every object in the main thread,
    // so the steps need no pointer to windows the host has yet to create.
    explicit WindowShownSteps(std::function<bool()> step) : mStep(std::move(step)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // isWidgetType() guards the cast, as objects of any kind pass through here. isWindow()
        // leaves out child widgets, which get Show events of their own.
        if (!mDone && event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            // The step may click a button that closes the window, which must not happen inside
            // that window's own show call. Two windows shown in one pass queue two calls, so mDone
            // is tested again in the lambda: once the first has answered true, the second does
            // nothing.
            QMetaObject::invokeMethod(
                this, [this] { mDone = mDone || mStep(); }, Qt::QueuedConnection);
        }
        // False lets the event go on to its receiver; the filter only watches.
        return false;
    }

private:
    std::function<bool()> mStep;
    bool mDone = false;
};

// Runs the host for these pictures, with step called as its windows appear. Answers the host's
// exit status, or 99 when it did not end within ten seconds.
int runHostWith(const QStringList& pictures, const std::function<bool()>& step) {
    CommandLine commandLine;
    commandLine.action = CommandLine::Action::Run;
    commandLine.pictures = pictures;
    // Has to exist before runHost starts, or the first windows would be shown unseen. It stays
    // until runHost returns, so the variables a step captures by reference are still there when it
    // runs.
    WindowShownSteps steps(step);
    // Ends the event loop if a step never gets the window it waits for. Both callers expect 0, so
    // 99 fails the test instead of leaving it hanging.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    return runHost(commandLine);
}

} // namespace

void HostPluginsTest::startedWithPicturesItServesOneExport() {
    QString tab;
    // Starts at -1 to tell a step that never reached the dialog from a list with no pictures,
    // which would be 0.
    int listed = -1;
    const int status = runHostWith(
        {QStringLiteral(TESSARO_SOURCE_DIR "/samples/harbour.jpg"),
         QStringLiteral(TESSARO_SOURCE_DIR "/samples/meadow.png")},
        [&] {
            // The step also runs for windows shown before the dialog. Answering false then keeps
            // it waiting for the next one.
            QWidget* dialog = visibleWindow(QStringLiteral("exportDialog"));
            if (!dialog)
                return false;
            tab = dialog->findChild<QTabWidget*>()->tabText(0);
            // Read while the dialog is open, so the picture window has to be visible at the same
            // time.
            listed =
                visibleWindow(QStringLiteral("pictureWindow"))->findChild<QListWidget*>()->count();
            // Nothing else is done to end the host: cancelling the dialog it opened for these
            // pictures must be enough for runHost to return 0.
            dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
            return true;
        });
    QCOMPARE(status, 0);
    QCOMPARE(tab, QStringLiteral("Tessaro"));
    QCOMPARE(listed, 2);
}

void HostPluginsTest::leftOutFilesAreNamedBeforeTheDialogOpens() {
    const QString missing = QStringLiteral("/nonexistent/beach.jpg");
    QString message;
    bool dialogWhileMessage = false;
    const int status =
        runHostWith({QStringLiteral(TESSARO_SOURCE_DIR "/samples/tiles.tiff"), missing}, [&] {
            // The step runs at least twice: first for the message, which it reads and dismisses,
            // then for the dialog. The false after the click keeps it alive for that second round.
            if (auto* box =
                    qobject_cast<QMessageBox*>(visibleWindow(QStringLiteral("problemsMessage")))) {
                message = box->text();
                // Only noted here and checked after the run, because QVERIFY contains a plain
                // return and cannot be used in a lambda that answers bool.
                dialogWhileMessage = visibleWindow(QStringLiteral("exportDialog")) != nullptr;
                box->button(QMessageBox::Ok)->click();
                return false;
            }
            QWidget* dialog = visibleWindow(QStringLiteral("exportDialog"));
            // A dialog that appears before any message has been read is not cancelled. If the
            // message never comes, the ten-second limit ends the run with 99.
            if (!dialog || message.isEmpty())
                return false;
            dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
            return true;
        });
    QCOMPARE(status, 0);
    QVERIFY2(message.contains(missing), qPrintable(message));
    QVERIFY(!dialogWhileMessage);
}

// Creates the QApplication the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(HostPluginsTest)
#include "tst_host_plugins.moc"
