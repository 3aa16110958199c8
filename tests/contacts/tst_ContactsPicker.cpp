// The contacts picker offscreen: signed in at the feed peer, opened through the plug-in's Contacts
// action on the fixture feed, then searched, added to, removed from, closed with Done and
// Cancel, and opened again.

#include "BC_ContactsController.h"
#include "ContactsTestSupport.h"
#include "TessaroController.h"
#include "support/ScriptedHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cmath>

namespace {

// The peer is told to hand out this token and the tests look for it in the feed requests, so
// finding it there shows that it came by way of the sign-in.
const QString kPickerToken = QStringLiteral("picker-token-42");

// Signs the plug-in in at the feed peer, which hands out kPickerToken.
bool signIn(TessaroController* plugin) {
    // doLoginHelper() takes no arguments, so the fields have to be filled in before it is called.
    // The status is read straight after it, with no wait in between.
    plugin->gmailaccount->setText(QStringLiteral("test.user"));
    plugin->gmaildomain->setText(QStringLiteral("example.com"));
    plugin->gmailpasswd->setText(QStringLiteral("not-a-real-password"));
    plugin->saveAccountInfoButton->setChecked(false);
    plugin->doLoginHelper();
    // There may be no status object at all, so the pointer is tested first and a missing status
    // counts as a failed sign-in.
    return plugin->authStatus() && plugin->authStatus()->success;
}

// A signed-in plug-in in a host window, and the picker's controls found by their agreed names.
struct PickerSession {
    // Only signs in; the picker stays closed until open(), so a test can fill in the recipient
    // field first. With signedIn false no sign-in is tried and signedInOk stays false.
    explicit PickerSession(bool signedIn = true) {
        plugin = host.loadPlugin();
        if (signedIn)
            signedInOk = signIn(plugin);
    }

    // showContacts() comes first because the controller and the sheet are looked up from what it
    // leaves behind. The pointers remain in use over later openings, as the plug-in keeps the same
    // controller. findChild() gives null for a name it does not find, which
    // opensSortedWithItsControls() checks for.
    void open() {
        plugin->showContacts();
        picker = plugin->contactsController();
        sheet = host.window->findChild<QDialog*>(QStringLiteral("Contacts"));
        search = sheet->findChild<QLineEdit*>(QStringLiteral("contactsSearch"));
        contacts = sheet->findChild<QTableView*>(QStringLiteral("contactsSheetContactsTable"));
        recipients = sheet->findChild<QTableView*>(QStringLiteral("contactsSheetRecipientsTable"));
        add = sheet->findChild<QPushButton*>(QStringLiteral("addRecipientButton"));
        remove = sheet->findChild<QPushButton*>(QStringLiteral("removeRecipientButton"));
        done = sheet->findChild<QPushButton*>(QStringLiteral("doneContactsButton"));
        cancel = sheet->findChild<QPushButton*>(QStringLiteral("cancelContactsButton"));
    }
    // Opens the picker again on a recipients list of the test's choosing.
    void reopenWith(const QStringList& recipientsList) {
        // Goes to the picker directly and not through showContacts(), which would fill the list
        // from the plug-in's recipient field. The list is set before showing, so the table opens
        // with it.
        picker->setRecipientsArray(recipientsList);
        picker->showWindow();
    }
    // Selects rows as a user would. The plain first click replaces the old selection and each
    // Ctrl-click adds a row, so a row listed twice would be switched off again. The rows must be
    // scrolled into view, because the click goes to the middle of the row's rectangle in the
    // viewport.
    void clickRows(const QList<int>& rows) {
        QTableView* table = contacts;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QRect rect = table->visualRect(table->model()->index(rows.at(i), 0));
            QTest::mouseClick(table->viewport(), Qt::LeftButton,
                              i == 0 ? Qt::NoModifier : Qt::ControlModifier, rect.center());
        }
    }

    // The host is declared first and so destroyed last. The other pointers are not owned here, and
    // those to the picker and its controls are null until open() has run.
    ScriptedHost host;
    TessaroController* plugin = nullptr;
    bool signedInOk = false;
    BC_ContactsController* picker = nullptr;
    QDialog* sheet = nullptr;
    QLineEdit* search = nullptr;
    QTableView* contacts = nullptr;
    QTableView* recipients = nullptr;
    QPushButton* add = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* done = nullptr;
    QPushButton* cancel = nullptr;
};

