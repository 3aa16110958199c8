// The stored defaults: what set-up applies from the preferences domain, and what an export
// attempt writes back, against real files in this process's own preferences folder.

#include "ControllerTestEnvironment.h"
#include "KeyringSandbox.h"

#include "TessaroController.h"
#include "support/ScriptedHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

using namespace controllertest;

// What the interface file selects when nothing is stored.
constexpr int kInterfaceSizeIndex = 3;
// This is the item's data, not its position, unlike the size above, which is an index; load()
// compares it with what bccTag() returns.
constexpr int kInterfaceBccTag = 0;

// Not text at all: NUL and bytes that are no UTF-8, with a line that would parse.
QByteArray binaryFile() {
    // The first byte is NUL, so the length has to come from sizeof, less the terminator the
    // compiler adds. Built from the pointer alone, the QByteArray would end at that NUL and be
    // empty.
    static const char bytes[] = "\x00\x01\xff\xfe\x12[[[\n=\nbcc=1\n";
    return QByteArray(bytes, sizeof(bytes) - 1);
}

// Each test takes the same path: put a preferences file in place or leave it out, build a
// controller with makeHost(), then look at its controls or call startExport() and read the file
// back. The file on disk is the state the tests share, so init() clears it before each one.
class PreferencesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<KeyringSandbox> keyring; // set-up reads the store; keep it private

    // Set-up reads the preferences inside this call, so a test has to write its file first. The
    // picture paths lead nowhere on purpose, as no test here gets as far as sending; with pictures
    // at 0 the host has an empty selection.
    std::unique_ptr<ScriptedHost> makeHost(int pictures = 1) {
        auto host = std::make_unique<ScriptedHost>();
        for (int i = 0; i < pictures; ++i)
            host->pictures << ScriptedPicture{QStringLiteral("/nonexistent/%1.jpg").arg(i),
                                              QString(), QSizeF(640, 480)};
        host->loadPlugin();
        return host;
    }

    // Reads the data of the selected item, so the tests do not depend on the order of the items in
    // the menu.
    static int bccTag(TessaroController* c) { return c->mBccButton->currentData().toInt(); }

