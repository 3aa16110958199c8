// The picker on today's sources: the desktop's address books of a real evolution-data-server on
// this test's own bus, the vCard folder, both together under "auto", the import button, the line
// that says where contacts come from, and the round trip through the recipient field.

#include "BC_ContactsController.h"
#include "ContactsTestSupport.h"
#include "EdsSandbox.h"
#include "TessaroController.h"
#include "contacts/VCardFolderSource.h"
#include "support/ScriptedHost.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Wraps content lines into one card. They must end with CRLF, because END:VCARD follows them
// directly.
QByteArray card(const QByteArray& lines) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n";
}

// Hans's preferred address stands second in his card but has to be shown first. Anna has no FN, so
// "anna Lower" must be built from the N parts, and the third card has no address to show.
const QByteArray kFriends = card("FN:M\xc3\xbc"
                                 "ller\\, Hans\r\nEMAIL;TYPE=INTERNET:h.mueller@example.de\r\n"
                                 "EMAIL;TYPE=INTERNET,pref:hans@example.org\r\n") +
                            card("N:Lower;anna;;;\r\nEMAIL:anna@example.org\r\n") +
                            card("FN:No Address\r\nTEL:+49 30 1234\r\n");
// Goes into the book that is switched off, so this address must stay out of the picker.
const QByteArray kOldFriends = card("FN:Old Friend\r\nEMAIL:old@example.org\r\n");

const QString kHans = QStringLiteral("\"Müller, Hans\" <hans@example.org>");
const QString kHansWork = QStringLiteral("\"Müller, Hans\" <h.mueller@example.de>");
const QString kAnna = QStringLiteral("\"anna Lower\" <anna@example.org>");

// A plug-in in a host window whose set-up read the given contacts source.
struct DesktopSession {
    // The variable is set only while the plug-in loads, so it cannot leak into the next session.
    // An empty source leaves it unset, which lets the preferences decide.
    explicit DesktopSession(const char* source) {
        if (*source)
            qputenv("TESSARO_CONTACTS_SOURCE", source);
        plugin = host.loadPlugin();
        qunsetenv("TESSARO_CONTACTS_SOURCE");
    }
    // Looks the widgets up once. Tests that close the sheet and call showContacts() again go on
    // using these pointers, so they rely on the sheet and its table being kept between openings.
    void open() {
        plugin->showContacts();
        picker = plugin->contactsController();
        sheet = host.window->findChild<QDialog*>(QStringLiteral("Contacts"));
        contacts = sheet->findChild<QTableView*>(QStringLiteral("contactsSheetContactsTable"));
        note = sheet->findChild<QLabel*>(QStringLiteral("contactsSourcesNote"));
        importButton = sheet->findChild<QPushButton*>(QStringLiteral("importVCardButton"));
    }

    ScriptedHost host;
    TessaroController* plugin = nullptr;
    BC_ContactsController* picker = nullptr;
    QDialog* sheet = nullptr;
    QTableView* contacts = nullptr;
    QLabel* note = nullptr;
    QPushButton* importButton = nullptr;
};

// Sends a signal to a process, and the opposite one when it goes.
// The factory and the backend processes it started: a book already open is served by its
// backend, which would answer on its own.
QList<pid_t> processAndChildren(pid_t parent) {
    QList<pid_t> pids{parent};
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        // Entries that are not numbers are no processes, and a process may have ended since the
        // folder was listed; both are passed over.
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold blanks, so read after its last ')'.
        const QByteArray line = stat.readAll();
        // For "812 (a b) S 407 …" the text after ") " splits into "S", "407" and so on, so index 1
        // is the parent's id. Only direct children are found, not their children.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            pids << pid;
    }
    return pids;
}

// Freezes a process and its children for a scope. SIGSTOP cannot be caught or ignored, so they
// stay on the bus but answer nothing. The destructor wakes the same ids, also when a failed check
// leaves the test early. Children are listed once, so one started later is not covered.
struct Stopped {
    explicit Stopped(qint64 pid) : mPids(processAndChildren(pid_t(pid))) {
        for (pid_t each : mPids)
            ::kill(each, SIGSTOP);
    }
    ~Stopped() {
        for (pid_t each : mPids)
            ::kill(each, SIGCONT);
    }
    QList<pid_t> mPids;
};

} // namespace

// All tests share one bus and one set of address books, which keep what earlier tests added; only
// the vCard folder is emptied in between. A test that reads the books must therefore allow for
// cards from another test, or be able to run alone.
class ContactsDesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void enabledBooksAppearDisabledOnesDoNot();
    void autoShowsBooksAndFilesOnce();
    void aSilentAddressBookIsLeftOutInTime();
    void importCopiesAndShowsAtOnce();
    void importRefusesAFileWithoutCards();
    void roundTripFromThePickerThroughTheField();
    void sourceSetting_data();
    void sourceSetting();