// Turns row numbers into contacts, keeping the order given and not sorting, so a caller that
// expects table order must list the rows that way. The names for the rows count from Spaced at 0
// to EmptyTitle at 10.
QStringList people(std::initializer_list<int> rows) {
    const QStringList all = expectedPeopleContacts();
    QStringList picked;
    for (const int row : rows)
        picked << all.at(row);
    return picked;
}

// Row numbers in the fixture's contacts order.
enum { Spaced, Alice, Bob, BobAgain, Emile, Mueller, Several, Zoe, Anna, Doe, EmptyTitle };

} // namespace

// One peer serves all the tests, while each test makes its own PickerSession. The peer's list of
// requests therefore grows from test to test, and a test that counts requests notes the size
// beforehand and looks only at what was added.
class ContactsPickerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase() once before the first test and cleanupTestCase() once after the
    // last; the other slots run in the order declared here.
    void initTestCase();
    void cleanupTestCase();

    void opensSortedWithItsControls();
    void search_data();
    void search();
    void searchFiltersOnEveryKeystroke();
    void addAppendsSelectedContactsOnce();
    void removeTakesExactlyTheSelectedRows();
    void cancelTakesBackWhatAddPutIn();
    void doneWritesTheFieldJoinedWithComma_data();
    void doneWritesTheFieldJoinedWithComma();
    void roundTripThroughTheRecipientParser();
    void reopeningClearsTheSearchAndFetchesAgain();
    void tableDataSource();
    void signedInTokenReachesTheFeed();
    void withoutSignInTheFeedIsNotAsked();

private:
    std::unique_ptr<FeedPeer> mPeer;
};

// Pages of five split the fixture into three, so each opening of the picker by a signed-in plug-in
// costs three requests.
void ContactsPickerTest::initTestCase() {
    mPeer = std::make_unique<FeedPeer>(
        QStringList{QStringLiteral("--fixture"), contactsFixture(QStringLiteral("people.json")),
                    QStringLiteral("--page-size"), QStringLiteral("5"),
                    QStringLiteral("--auth-token"), kPickerToken});
    QVERIFY2(mPeer->isReady(), qPrintable(mPeer->errorText()));
    // Sends the plug-in's sign-in to the peer. The address is known only once the peer is ready,
    // and it has to be in place before the first PickerSession signs in.
    qputenv("TESSARO_ACCOUNTS_URL", mPeer->baseUrl().toUtf8());
}

void ContactsPickerTest::cleanupTestCase() {
    mPeer.reset();
}

void ContactsPickerTest::opensSortedWithItsControls() {
    PickerSession s;
    QVERIFY(s.signedInOk);
    s.open();
    QVERIFY(s.sheet && s.search && s.contacts && s.recipients && s.add && s.remove && s.done &&
            s.cancel);
    QVERIFY(s.sheet->isVisible());
    QCOMPARE(s.sheet->windowTitle(), QStringLiteral("Contacts"));
    QVERIFY(s.sheet->windowModality() == Qt::WindowModal);
    // Both tables need these settings for the rest of the tests: extended selection lets
    // Ctrl-click gather several rows, and whole-row selection makes row numbers the unit that Add
    // and Remove work on.
    for (QTableView* table : {s.contacts, s.recipients}) {
        QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    }
    QCOMPARE(tableRows(s.contacts), expectedPeopleContacts());
    QVERIFY(tableRows(s.recipients).isEmpty());
    QVERIFY(!s.plugin->progressSheet->isVisible());

    // The picker measures the widest contact with the default font.
    const QFontMetricsF metrics(QApplication::font());
    int widest = 0;
    for (const QString& contact : expectedPeopleContacts())
        widest = std::max(widest, int(std::trunc(metrics.horizontalAdvance(contact))));
    // The measured width and the width on screen are separate things: the first follows from the
    // contacts, the second from the size of the table.
    QCOMPARE(s.picker->contactsColumnWidth(), widest);
    // The column then fills its table, so entries show at the table's full width.
    for (QTableView* table : {s.contacts, s.recipients})
        QCOMPARE(table->columnWidth(0), table->viewport()->width());
}

