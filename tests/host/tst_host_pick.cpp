// The scripted send's --pick with the real Tessaro plug-in, its real contacts picker and the
// tests' feed server: the picker opens from the Contacts button, the search shows what matches,
// and Done writes the added contacts into the recipient field.

#include "ExportDialog.h"
#include "HostExportManager.h"
#include "PictureFile.h"
#include "PluginLoader.h"
#include "ScriptedSend.h"

#include "support/PeerProcess.h"

#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

class TestHostPick : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pickAddsWhatTheSearchShows();
};

void TestHostPick::pickAddsWhatTheSearchShows() {
    PeerProcess feed(QStringLiteral("feed_server.py"),
                     {QStringLiteral("--fixture"),
                      QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/contacts/people.json")});
    QVERIFY2(feed.isReady(), qPrintable(feed.errorText()));
    qputenv("TESSARO_CONTACTS_URL", feed.baseUrl().toUtf8());
    qputenv("TESSARO_CA_FILE", feed.caFile().toUtf8());

    PictureSelection selection;
    QVERIFY(selection.add(QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/pictures/jpeg.jpg")));
    HostExportManager manager(&selection);
    PluginLoadResult loaded =
        loadPlugins({QFileInfo(QStringLiteral(TESSARO_BUNDLE_DIR)).path()}, &manager);
    QCOMPARE(loaded.plugins.size(), size_t(1));
    ExportDialog dialog(std::move(loaded.plugins));
    manager.setExportController(&dialog);
    QWidget* view = dialog.pluginAt(0)->settingsView();
    ScriptedSendOptions options;
    options.timeoutMs = 60000;
    options.pick = QStringLiteral("mu");
    ScriptedSend send(options);
    dialog.begin();

    QStringList alerts;
    connect(&send, &ScriptedSend::alertPrinted, this,
            [&alerts](const QString& line) { alerts << line; });
    QSignalSpy finished(&send, &ScriptedSend::finished);
    send.start(&dialog, view);
    QVERIFY(finished.wait(60000));

    // Set-up found no keyring and put up no login sheet, so the Contacts button took input; the
    // export then stops at the empty account.
    QCOMPARE(
        alerts,
        QStringList{QStringLiteral(
            "ALERT Input Error | Please check your Gmail Account Information and Try Again.")});
    QCOMPARE(view->findChild<QLineEdit*>(QStringLiteral("recipient"))->text(),
             QStringLiteral("\"Müller, Hans\" <hans.mueller@example.de>"));
    QFile requests(feed.readyInfo().value(QStringLiteral("requests")).toString());
    QVERIFY(requests.open(QIODevice::ReadOnly));
    QVERIFY(requests.readAll().contains("/m8/feeds/contacts/default/thin"));
}

QTEST_MAIN(TestHostPick)
#include "tst_host_pick.moc"