private:
    void writeToFolder(const QString& name, const QByteArray& bytes);
    QStringList folderFiles() const;

    EdsSandbox mEds;
    QTemporaryDir mData;
    // Holds the files to import, apart from the data folder, so that a copy made by the import can
    // be told from its source.
    QTemporaryDir mOutside;
};

// Qt Test runs this once, before the other tests, and skips them all when it fails, so they may
// take the bus and the Friends and Old books for granted.
void ContactsDesktopTest::initTestCase() {
    QVERIFY2(mEds.isReady(), qPrintable(mEds.errorText()));
    QVERIFY(mData.isValid() && mOutside.isValid());
    qputenv("XDG_DATA_HOME", mData.path().toUtf8());
    QVERIFY(mEds.addCards(kFriends, QStringLiteral("Friends")));
    QVERIFY(mEds.addCards(kOldFriends, QStringLiteral("Old"), true));
}

// Runs before every test function and every data row, so each starts without vCard files. The
// folder need not exist.
void ContactsDesktopTest::init() {
    QDir(contactsFolder()).removeRecursively();
}

// A failed QVERIFY here leaves only this helper, not the test that called it. The file is closed
// on return, so its bytes are on disk before a picker reads the folder.
void ContactsDesktopTest::writeToFolder(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(contactsFolder());
    QFile file(contactsFolder() + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList ContactsDesktopTest::folderFiles() const {
    return QDir(contactsFolder()).entryList(QDir::Files, QDir::Name);
}

void ContactsDesktopTest::enabledBooksAppearDisabledOnesDoNot() {
    DesktopSession s("desktop");
    // A card that the folder source would show, so its absence below proves that "desktop" reads
    // the books alone.
    writeToFolder(QStringLiteral("ignored.vcf"), card("FN:File\r\nEMAIL:file@example.com\r\n"));
    s.open();
    QVERIFY(s.sheet->isVisible());
    QVERIFY(!s.plugin->progressSheet->isVisible());
    // The preferred address first; the disabled book, the card without an address and the
    // folder stay out.
    QCOMPARE(tableRows(s.contacts), (QStringList{kHans, kHansWork, kAnna}));
    QVERIFY(!s.note->isVisible());
    QVERIFY(!s.importButton->isVisible());

    // What is added to a book shows at the next opening.
    s.sheet->findChild<QPushButton*>(QStringLiteral("doneContactsButton"))->click();
    QVERIFY(mEds.addCards(card("FN:Bea\r\nEMAIL:bea@example.org\r\n"), QStringLiteral("Friends")));
    s.plugin->showContacts();
    QCOMPARE(tableRows(s.contacts),
             (QStringList{QStringLiteral("\"Bea\" <bea@example.org>"), kHans, kHansWork, kAnna}));
}

void ContactsDesktopTest::autoShowsBooksAndFilesOnce() {
    DesktopSession s("auto");
    // The same addresses in another case, one without a name, and one new.
    writeToFolder(QStringLiteral("phone.vcf"),
                  card("EMAIL:HANS@example.org\r\n") +
                      card("FN:Anna From The Phone\r\nEMAIL:Anna@Example.org\r\n") +
                      card("FN:Zed\r\nEMAIL:zed@example.net\r\n"));
    s.open();
    QVERIFY(s.sheet->isVisible());
    // The books come first, so their names stay; the file adds the nameless address's name
    // nowhere and Zed once.
    QStringList rows = tableRows(s.contacts);
    // Bea was added to Friends by the test before. Taking her out makes the result the same
    // whether that test ran or this one runs alone.
    rows.removeIf([](const QString& row) { return row.contains(QLatin1String("bea@")); });
    QCOMPARE(rows,
             (QStringList{kHans, kHansWork, QStringLiteral("\"Zed\" <zed@example.net>"), kAnna}));
    QVERIFY(s.importButton->isVisible());
}

void ContactsDesktopTest::aSilentAddressBookIsLeftOutInTime() {
    const qint64 factory =
        mEds.ownerOf(QStringLiteral("org.gnome.evolution.dataserver.AddressBook10"));
    // Also guards the signals below: ownerOf() gives 0 when the name has no owner, and kill() with
    // 0 would stop this test's own process group.
    QVERIFY(factory > 0);
    writeToFolder(QStringLiteral("file.vcf"), card("FN:File\r\nEMAIL:file@example.com\r\n"));
    DesktopSession s("auto");
    QString log;
    {
        // The session was loaded before the stop, so only the opening meets the silent processes,
        // and it has to return while they are still frozen. At the end of the block the capture
        // goes first and then the processes wake.
        const Stopped stopped(factory);
        StderrCapture capture;
        s.open();
        // Read inside the block, because the capture's destructor removes its file.
        log = capture.text();
        QVERIFY(s.sheet->isVisible());
        QCOMPARE(tableRows(s.contacts), QStringList{QStringLiteral("\"File\" <file@example.com>")});
    }
    QVERIFY2(log.contains(QStringLiteral("Contacts: the desktop's address books did not answer")),
             qPrintable(log));
    // Answering again, the books are back at the next opening.
    s.sheet->findChild<QPushButton*>(QStringLiteral("doneContactsButton"))->click();
    s.plugin->showContacts();
    QVERIFY(tableRows(s.contacts).contains(kHans));
}

void ContactsDesktopTest::importCopiesAndShowsAtOnce() {
    DesktopSession s("files");
    s.open();
    QVERIFY(tableRows(s.contacts).isEmpty());
    // Where contacts come from: the folder and the button.
    QVERIFY(s.note->isVisible());
    QVERIFY2(s.note->text().contains(QDir::toNativeSeparators(contactsFolder())),
             qPrintable(s.note->text()));
    QVERIFY(s.note->text().contains(QStringLiteral("Import vCard")));
    QVERIFY(s.importButton->isVisible());

    const QString people = mOutside.filePath(QStringLiteral("people.vcf"));
    const QByteArray peopleBytes = card("FN:Zed\r\nEMAIL:zed@example.net\r\n");
    {
        // The block closes the file, so its bytes are written before the chooser picks it.
        QFile file(people);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(peopleBytes);
    }
    // Through the chooser.
    s.importButton->click();
    auto* chooser = s.sheet->findChild<QFileDialog*>(QStringLiteral("importVCardChooser"));
    QVERIFY(chooser);
    QTRY_VERIFY(chooser->isVisible());
    chooser->selectFile(people);
    // QFileDialog makes its own accept() protected. Through the pointer to QDialog's public one
    // the virtual call still reaches it, and at once, since both are on the same thread, so the
    // folder can be checked on the next line.
    QMetaObject::invokeMethod(chooser, &QDialog::accept);
    QCOMPARE(folderFiles(), QStringList{QStringLiteral("people.vcf")});
    QCOMPARE(tableRows(s.contacts), QStringList{QStringLiteral("\"Zed\" <zed@example.net>")});
    QVERIFY(!s.note->isVisible());

    // A second file of the same name gets a number; nothing is overwritten. Its contacts join
    // those shown, the same address once.
    const QString other = QDir(mOutside.path()).filePath(QStringLiteral("more/people.vcard"));
    QDir().mkpath(QFileInfo(other).path());
    {
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(card("FN:Ann\r\nEMAIL:ann@example.org\r\n") + card("EMAIL:ZED@example.net\r\n"));
    }
    QVERIFY(s.picker->importVCardFile(other));
    // Sorted by name, the blank in "people 2.vcf" comes before the dot in "people.vcf".
    QCOMPARE(folderFiles(),
             (QStringList{QStringLiteral("people 2.vcf"), QStringLiteral("people.vcf")}));
    QFile first(contactsFolder() + QStringLiteral("/people.vcf"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), peopleBytes);
    QCOMPARE(tableRows(s.contacts), (QStringList{QStringLiteral("\"Ann\" <ann@example.org>"),
                                                 QStringLiteral("\"Zed\" <zed@example.net>")}));
    // And the next opening reads both from the folder.
    s.sheet->findChild<QPushButton*>(QStringLiteral("doneContactsButton"))->click();
    s.plugin->showContacts();
    QCOMPARE(tableRows(s.contacts).size(), 2);
}

void ContactsDesktopTest::importRefusesAFileWithoutCards() {
    DesktopSession s("files");
    s.open();
    const QString notCards = mOutside.filePath(QStringLiteral("notes.vcf"));
    {
        QFile file(notCards);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Has a BEGIN:VCARD but no end, so finding the opening line alone must not be enough to
        // accept the file.
        file.write("just some notes\nBEGIN:VCARD\nFN:never ended\n");
    }
    QVERIFY(!s.picker->importVCardFile(notCards));
    QVERIFY(folderFiles().isEmpty());
    QMessageBox* alert = nullptr;
    // The alert is looked for after importVCardFile() has returned, so it must be open without
    // blocking the call. Only a visible box counts, as the sheet may hold others.
    for (QMessageBox* box : s.sheet->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            alert = box;
    }
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("No Contacts Imported"));
    QVERIFY2(alert->informativeText().contains(QStringLiteral("notes.vcf")) &&
                 alert->informativeText().contains(QStringLiteral("nothing was copied")),
             qPrintable(alert->informativeText()));
}

void ContactsDesktopTest::roundTripFromThePickerThroughTheField() {
    // Names with commas, quotes, a comma at the end and letters outside ASCII, all of which could
    // break a comma-separated field. The last literal is split because d and e are hex digits and
    // would otherwise be read as part of the escape before them.
    writeToFolder(QStringLiteral("tricky.vcf"),
                  card("FN:M\xc3\xbcller\\, Hans\r\nEMAIL:hans@example.org\r\n") +
                      card("FN:Zo\xc3\xab \"Zed\" Adams\r\nEMAIL:zoe@example.net\r\n") +
                      card("FN:Doe\\,Jane\\, \"J\"\r\nEMAIL:jane@example.com\r\n") +
                      card("FN:Trailing\\,\r\nEMAIL:trailing@example.com\r\n") +
                      card("FN:\xc5\x81\xc3\xb3"
                           "d\xc5\xba\\, Stra\xc3\x9f"
                           "e\r\nEMAIL:lodz@example.pl\r\n"));
    DesktopSession s("files");
    // Typed before the sheet opens, so the picker has to take over what the field already holds
    // and put the chosen rows after it.
    s.plugin->recipient->setText(QStringLiteral("typed@example.com"));
    s.open();
    QCOMPARE(tableRows(s.contacts).size(), 5);
    s.contacts->selectAll();
    s.sheet->findChild<QPushButton*>(QStringLiteral("addRecipientButton"))->click();
    const QStringList chosen = s.picker->recipientsArray();
    QCOMPARE(chosen, QStringList{QStringLiteral("typed@example.com")} + tableRows(s.contacts));
    s.sheet->findChild<QPushButton*>(QStringLiteral("doneContactsButton"))->click();

    // Reads the field's text back into a list. It equals the chosen one only if commas and quotes
    // inside names were escaped on the way in and honoured on the way out.
    s.plugin->parseRecipients();
    QCOMPARE(s.plugin->recipientsArray(), chosen);
}

void ContactsDesktopTest::sourceSetting_data() {
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("preferences");
    QTest::addColumn<bool>("books");
    QTest::addColumn<bool>("files");
    QTest::addColumn<bool>("logged");
    // An unknown value acts like auto, so books and files are both expected, along with a line in
    // the log.
    QTest::newRow("unknown: logged, auto")
        << QByteArray("bogus") << QString() << true << true << true;
    // The empty environment value leaves the variable unset, so the preference alone decides.
    QTest::newRow("from the preferences file")
        << QByteArray() << QStringLiteral("files") << false << true << false;
    QTest::newRow("the environment wins")
        << QByteArray("desktop") << QStringLiteral("files") << true << false << false;
}

void ContactsDesktopTest::sourceSetting() {
    QFETCH(QByteArray, environment);
    QFETCH(QString, preferences);
    QFETCH(bool, books);
    QFETCH(bool, files);
    QFETCH(bool, logged);
    writeToFolder(QStringLiteral("file.vcf"), card("FN:File\r\nEMAIL:file@example.com\r\n"));
    {
        // The block ends the QSettings object, which writes the value out before the session below
        // loads the plug-in.
        QSettings prefs(QSettings::NativeFormat, QSettings::UserScope, tessaro::kPreferencesDomain);
        prefs.setValue(QStringLiteral("contacts/source"), preferences);
    }
    QString log;
    std::unique_ptr<DesktopSession> s;
    {
        // Only the loading is captured, since that is when the setting is read and an unknown
        // value logged. The pointer lets the session outlive the capture.
        StderrCapture capture;
        s = std::make_unique<DesktopSession>(environment.constData());
        log = capture.text();
    }
    // Compared with the flag rather than just looked for, so the rows with known values also prove
    // that nothing is logged about "bogus".
    QCOMPARE(log.contains(QStringLiteral("Contacts source \"bogus\" is unknown")), logged);
    s->open();
    const QStringList rows = tableRows(s->contacts);
    QCOMPARE(rows.contains(kHans), books);
    QCOMPARE(rows.contains(QStringLiteral("\"File\" <file@example.com>")), files);
    // Takes the preference away again, so that later rows and runs do not start with it.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, tessaro::kPreferencesDomain).clear();
}

QTEST_MAIN(ContactsDesktopTest)
#include "tst_ContactsDesktop.moc"