// The text is looked for anywhere in the contact as shown, with its quotes, escapes and brackets,
// ignoring case and accents. The expected rows are in table order.
void ContactsPickerTest::search_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain u finds the umlaut") << QStringLiteral("mu") << people({Mueller});
    QTest::newRow("capitals and umlaut") << QStringLiteral("M\u00dc") << people({Mueller});
    QTest::newRow("diaeresis ignored") << QStringLiteral("zoe") << people({Zoe});
    QTest::newRow("accent ignored") << QStringLiteral("EMILE") << people({Emile});
    QTest::newRow("accent in the text") << QStringLiteral("\u00e9mile") << people({Emile});
    QTest::newRow("angle bracket matches all") << QStringLiteral("<") << expectedPeopleContacts();
    // The quote must match the one that opens the name, so this finds the name and not the
    // address, which has no quote before its "zo".
    QTest::newRow("quotes are text") << QStringLiteral("\"zo") << people({Zoe});
    QTest::newRow("comma and blank") << QStringLiteral("doe, jane") << people({Doe});
    QTest::newRow("leading blank") << QStringLiteral(" spaced") << people({Spaced});
    QTest::newRow("address end") << QStringLiteral("example.org>") << people({Alice, Anna});
    // As a pattern "b.b" would match "bob", and "bo*" and "[a-z]" below would match many contacts.
    // None of them occurs as literal text, so the result has to be empty.
    QTest::newRow("dot is no wildcard") << QStringLiteral("b.b") << QStringList();
    QTest::newRow("star") << QStringLiteral("bo*") << QStringList();
    QTest::newRow("format placeholder") << QStringLiteral("%@") << QStringList();
    QTest::newRow("character class") << QStringLiteral("[a-z]") << QStringList();
    // Only the escape before Zoë's inner quotes holds one.
    QTest::newRow("backslash") << QStringLiteral("\\") << people({Zoe});
}

// Filtering changes the table and contactsArray() together and leaves the full list whole, which
// is what makes it possible to widen the search again without another fetch.
void ContactsPickerTest::search() {
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    PickerSession s;
    s.open();
    s.search->setText(text);
    QCOMPARE(tableRows(s.contacts), expected);
    QCOMPARE(s.picker->contactsArray(), expected);
    QCOMPARE(s.picker->contactsArrayFull(), expectedPeopleContacts());
}

void ContactsPickerTest::searchFiltersOnEveryKeystroke() {
    PickerSession s;
    s.open();
    // Row 3 is chosen because the filtered list below will be too short to have one, while row 0
    // exists before and after.
    selectTableRows(s.contacts, {0, 3});
    s.search->setFocus();
    QTest::keyClicks(s.search, QStringLiteral("bo"));
    // Two rows are left, numbered 0 and 1. The selection goes by number and not by contact: row 0
    // was Spaced before and is Bob now, and the selected row 3 has dropped out.
    QCOMPARE(tableRows(s.contacts), people({Bob, BobAgain}));
    // Selected row numbers stay as far as the list reaches.
    QCOMPARE(selectedTableRows(s.contacts), QList<int>({0}));
    // The keys are added to what is there, making "bobx", which nothing contains. The backspace
    // below brings it back to "bob".
    QTest::keyClicks(s.search, QStringLiteral("bx"));
    QVERIFY(tableRows(s.contacts).isEmpty());
    // A shorter text widens the result again: the full list is filtered, not the last result.
    QTest::keyClick(s.search, Qt::Key_Backspace);
    QCOMPARE(tableRows(s.contacts), people({Bob, BobAgain}));
    s.search->clear(); // the field's clear button
    QCOMPARE(tableRows(s.contacts), expectedPeopleContacts());
}

void ContactsPickerTest::addAppendsSelectedContactsOnce() {
    PickerSession s;
    s.open();
    // Picked out of order; added in the table's order, the two equal Bob rows once.
    s.clickRows({Mueller, Bob, BobAgain});
    // The clicks went to rows 5, 2 and 3, and the selection reads back as 2, 3, 5. Add follows
    // this order, not the order of the clicks.
    QCOMPARE(selectedTableRows(s.contacts), QList<int>({Bob, BobAgain, Mueller}));
    s.add->click();
    QCOMPARE(tableRows(s.recipients), people({Bob, Mueller}));
    // Add leaves the selection as it was, so the second click offers the same three rows again and
    // must find them all present already.
    QCOMPARE(selectedTableRows(s.contacts), QList<int>({Bob, BobAgain, Mueller}));
    s.add->click();
    QCOMPARE(tableRows(s.recipients), people({Bob, Mueller}));
    // With nothing selected, Add has to leave the list alone.
    s.contacts->clearSelection();
    s.add->click();
    QCOMPARE(tableRows(s.recipients), people({Bob, Mueller}));

    // The same address in another form is another string, and is added.
    s.done->click();
    s.reopenWith({QStringLiteral("bob@example.com"), people({Alice}).first()});
    QCOMPARE(tableRows(s.recipients),
             QStringList({QStringLiteral("bob@example.com"), people({Alice}).first()}));
    // Alice is in the list as exactly the same string and is skipped. Bob is there only as a bare
    // address, so his contact with the name counts as new and goes to the end.
    selectTableRows(s.contacts, {Alice, Bob});
    s.add->click();
    QCOMPARE(tableRows(s.recipients),
             QStringList({QStringLiteral("bob@example.com"), people({Alice}).first(),
                          people({Bob}).first()}));
}