private slots:
    // Runs once, before any controller exists, and the sandbox then stays for all tests. If it is
    // not ready, Qt Test runs none of them.
    void initTestCase() {
        keyring = std::make_unique<KeyringSandbox>();
        QVERIFY2(keyring->isReady(), qPrintable(keyring->errorText()));
    }

    // Qt Test calls this before every test function and every data row. Without it, a file saved
    // by one row would supply the defaults of the next, and the tests that expect no file at the
    // start would fail.
    void init() { removePreferences(); }

    // --- Loading --------------------------------------------------------------------------------

    void load_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("bcc");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("message");
        const int keepBcc = kInterfaceBccTag;
        const int keepSize = kInterfaceSizeIndex;
        // A default QByteArray is null, which load() takes as "write no file"; an empty but
        // non-null array would create an empty file instead.
        QTest::newRow("no file") << QByteArray() << keepBcc << keepSize << ""
                                 << ""
                                 << "";
        QTest::newRow("only bcc") << QByteArray("[General]\nbcc=1\n") << 1 << keepSize << ""
                                  << ""
                                  << "";
        QTest::newRow("every key")
            << QByteArray("[General]\ndefault_recipient=a@example.com\ndefault_subject=Hi\n"
                          "default_message=Line 1\\nLine 2\nbcc=1\nlastResizeOption=5\n")
            << 1 << 5 << "a@example.com"
            << "Hi"
            << "Line 1\nLine 2";
        QTest::newRow("missing keys stop nothing")
            << QByteArray("[General]\ndefault_message=only this\nlastResizeOption=8\n") << keepBcc
            << 8 << ""
            << ""
            << "only this";
        QTest::newRow("outside ascii")
            << QByteArray("[General]\ndefault_subject=Grüße 😀\n") << keepBcc << keepSize << ""
            << QStringLiteral("Grüße 😀") << "";
        // Numbers are read through their integer value.
        QTest::newRow("digits in quotes")
            << QByteArray("[General]\nbcc=\"1\"\nlastResizeOption=\"6\"\n") << 1 << 6 << ""
            << ""
            << "";
        // The quotes make the two blanks part of the value, so this row shows that blanks and a
        // plus sign before the digits still give 7.
        QTest::newRow("blanks and sign")
            << QByteArray("[General]\nlastResizeOption=\"  +7\"\n") << keepBcc << 7 << ""
            << ""
            << "";
        QTest::newRow("digits then text")
            << QByteArray("[General]\nlastResizeOption=2px\n") << keepBcc << 2 << ""
            << ""
            << "";
        // The fraction is cut off, not rounded: 4.9 selects 4, where rounding would select 5.
        QTest::newRow("a fraction")
            << QByteArray("[General]\nlastResizeOption=4.9\n") << keepBcc << 4 << ""
            << ""
            << "";
        // Text counts as 0, and 0 is a real size, so the menu moves from 3 to 0. The bcc half
        // proves less, since 0 is also the interface file's tag.
        QTest::newRow("text is 0")
            << QByteArray("[General]\nlastResizeOption=large\nbcc=yes\n") << 0 << 0 << ""
            << ""
            << "";
        // The number is stored here in the @Variant form of QSettings, with its type, and not as
        // plain digits. The doubled backslashes leave single ones in the file for the reader to
        // resolve.
        QTest::newRow("a typed number")
            << QByteArray("[General]\nlastResizeOption=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x4)\n")
            << keepBcc << 4 << ""
            << ""
            << "";
        // A stored tag that matches no item leaves the interface file's choice.
        QTest::newRow("tags matching no item")
            << QByteArray("[General]\nbcc=7\nlastResizeOption=9\n") << keepBcc << keepSize << ""
            << ""
            << "";
        // -1 is also Qt's index for "nothing selected". The expected 3 shows that the menu keeps
        // its choice and is not emptied.
        QTest::newRow("negative tag")
            << QByteArray("[General]\nlastResizeOption=-1\n") << keepBcc << keepSize << ""
            << ""
            << "";
        // Cut down to 32 bits, 4294967296 would become 0 and -4294967295 would become 1, both of
        // them valid tags. Expecting size 3 and bcc 0 catches a reader that narrows the number
        // before matching it.
        QTest::newRow("beyond 32 bits")
            << QByteArray("[General]\nlastResizeOption=4294967296\nbcc=-4294967295\n") << keepBcc
            << keepSize << ""
            << ""
            << "";
        // Damaged or foreign files: the interface file's state, and no crash.
        QTest::newRow("unparsable")
            << QByteArray("[General\nbcc=1\nlastResizeOption=5\n") << keepBcc << keepSize << ""
            << ""
            << "";
        // The bytes include the line bcc=1, so a reader that skipped the damage and went on would
        // show tag 1 here, not 0.
        QTest::newRow("binary") << binaryFile() << keepBcc << keepSize << ""
                                << ""
                                << "";
        QTest::newRow("foreign xml")
            << QByteArray("<?xml version=\"1.0\"?>\n<plist><dict><key>bcc</key><integer>1"
                          "</integer></dict></plist>\n")
            << keepBcc << keepSize << ""
            << ""
            << "";
        // The subject is the telling part: a value stored as @Invalid() has to give an empty
        // field, not that text in the field.
        QTest::newRow("unknown type")
            << QByteArray("[General]\nbcc=@Variant(garbage)\ndefault_subject=@Invalid()\n")
            << keepBcc << keepSize << ""
            << ""
            << "";
    }
    // Compares all five controls in each row, so a row about one key also shows that the others
    // were left alone. In the rows that select a size, the stored number and the menu index are
    // the same.
    void load() {
        QFETCH(QByteArray, file);
        QFETCH(int, bcc);
        QFETCH(int, size);
        QFETCH(QString, recipient);
        QFETCH(QString, subject);
        QFETCH(QString, message);
        if (!file.isNull())
            writePreferencesFile(file);
        // The file has to be in place by now, because the stored defaults are applied while the
        // host loads the plugin.
        std::unique_ptr<ScriptedHost> host = makeHost();
        TessaroController* c = host->plugin.get();
        QCOMPARE(bccTag(c), bcc);
        QCOMPARE(c->resizePopupMenu->currentIndex(), size);
        QCOMPARE(c->recipient->text(), recipient);
        QCOMPARE(c->subject->text(), subject);
        QCOMPARE(c->msg->toPlainText(), message);
        // Loading never writes.
        QCOMPARE(readPreferencesBytes(), file.isNull() ? QByteArray() : file);
    }

    // --- Saving ---------------------------------------------------------------------------------

    // An export attempt (here refused: nobody is signed in) writes the two choices as numbers
    // and keeps every other key, the text keys included.
    void saveKeepsOtherKeys() {
        writePreferences({{QStringLiteral("default_recipient"), QStringLiteral("a@example.com")},
                          {QStringLiteral("default_subject"), QStringLiteral("Grüße")},
                          {QStringLiteral("default_message"), QStringLiteral("Text")},
                          {QStringLiteral("somethingElse"), QStringList{"x", "y"}},
                          {QStringLiteral("connection/smtpHost"), QStringLiteral("127.0.0.1")}});
        std::unique_ptr<ScriptedHost> host = makeHost();
        TessaroController* c = host->plugin.get();
        // Both choices differ from the interface file's 3 and 0, so finding 5 and 1 in the file
        // later proves that they were written.
        c->resizePopupMenu->setCurrentIndex(5);
        c->mBccButton->setCurrentIndex(c->mBccButton->findData(1));
        c->recipient->setText(QStringLiteral("typed@example.com"));
        c->subject->setText(QStringLiteral("typed"));
        c->startExport(c->getDestinationPath());

        const QVariantMap stored = readPreferences();
        QCOMPARE(stored.value(QStringLiteral("lastResizeOption")).toInt(), 5);
        QCOMPARE(stored.value(QStringLiteral("bcc")).toInt(), 1);
        QCOMPARE(stored.value(QStringLiteral("default_recipient")).toString(),
                 QStringLiteral("a@example.com"));
        QCOMPARE(stored.value(QStringLiteral("default_subject")).toString(),
                 QStringLiteral("Grüße"));
        QCOMPARE(stored.value(QStringLiteral("default_message")).toString(),
                 QStringLiteral("Text"));
        QCOMPARE(stored.value(QStringLiteral("somethingElse")).toStringList(),
                 (QStringList{"x", "y"}));
        QCOMPARE(stored.value(QStringLiteral("connection/smtpHost")).toString(),
                 QStringLiteral("127.0.0.1"));
        // Five keys were there before and three are written by the export: bcc, lastResizeOption
        // and removeLocation.
        QCOMPARE(stored.size(), 8); // and the details check box
        // Plain numbers in the file, as other programs read them.
        const QByteArray bytes = readPreferencesBytes();
        // The line breaks on both sides pin the whole line: a quoted value or an @Variant form
        // would not match.
        QVERIFY2(bytes.contains("\nlastResizeOption=5\n"), bytes.constData());
        QVERIFY2(bytes.contains("\nbcc=1\n"), bytes.constData());
    }

    // Only the choices are ever written: the typed texts are not.
    void saveWritesOnlyTheChoices() {
        std::unique_ptr<ScriptedHost> host = makeHost();
        TessaroController* c = host->plugin.get();
        c->resizePopupMenu->setCurrentIndex(0);
        c->recipient->setText(QStringLiteral("typed@example.com"));
        c->subject->setText(QStringLiteral("typed"));
        c->msg->setPlainText(QStringLiteral("typed"));
        QVERIFY(!c->removeLocationButton->isChecked()); // off until chosen
        c->removeLocationButton->setChecked(true);
        c->startExport(c->getDestinationPath());
        const QVariantMap stored = readPreferences();
        // QVariantMap sorts its keys, so the expected list has to be in alphabetical order.
        QCOMPARE(stored.keys(), (QStringList{"bcc", "lastResizeOption", "removeLocation"}));
        QCOMPARE(stored.value(QStringLiteral("lastResizeOption")).toInt(), 0);
        // The test never touches this choice, yet it is written too, with the interface file's
        // value.
        QCOMPARE(stored.value(QStringLiteral("bcc")).toInt(), kInterfaceBccTag);
        QCOMPARE(stored.value(QStringLiteral("removeLocation")).toInt(), 1);

        // What was saved is what the next set-up selects.
        host.reset();
        // The first host is gone, so its controls cannot carry anything over. Size 0 and the
        // ticked box differ from the untouched state, 3 and unticked, and so show that the file
        // was read.
        std::unique_ptr<ScriptedHost> again = makeHost();
        QCOMPARE(again->plugin->resizePopupMenu->currentIndex(), 0);
        QVERIFY(again->plugin->removeLocationButton->isChecked());
    }

    // The size is changed first so that there would be something to save. The final check relies
    // on init() having removed any earlier file.
    void noPicturesSavesNothing() {
        std::unique_ptr<ScriptedHost> host = makeHost(0);
        host->plugin->resizePopupMenu->setCurrentIndex(6);
        host->plugin->startExport(host->plugin->getDestinationPath());
        QVERIFY(!QFile::exists(preferencesFile()));
    }

    // A file that cannot be read as preferences is set aside, byte for byte, before the save
    // writes a new one; nothing is written over it.
    void saveSetsDamagedFileAside_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("unparsable") << QByteArray("[General\nbcc=1\nlastResizeOption=5\n");
        QTest::newRow("binary") << binaryFile();
        // The literal is split because e is a hexadecimal digit: written in one piece, \xdfe would
        // be read as a single escape that does not fit a char.
        QTest::newRow("not utf-8") << QByteArray("[General]\ndefault_subject=Gr\xfc\xdf"
                                                 "e\n");
    }
    void saveSetsDamagedFileAside() {
        QFETCH(QByteArray, file);
        writePreferencesFile(file);
        // Set-up already meets the damaged file here but leaves it as it is, as load() checks;
        // only the export below moves it.
        std::unique_ptr<ScriptedHost> host = makeHost();
        host->plugin->resizePopupMenu->setCurrentIndex(2);
        host->plugin->startExport(host->plugin->getDestinationPath());

        QFile aside(preferencesFile() + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), file);
        const QVariantMap stored = readPreferences();
        // Exactly the three written keys: nothing is taken over from the damaged file. In the
        // "unparsable" row that file says size 5, while the new one has to say 2.
        QCOMPARE(stored.keys(), (QStringList{"bcc", "lastResizeOption", "removeLocation"}));
        QCOMPARE(stored.value(QStringLiteral("lastResizeOption")).toInt(), 2);
    }
};

CONTROLLER_TEST_MAIN(PreferencesTest)
#include "tst_controller_preferences.moc"
