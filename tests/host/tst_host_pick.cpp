// The scripted send's --pick with the real Tessaro plug-in and its real contacts picker on a vCard
// file of the contacts folder: the picker opens from the Contacts button, the search shows what
// matches, and Done writes the added contacts into the recipient field.

#include "ExportDialog.h"
#include "HostExportManager.h"
#include "PictureFile.h"
#include "PluginLoader.h"
#include "ScriptedSend.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class HostPickTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pickAddsWhatTheSearchShows();
};

void HostPickTest::pickAddsWhatTheSearchShows() {
    // Signed out, there is no token for the feed: the contacts come from the folder.
    QTemporaryDir data;
    QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("tessaro/contacts"))));
    QFile cards(data.filePath(QStringLiteral("tessaro/contacts/people.vcf")));
    QVERIFY(cards.open(QIODevice::WriteOnly));
    cards.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:M\xc3\xbcller\\, Hans\r\n"
                "EMAIL:hans.mueller@example.de\r\nEND:VCARD\r\n"
                "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Builder\r\nEMAIL:bob@example.com\r\n"
                "END:VCARD\r\n");
    cards.close();
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("TESSARO_CONTACTS_SOURCE", "files");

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
}

QTEST_MAIN(HostPickTest)
#include "tst_host_pick.moc"