// The first opening only makes the controls available; Done closes it so that the picker can be
// shown again with a list of five known entries.
void ContactsPickerTest::removeTakesExactlyTheSelectedRows() {
    PickerSession s;
    s.open();
    s.done->click();
    const QStringList five = {QStringLiteral("a@x"), QStringLiteral("b@x"), QStringLiteral("c@x"),
                              QStringLiteral("d@x"), QStringLiteral("e@x")};
    s.reopenWith(five);
    // The row numbers apply to the list as it was before the click. Taking out row 1 first and
    // then row 4 would go wrong, because e@x has moved up to row 3 by then.
    selectTableRows(s.recipients, {1, 4});
    s.remove->click();
    QCOMPARE(tableRows(s.recipients),
             QStringList({QStringLiteral("a@x"), QStringLiteral("c@x"), QStringLiteral("d@x")}));
    QCOMPARE(s.picker->recipientsArray(), tableRows(s.recipients));
    // Row 1 stays selected; row 4 is past the end now.
    QCOMPARE(selectedTableRows(s.recipients), QList<int>({1}));
    s.recipients->clearSelection();
    // With nothing selected, Remove takes nothing, so the three entries stay.
    s.remove->click();
    QCOMPARE(tableRows(s.recipients).size(), 3);
}

void ContactsPickerTest::cancelTakesBackWhatAddPutIn() {
    PickerSession s;
    s.plugin->recipient->setText(QStringLiteral("kept, as typed"));
    s.open();
    s.done->click();
    // Done has just written the joined list into the field, so the text is put back to show that
    // Cancel leaves the field as it finds it.
    s.plugin->recipient->setText(QStringLiteral("kept, as typed"));

    const QString alice = people({Alice}).first();
    s.reopenWith({alice, QStringLiteral("typed@example.com")});
    selectTableRows(s.contacts, {Alice, Mueller});
    s.add->click();
    QCOMPARE(tableRows(s.recipients),
             QStringList({alice, QStringLiteral("typed@example.com"), people({Mueller}).first()}));
    selectTableRows(s.recipients, {1});
    s.remove->click();
    s.cancel->click();

    QVERIFY(!s.sheet->isVisible());
    QCOMPARE(s.plugin->recipient->text(), QStringLiteral("kept, as typed"));
    // Alice was there before Add and stays; Müller goes; the removal stands.
    QCOMPARE(s.picker->recipientsArray(), QStringList({alice}));

    // Escape ends the sheet the same way.
    s.reopenWith({});
    // The list starts empty here, so after Escape has taken back the one added contact nothing may
    // be left.
    selectTableRows(s.contacts, {Zoe});
    s.add->click();
    QTest::keyClick(s.sheet, Qt::Key_Escape);
    QVERIFY(!s.sheet->isVisible());
    QCOMPARE(s.plugin->recipient->text(), QStringLiteral("kept, as typed"));
    QVERIFY(s.picker->recipientsArray().isEmpty());
}

// The second row lists its picks out of table order on purpose, and its field has a blank after
// the comma that Done is to leave out.
void ContactsPickerTest::doneWritesTheFieldJoinedWithComma_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QList<int>>("picked");
    QTest::newRow("empty field, nothing picked") << QString() << QList<int>();
    QTest::newRow("typed and picked")
        << QStringLiteral("x@example.com, y@example.com") << QList<int>({Zoe, Alice, Mueller});
}

void ContactsPickerTest::doneWritesTheFieldJoinedWithComma() {
    QFETCH(QString, field);
    QFETCH(QList<int>, picked);
    PickerSession s;
    s.plugin->recipient->setText(field);
    // The expected list starts with what the plug-in's own parser makes of the field, and opening
    // the picker must then show the same entries.
    s.plugin->parseRecipients();
    QStringList expected = s.plugin->recipientsArray();

    s.open();
    QCOMPARE(tableRows(s.recipients), expected);
    selectTableRows(s.contacts, picked);
    s.add->click();
    // Add appends in table order, so the picks Zoe, Alice, Mueller (7, 1, 5) are sorted to 1, 5, 7
    // before the expected list is extended.
    std::sort(picked.begin(), picked.end());
    for (const int row : picked)
        expected << expectedPeopleContacts().at(row);
    s.done->click();

    QVERIFY(!s.sheet->isVisible());
    QCOMPARE(s.plugin->recipient->text(), expected.join(QLatin1Char(',')));
}

// What Done writes must read back as the same list. The commas inside quoted names and the escaped
// quotes in Zoe's name are the hard cases, because a parser that split at every comma would cut
// those entries in two.
void ContactsPickerTest::roundTripThroughTheRecipientParser() {
    PickerSession s;
    const QStringList typed = {QStringLiteral("\"Doe, Jane\" <jane@example.com>"),
                               QStringLiteral("bob@example.com")};
    s.plugin->recipient->setText(typed.join(QStringLiteral(", ")));
    // The test does not call parseRecipients() before this, so the typed entries in the table show
    // that showContacts() reads the field by itself.
    s.open();
    QCOMPARE(tableRows(s.recipients), typed);
    // Names with a comma, with double quotes, and a bare address.
    selectTableRows(s.contacts, {Spaced, Alice, Mueller, Zoe});
    s.add->click();
    const QStringList chosen = s.picker->recipientsArray();
    QCOMPARE(chosen, typed + people({Spaced, Alice, Mueller, Zoe}));
    s.done->click();

    QCOMPARE(s.plugin->recipient->text(), chosen.join(QLatin1Char(',')));
    s.plugin->parseRecipients();
    // The two typed and four picked entries come back as six, each exactly as before. Opening the
    // picker again below takes the same way from the field to the table.
    QCOMPARE(s.plugin->recipientsArray(), chosen);
    s.plugin->showContacts();
    QCOMPARE(tableRows(s.recipients), chosen);
}

void ContactsPickerTest::reopeningClearsTheSearchAndFetchesAgain() {
    PickerSession s;
    // Counted after the PickerSession is made, so requests from its sign-in are not mistaken for
    // requests of the fetch.
    const qsizetype before = mPeer->requests().size();
    s.open();
    const qsizetype fetched = mPeer->requests().size();
    QCOMPARE(fetched - before, 3); // 11 rows' worth of entries in pages of 5
    s.search->setText(QStringLiteral("bob"));
    QCOMPARE(tableRows(s.contacts).size(), 2);
    s.done->click();

    // Every opening reads the contacts afresh, once.
    s.plugin->showContacts();
    // The same controller is used again, and so the control pointers found by open() are still
    // good for the checks that follow.
    QCOMPARE(s.plugin->contactsController(), s.picker);
    QVERIFY(s.sheet->isVisible());
    // The text "bob" from the last showing must be gone, or the table would open with two rows and
    // not the full list.
    QCOMPARE(s.search->text(), QString());
    QCOMPARE(tableRows(s.contacts), expectedPeopleContacts());
    QCOMPARE(mPeer->requests().size(), fetched + 3);
    s.plugin->showContacts(); // already open: nothing
    QCOMPARE(mPeer->requests().size(), fetched + 3);
}

void ContactsPickerTest::tableDataSource() {
    PickerSession s;
    s.open();
    s.done->click();
    s.reopenWith({QStringLiteral("only@example.com")});
    // A table that is not one of the picker's own: it is answered with no rows and an invalid
    // value instead of being taken for one of the two lists.
    QTableView other;
    QCOMPARE(s.picker->numberOfRowsInTableView(s.contacts), 11);
    QCOMPARE(s.picker->numberOfRowsInTableView(s.recipients), 1);
    QCOMPARE(s.picker->numberOfRowsInTableView(&other), 0);
    // The column comes before the row in this call, so 10 is the last of the 11 contacts. The
    // column has no effect, as column 3 in the next call shows.
    QCOMPARE(s.picker->tableView(s.contacts, 0, 10).toString(), people({EmptyTitle}).first());
    QCOMPARE(s.picker->tableView(s.recipients, 3, 0).toString(),
             QStringLiteral("only@example.com"));
    QVERIFY(!s.picker->tableView(&other, 0, 0).isValid());

    // Rows outside the list: the parameter assertion's report, and no value.
    for (const int row : {11, -1}) {
        // ignoreMessage() expects the message once and fails the test if it does not come, so it
        // is repeated for each row and its text has to match the report exactly.
        QTest::ignoreMessage(
            QtCriticalMsg,
            "Invalid parameter not satisfying: row >= 0 && row < [mContactsArray count]");
        QVERIFY(!s.picker->tableView(s.contacts, 0, row).isValid());
    }
    QTest::ignoreMessage(
        QtCriticalMsg,
        "Invalid parameter not satisfying: row >= 0 && row < [mRecipientsArray count]");
    QVERIFY(!s.picker->tableView(s.recipients, 0, 1).isValid());
}

void ContactsPickerTest::signedInTokenReachesTheFeed() {
    PickerSession s;
    QVERIFY(s.signedInOk);

    const qsizetype before = mPeer->requests().size();
    s.open();
    QVERIFY(s.sheet->isVisible());
    // Only the requests made by this opening are looked at; those of earlier tests and of the
    // sign-in lie before this point.
    const QList<QJsonObject> requests = mPeer->requests().mid(before);
    QCOMPARE(requests.size(), 3);
    for (const QJsonObject& request : requests) {
        QCOMPARE(requestHeader(request, QStringLiteral("Authorization")),
                 QStringLiteral("GoogleLogin auth=") + kPickerToken);
        // The blank after the version is part of the check, so that a version of 1.2 would not be
        // satisfied by a header beginning with 1.20.
        QVERIFY(
            requestHeader(request, QStringLiteral("User-Agent"))
                .startsWith(s.plugin->core()->versionStringInGoogleFormat() + QLatin1Char(' ')));
    }
}

void ContactsPickerTest::withoutSignInTheFeedIsNotAsked() {
    // The feed alone, and no sign-in yet: nothing goes out, the picker opens empty and says why.
    qputenv("TESSARO_CONTACTS_SOURCE", "feed");
    PickerSession s(false); // set-up reads the setting
    // Cleared before the first check, because a failing QVERIFY leaves the function at once and
    // the setting would otherwise stay for whatever runs after it.
    qunsetenv("TESSARO_CONTACTS_SOURCE");
    const qsizetype before = mPeer->requests().size();
    s.open();
    QVERIFY(s.sheet->isVisible());
    QVERIFY(tableRows(s.contacts).isEmpty());
    QCOMPARE(mPeer->requests().size(), before);
    // The note takes the place of an alert when the feed cannot be asked. The pointer is kept to
    // see that the same label is hidden once contacts have been read.
    auto* note = s.sheet->findChild<QLabel*>(QStringLiteral("contactsSourcesNote"));
    QVERIFY(note && note->isVisible());
    QVERIFY(s.host.window->findChildren<QMessageBox*>().isEmpty()); // no "GData Error"
    s.done->click();

    // A later sign-in reaches the feed at the next opening.
    QVERIFY(signIn(s.plugin));
    s.plugin->showContacts();
    QCOMPARE(tableRows(s.contacts), expectedPeopleContacts());
    QVERIFY(!note->isVisible());
    // The second sign-in goes to the same peer and is recorded after the starting count as well.
    // Keeping only the GET requests leaves the page requests of the feed.
    QList<QJsonObject> gets;
    for (const QJsonObject& request : mPeer->requests().mid(before)) {
        if (request.value(QStringLiteral("method")).toString() == QLatin1String("GET"))
            gets << request;
    }
    // The opening before the sign-in sent nothing, so these three pages all belong to the second
    // opening and must carry the new token.
    QCOMPARE(gets.size(), 3);
    for (const QJsonObject& request : gets)
        QCOMPARE(requestHeader(request, QStringLiteral("Authorization")),
                 QStringLiteral("GoogleLogin auth=") + kPickerToken);
}

// Supplies main() with an application object for the widgets. The moc output is included below it
// because the test class is defined in this source file.
QTEST_MAIN(ContactsPickerTest)
#include "tst_ContactsPicker.moc"
