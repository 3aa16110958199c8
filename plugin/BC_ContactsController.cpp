/*
 * Fills a picker sheet with contacts and lets the user move them into a recipient list.
 * showWindow() starts a fetch when no list is ready; the fetch, from the web feed or from address
 * books and a vCard folder, stores a sorted list of recipient strings and calls showWindow() again
 * to open the sheet. The fetch is waited for in a nested event loop, which its end must quit. A
 * search narrows mContactsArray out of mContactsArrayFull, and the table's rows index the narrowed
 * list. Done and Cancel hide the sheet and notify the plugin controller.
 */
#include "BC_ContactsController.h"

#include "AlertSheet.h"
#include "BC_PluginController.h"
#include "RecipientDisplayDelegate.h"
#include "RecipientParser.h"
#include "Sheet.h"
#include "contacts/EdsContactsSource.h"
#include "contacts/VCardFolderSource.h"
#include "core/Settings.h"
#include "core/SystemLog.h"
#include "exportplugin/HostLocalization.h"
#include "exportplugin/TessaroNames.h"

#include "ui_Contacts.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

// Serves one table from the picker's data source methods.
class ContactsTableModel : public QAbstractTableModel {
public:
    // The heading is read once, from the table's columnTitle property, so that must be set before
    // the model is made.
    ContactsTableModel(BC_ContactsController* source, QTableView* table)
        : QAbstractTableModel(source), mSource(source), mTable(table),
          mTitle(table->property("columnTitle").toString()) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The list is flat: only the invisible root has rows, and an entry has no children.
        return parent.isValid() ? 0 : mSource->numberOfRowsInTableView(mTable);
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : 1;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        return mSource->tableView(mTable, index.column(), index.row());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
            return mTitle;
        return {};
    }
    // The controller edits its lists without row signals, so the view learns of a change through
    // this full reset. A reset drops the selection, which the controller's reloadData() puts back.
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    BC_ContactsController* mSource;
    QTableView* mTable;
    QString mTitle;
};

namespace {

// What a search compares: canonical decomposition without its combining marks, case folded.
QString searchForm(const QString& text) {
    // Plain ASCII has no marks to strip, and lower case equals case folding there, so the costly
    // normalization is skipped.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLower();
    // Decomposing splits an accented letter into its base and a mark: "José" ends in "e" plus
    // U+0301, the mark is dropped below, and the form is "jose". Typing either spelling then finds
    // the name.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString form;
    form.reserve(decomposed.size());
    // Walks whole code points, since half of a surrogate pair would have no useful category.
    for (const char32_t ch : decomposed.toUcs4()) {
        if (QChar::category(ch) != QChar::Mark_NonSpacing)
            form.append(QStringView(QChar::fromUcs4(ch)));
    }
    return form.toCaseFolded();
}

// A contact without a name sorts by its address, in among the names. Decomposition puts an
// accented initial next to its base letter: "Émile" begins with a plain E, so it comes after
// "Ezra" but before "Fred".
QString sortKey(const QString& name, const QString& address) {
    return (name.isEmpty() ? address : name).normalized(QString::NormalizationForm_D);
}

QString sortKey(const ContactsFeedEntry& entry) {
    return sortKey(entry.title, entry.primaryEmailAddress);
}

// The order is by code unit and not by locale, so "Zoe" comes before "anna". The result is brought
// to exactly -1, 0 or 1.
int compareSortKeys(const QString& a, const QString& b) {
    const int order = a.compare(b, Qt::CaseSensitive);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The table's selected rows, ascending.
QList<int> selectedRows(const QTableView* table) {
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model promises no order, while reloadData() and removeRecipient() step through
    // these rows alongside rising indexes.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A row outside its list is a programming error: reported as the platform's parameter
// assertion does, answered with no value, and never fatal in a user's session.
bool parameterAssert(bool condition, const char* conditionText) {
    if (!condition)
        qCritical("Invalid parameter not satisfying: %s", conditionText);
    return condition;
}

} // namespace

// Gives one entry for the recipient field. Quotes and backslashes in the name are escaped, so Ann
// "Al" Lee becomes "Ann \"Al\" Lee" followed by the address in angle brackets. Without a name only
// the bracketed address is left.
QString recipientStringForContact(const QString& name, const QString& address) {
    if (name.isEmpty())
        return QStringLiteral("<%1>").arg(address);
    QString quoted;
    quoted.reserve(name.size() + address.size() + 6);
    quoted += QLatin1Char('"');
    for (const QChar c : name) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // A comma right before a quote or another comma would cut the entry in the recipient
    // field; such a name goes as an RFC 2047 word, which holds neither.
    if (name.contains(QLatin1Char(',')) && tessaro::recipients::splitLinear(quoted).size() != 1) {
        // Replaces the whole quoted form, quotes included. The plain name is encoded, as the
        // backslashes belong to the quoted form alone.
        quoted =
            QStringLiteral("=?UTF-8?B?%1?=").arg(QString::fromLatin1(name.toUtf8().toBase64()));
    }
    quoted += QLatin1String(" <");
    quoted += address;
    quoted += QLatin1Char('>');
    return quoted;
}

// Orders feed entries by the same keys and comparison that contactsArrayFromRecords() sorts with.
// The third argument is ignored.
int sortGDataFeedArray(const ContactsFeedEntry& a, const ContactsFeedEntry& b, void*) {
    return compareSortKeys(sortKey(a), sortKey(b));
}

namespace {

// What the recipient field, its split or an envelope would read as more than one address.
bool isOneAddress(const QString& address) {
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || c.isSpace() || u == u'<' || u == u'>' || u == u',' ||
            u == u';' || u == u'"')
            return false;
    }
    return true;
}

// Control characters become blanks; a long name is cut, never inside a character.
QString boundedName(const QString& name, bool* cut) {
    QString bounded = name; // shared until something changes
    const auto isControl = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; };
    // Asking a shared string for a mutable begin() would detach it, so the scan comes first. Names
    // that need no change stay shared, which the reuse of sort keys in contactsArrayFromRecords()
    // looks for.
    if (std::any_of(name.cbegin(), name.cend(), isControl))
        std::replace_if(bounded.begin(), bounded.end(), isControl, QLatin1Char(' '));
    *cut = bounded.size() > kContactNameMaxLength;
    if (*cut) {
        qsizetype end = kContactNameMaxLength;
        // If the last unit kept is the first half of a surrogate pair, its second half would be
        // cut off. Both go then, and the name ends one unit below the limit.
        if (bounded.at(end - 1).isHighSurrogate())
            --end;
        bounded.truncate(end);
    }
    return bounded;
}

} // namespace

// Works in three stages: filter and clean the records, sort indexes by prepared keys, then format
// the entries in that order. The list is taken by value, so that a temporary handed in can be
// freed before the sort needs memory of its own.
QStringList contactsArrayFromRecords(QList<BC_SimpleContact> records, bool oneEntryPerAddress) {
    struct Entry {
        QString name;
        QString address;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(records.size()));
    QHash<QString, size_t> byAddress; // folded address -> entry, with oneEntryPerAddress
    int namesCut = 0, tooLong = 0, notOneAddress = 0;
    for (const BC_SimpleContact& record : records) {
        QString address = record.contactEmail().trimmed();
        if (address.isEmpty())
            continue;
        // Unlike a name, an address is not cut to fit, as a shortened one would be a different
        // address. The entry is left out and counted for the log.
        if (address.size() > kContactAddressMaxLength) {
            ++tooLong;
            continue;
        }
        if (!isOneAddress(address)) {
            ++notOneAddress;
            continue;
        }
        bool cut = false;
        QString name = boundedName(record.contactName(), &cut);
        // Counted before the duplicate test, so a cut name counts even if its entry is then merged
        // into an earlier one.
        namesCut += cut;
        if (oneEntryPerAddress) {
            const QString folded = address.toCaseFolded();
            if (const auto at = byAddress.constFind(folded); at != byAddress.cend()) {
                Entry& first = entries[at.value()];
                // The first record of an address wins, but if it had no name it takes the one from
                // a later record.
                if (first.name.isEmpty())
                    first.name = std::move(name);
                continue;
            }
            // The current size is the index that the push_back below will give this entry; nothing
            // may be added in between.
            byAddress.insert(folded, entries.size());
        }
        entries.push_back({std::move(name), std::move(address)});
    }
    // The entries share the names and addresses; the records' other texts can go.
    records = QList<BC_SimpleContact>();
    byAddress = QHash<QString, size_t>();
    // One summary line with counts only, so neither names nor addresses get into the log.
    if (namesCut || tooLong || notOneAddress) {
        tessaro::logLine(
            QStringLiteral("Contacts: %1 names longer than %2 characters cut; %3 entries left out "
                           "for an address longer than %4 characters, %5 for an address that "
                           "is not one address.")
                .arg(namesCut)
                .arg(kContactNameMaxLength)
                .arg(tooLong)
                .arg(kContactAddressMaxLength)
                .arg(notOneAddress));
    }

    // Keys once per entry rather than once per comparison.
    std::vector<QString> keys;
    // Keys sit at the same positions as their entries. The shared-name test is a cheap pointer
    // comparison and only looks at the entry just before; equal names that are not shared simply
    // get a key of their own.
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // The addresses of one person share the name, and so the key.
        if (i > 0 && !entries[i].name.isEmpty() &&
            entries[i].name.isSharedWith(entries[i - 1].name))
            keys.push_back(keys.back());
        else
            keys.push_back(sortKey(entries[i].name, entries[i].address));
    }
    // Only indexes are sorted, so entries and keys stay lined up.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps entries with equal keys, such as several addresses of one person, in the
    // order in which the source gave them.
    std::stable_sort(order.begin(), order.end(),
                     [&keys](size_t a, size_t b) { return compareSortKeys(keys[a], keys[b]) < 0; });

    keys = std::vector<QString>();
    QStringList contacts;
    contacts.reserve(qsizetype(entries.size()));
    for (const size_t index : order) {
        Entry& entry = entries[index];
        contacts << recipientStringForContact(entry.name, entry.address);
        // Each entry is emptied once its string is built, so the list and its result are not both
        // held in full.
        entry = Entry();
    }
    return contacts;
}

// Entries without a primary address are dropped here, since they could not become recipients.
QList<BC_SimpleContact> contactsFromFeed(const ContactsFeed& feed) {
    QList<BC_SimpleContact> contacts;
    contacts.reserve(feed.entries.size());
    for (const ContactsFeedEntry& entry : feed.entries) {
        if (!entry.primaryEmailAddress.isEmpty())
            contacts.append(BC_SimpleContact(entry.title, entry.primaryEmailAddress));
    }
    return contacts;
}

// Repeated addresses are kept for the feed: two entries with the same address give two rows. The
// desktop sources are merged by address instead.
QStringList contactsArrayFromFeed(const ContactsFeed& feed) {
    return contactsArrayFromRecords(contactsFromFeed(feed), false);
}

// --- Creation
// -------------------------------------------------------------------------------------

BC_ContactsController::BC_ContactsController(const QString& token, BC_PluginController* controller,
                                             QWidget* parentWindow)
    : mToken(token), mParentWindow(parentWindow), mController(controller),
      mUi(std::make_unique<Ui::Contacts>()) {
    auto* sheet = new Sheet(parentWindow);
    mUi->setupUi(sheet);
    mWindow = tessaro::named(sheet, tessaro::outlet::kContactsWindow);
    contactsSheetContactsTable = tessaro::named(mUi->contactsSheetContactsTable,
                                                tessaro::outlet::kContactsSheetContactsTable);
    contactsSheetRecipientsTable = mUi->contactsSheetRecipientsTable;
    contactsSearch = tessaro::named(mUi->contactsSearch, tessaro::outlet::kContactsSearch);
    addRecipientButton =
        tessaro::named(mUi->addRecipientButton, tessaro::outlet::kAddRecipientButton);
    removeRecipientButton = mUi->removeRecipientButton;
    doneContactsButton =
        tessaro::named(mUi->doneContactsButton, tessaro::outlet::kDoneContactsButton);
    cancelContactsButton = mUi->cancelContactsButton;
    importVCardButton = mUi->importVCardButton;
    contactsSourcesNote = mUi->contactsSourcesNote;
    // Stays hidden until showSourcesNote() has a finished list to judge by.
    contactsSourcesNote->hide();

    mSourcesTimeLimit = new QTimer(this);
    // Fires at most once for each start; endDesktopFetch() stops it when the sources answer in
    // time.
    mSourcesTimeLimit->setSingleShot(true);
    connect(mSourcesTimeLimit, &QTimer::timeout, this,
            &BC_ContactsController::sourcesTimeLimitReached);

    // The models get their rows from the controller, which tells the tables apart by comparing
    // pointers with these two members. Both must therefore be set before a model is attached to
    // its view.
    mContactsModel = new ContactsTableModel(this, contactsSheetContactsTable);
    mRecipientsModel = new ContactsTableModel(this, contactsSheetRecipientsTable);
    contactsSheetContactsTable->setModel(mContactsModel);
    contactsSheetRecipientsTable->setModel(mRecipientsModel);
    showRecipientsReadably(contactsSheetContactsTable);
    showRecipientsReadably(contactsSheetRecipientsTable);

    connect(contactsSearch, &QLineEdit::textChanged, this, &BC_ContactsController::searchContacts);
    connect(addRecipientButton, &QPushButton::clicked, this, &BC_ContactsController::addRecipient);
    connect(removeRecipientButton, &QPushButton::clicked, this,
            &BC_ContactsController::removeRecipient);
    connect(doneContactsButton, &QPushButton::clicked, this, &BC_ContactsController::doneContacts);
    connect(cancelContactsButton, &QPushButton::clicked, this,
            &BC_ContactsController::cancelContacts);
    connect(importVCardButton, &QPushButton::clicked, this, &BC_ContactsController::importVCard);
    // Escape and the window's close box end the sheet as Cancel does.
    connect(sheet, &Sheet::escapePressed, cancelContactsButton, &QPushButton::click);

    // Runs last, when the widgets, models and connections are in place.
    awakeFromNib();
}

BC_ContactsController::~BC_ContactsController() {
    // A fetch may still be waiting in its nested loop further up the stack. The loop is told to
    // end here, and waitForTheFetch() notices that the controller is gone before it touches a
    // member.
    endWait();
    mSources.clear();
    mFeedClient.reset();
    // The sheet was created with the host window as its parent and may have been deleted along
    // with it.
    if (mWindow)
        delete mWindow.data();
}

QWidget* BC_ContactsController::window() const {
    return mWindow;
}

// --- Lists
// ----------------------------------------------------------------------------------------

void BC_ContactsController::setContactsArray(const QStringList& array) {
    mContactsArrayFull = array;
    // A negative width makes measureColumns() measure the new list.
    mColumnWidth = -1;
    // The search forms run parallel to the full list, index for index; searchContacts() relies on
    // that, so the full list should be replaced only through this method.
    mContactsArrayFullSearchForms.clear();
    mContactsArrayFullSearchForms.reserve(array.size());
    for (const QString& entry : array)
        mContactsArrayFullSearchForms << searchForm(entry);
}

void BC_ContactsController::setRecipientsArray(const QStringList& array) {
    mRecipientsArray = array;
    // One flag per recipient, in step with the list. Entries set from outside are marked false, so
    // Cancel leaves them alone.
    mRecipientInsertedByAdd = QList<bool>(array.size(), false);
}

// --- Showing
// --------------------------------------------------------------------------------------

void BC_ContactsController::showWindow() {
    // During a fetch the nested loop still delivers events, so a second request can arrive here;
    // it must not start another fetch.
    if (!mWindow || mWindow->isVisible() || mFetching)
        return;
    if (!mListReady) {
        // The end of the fetch calls here again, and that call opens the sheet.
        fetchContacts();
        return;
    }
    // The list serves one opening; the next call fetches afresh.
    mListReady = false;

    {
        // Clearing the field would otherwise emit textChanged and run a search, although the full
        // list is put in place and both tables are reloaded just below.
        const QSignalBlocker quiet(contactsSearch);
        contactsSearch->setText(QString());
    }
    mContactsArray = mContactsArrayFull;
    measureColumns();
    importVCardButton->setVisible(mReadsFolder);
    showSourcesNote();
    reloadData(contactsSheetContactsTable);
    reloadData(contactsSheetRecipientsTable);
    mWindow->open();
}

void BC_ContactsController::measureColumns() {
    // Measured once per full list, as thousands of contacts take a while.
    if (mColumnWidth < 0) {
        const QFontMetricsF metrics(QApplication::font());
        // An empty list leaves the width at 0, which counts as measured; the header's minimum then
        // decides the column.
        mColumnWidth = 0;
        for (const QString& entry : std::as_const(mContactsArrayFull))
            mColumnWidth =
                std::max(mColumnWidth, int(std::trunc(metrics.horizontalAdvance(entry))));
    }
    for (QTableView* table : {contactsSheetContactsTable, contactsSheetRecipientsTable}) {
        // Never narrower than the header allows, so a column cannot vanish.
        table->setColumnWidth(
            0, std::max(mColumnWidth, table->horizontalHeader()->minimumSectionSize()));
    }
}

// Chooses the text by where the last fetch looked. The Desktop case has to be tested first: it
// does not read the folder either, and would otherwise fall into the Google account cases. The
// text is set each time but shows only when the full list is empty.
void BC_ContactsController::showSourcesNote() {
    using tessaro::ContactsSourceChoice;
    const QString folder = QDir::toNativeSeparators(contactsFolder());
    QString note;
    if (!mReadsFolder && mContactsSource == ContactsSourceChoice::Desktop)
        note = tr("No contacts with an e-mail address in the desktop's address books "
                  "(Evolution, GNOME Contacts, Online Accounts).");
    else if (!mReadsFolder && mToken.isEmpty())
        note = tr("Sign in to see the contacts of your Google account.");
    else if (!mReadsFolder)
        note = tr("Your Google account has no contacts with an e-mail address.");
    else if (mContactsSource == ContactsSourceChoice::Files)
        note = tr("No contacts yet. Contacts come from the vCard files in %1; "
                  "\u201cImport vCard\u2026\u201d copies a file there.")
                   .arg(folder);
    else
        note = tr("No contacts yet. Contacts come from the desktop's address books (Evolution, "
                  "GNOME Contacts, Online Accounts) and from the vCard files in %1; "
                  "\u201cImport vCard\u2026\u201d copies a file there.")
                   .arg(folder);
    contactsSourcesNote->setText(note);
    contactsSourcesNote->setVisible(mContactsArrayFull.isEmpty());
}

void BC_ContactsController::reloadData(QTableView* table) {
    // Selected row numbers stay selected across a reload, as far as the list still reaches.
    const QList<int> rows = selectedRows(table);
    auto* model = table == contactsSheetContactsTable ? mContactsModel : mRecipientsModel;
    model->reload();
    const int count = model->rowCount();
    QItemSelection selection;
    // Neighbouring rows are joined into one range, which keeps a large selection cheap. With rows
    // 2, 3, 4 and 7 selected and 4 rows left, the range 2 to 3 is selected and the loop stops at
    // row 4.
    for (qsizetype i = 0; i < rows.size() && rows.at(i) < count;) {
        qsizetype last = i;
        while (last + 1 < rows.size() && rows.at(last + 1) == rows.at(last) + 1 &&
               rows.at(last + 1) < count)
            ++last;
        selection.select(model->index(rows.at(i), 0), model->index(rows.at(last), 0));
        i = last + 1;
    }
    if (!selection.isEmpty())
        table->selectionModel()->select(selection,
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// --- Fetch
// ----------------------------------------------------------------------------------------

void BC_ContactsController::fetchContacts() {
    using tessaro::ContactsSourceChoice;
    // Auto uses the feed when there is a token; without one it reads both the address books and
    // the vCard folder. Desktop means the address books alone, Files the folder alone.
    const bool feed = mContactsSource == ContactsSourceChoice::Feed ||
                      (mContactsSource == ContactsSourceChoice::Auto && !mToken.isEmpty());
    mReadsFolder = !feed && mContactsSource != ContactsSourceChoice::Desktop;
    if (!feed) {
        fetchContactsFromDesktop(mContactsSource != ContactsSourceChoice::Files, mReadsFolder);
        return;
    }
    if (mToken.isEmpty()) {
        // Without a sign-in there is nobody to ask; a later sign-in gives the next opening a
        // token.
        setContactsArray({});
        // Must be set before showWindow(), which would otherwise call back into the fetch without
        // end.
        mListReady = true;
        showWindow();
        return;
    }
    fetchContactsWithGData();
}

void BC_ContactsController::fetchContactsWithGData() {
    if (mController) {
        mController->prepProgressSheetWithText(QStringLiteral("Retrieving Contacts"));
        mController->showProgressSheet();
    }

    mFetching = true;
    // Cleared before the request goes out. Should the fetch end before the wait begins, the flag
    // is set again and waitForTheFetch() returns without entering its loop.
    mContactsOperationTerminated = false;
    setContactsArray({});
    mContactsArray.clear();
    mFeedClient = std::make_unique<ContactsFeedClient>();
    mFeedClient->setUserAgent(mVersionString);
    mFeedClient->setShouldFollowNextLinks(true);
    mFeedClient->setServiceVersion(QStringLiteral("2.0"));
    mFeedClient->setAuthorizationToken(mToken);

    ContactsQuery query(
        ContactsQuery::contactsFeedUrl(tessaro::contactsUrl(), QStringLiteral("thin")));
    query.setShouldShowDeleted(false);
    query.setMaxResults(kContactsMaxResults);

    // The callbacks are passed as method names, so the compiler will not notice if either method
    // is renamed without changing the string.
    mTicket =
        mFeedClient->fetchFeed(query, this, "contactsFetchDidComplete", "contactsFetchDidFail");
    mTicketWasSet = true;

    waitForTheFetch();
}

void BC_ContactsController::waitForTheFetch() {
    // The fetch ends from inside this loop, which sleeps until something happens. Should
    // someone else end it first (the application quitting), the end comes later from the outer
    // loop.
    if (mContactsOperationTerminated)
        return;
    QEventLoop wait;
    // Points to a local object, so it is valid only while exec() runs and is cleared straight
    // after.
    mWaitLoop = &wait;
    const QPointer<BC_ContactsController> alive(this);
    wait.exec();
    // The controller may be deleted by an event handled inside the loop; its members must not be
    // touched then.
    if (alive)
        mWaitLoop = nullptr;
}

// Does nothing when no wait is running. quit() only asks the loop to end: exec() returns once
// control is back in the loop, so what a caller does after endWait(), such as opening the sheet,
// still happens first.
void BC_ContactsController::endWait() {
    if (mWaitLoop)
        mWaitLoop->quit();
}

void BC_ContactsController::releaseTicket() {
    mTicket = nullptr;
    mFeedClient.reset();
}

void BC_ContactsController::contactsFetchDidComplete(ContactsFeedTicket* ticket,
                                                     std::shared_ptr<ContactsFeed> feed) {
    // Both flags change before anything else, as the showWindow() call at the end returns at once
    // while mFetching is set.
    mContactsOperationTerminated = true;
    mFetching = false;
    // Noted first, because releaseTicket() drops the client and the ticket should not be used
    // after that.
    const bool hadTicket = ticket != nullptr;
    releaseTicket();
    mFeed = std::move(feed);
    // Without a ticket or a feed the list stays empty, as the start of the fetch left it, and the
    // sheet opens with its note.
    if (hadTicket && mFeed) {
        if (mController)
            mController->prepProgressSheetWithText(QStringLiteral("Parsing Contacts"));
        prepareGDataTicketAsContactsArrayWithFeed(*mFeed);
    }
    if (mController)
        mController->hideProgressSheet();
    endWait();
    mListReady = true;
    showWindow();
}

// The list is not marked ready, so the sheet stays closed and the next showWindow() tries the
// fetch again.
void BC_ContactsController::contactsFetchDidFail(ContactsFeedTicket* ticket,
                                                 const ContactsFeedError& error) {
    // The description is read before releaseTicket() lets the client go.
    const QString fetch = ticket ? ticket->description() : QStringLiteral("(none)");
    releaseTicket();
    tessaro::logLine(QStringLiteral("GData contacts error, ticket: %1").arg(fetch));
    tessaro::logLine(QStringLiteral("Feed Description: %1").arg(error.description));
    mFeed.reset();
    mContactsOperationTerminated = true;
    mFetching = false;
    if (mController)
        mController->hideProgressSheet();
    // Shown on the host window, since the picker sheet is not open at this point.
    beginAlertSheet(QStringLiteral("GData Error"),
                    hostLocalized("Your Gmail Contacts could not be retrieved."),
                    hostLocalized("OK"), QString(), mParentWindow);
    endWait();
}

void BC_ContactsController::prepareGDataTicketAsContactsArrayWithFeed(const ContactsFeed& feed) {
    setContactsArray(contactsArrayFromFeed(feed));
    // The shown list was emptied when the fetch began, so appending gives exactly the full list.
    mContactsArray.append(mContactsArrayFull);
}

void BC_ContactsController::fetchContactsFromDesktop(bool addressBooks, bool vCardFolder) {
    if (mController) {
        mController->prepProgressSheetWithText(QStringLiteral("Retrieving Contacts"));
        mController->showProgressSheet();
    }
    mFetching = true;
    mTicketWasSet = true;
    mContactsOperationTerminated = false;
    mDesktopContacts.clear();

    mSources.clear();
    if (addressBooks)
        mSources.push_back(std::make_unique<EdsContactsSource>());
    if (vCardFolder)
        mSources.push_back(std::make_unique<VCardFolderSource>());
    // One empty slot per source. An empty slot means no answer yet, whereas an empty list is an
    // answer without contacts.
    mSourceContacts.assign(mSources.size(), std::nullopt);
    for (size_t i = 0; i < mSources.size(); ++i) {
        // The captured index ties each answer to its source's slot, whatever order the answers
        // come in.
        connect(
            mSources[i].get(), &ContactsSource::finished, this,
            [this, i](const QList<BC_SimpleContact>& contacts) { sourceFinished(i, contacts); });
    }
    mSourcesTimeLimit->start(tessaro::scaledMilliseconds(kContactsSourcesTimeLimitMs));
    for (const std::unique_ptr<ContactsSource>& source : mSources)
        source->start();
    // With no source there is no finished signal to wait for, so the fetch is ended by hand with
    // an empty list.
    if (mSources.empty()) {
        endDesktopFetch();
        return;
    }

    // As for the feed, the sheet is open before this returns.
    waitForTheFetch();
}

void BC_ContactsController::sourceFinished(size_t index, const QList<BC_SimpleContact>& contacts) {
    // Takes one answer per source. A second one finds its slot filled, and one that comes after
    // the end finds no slots at all.
    if (index >= mSourceContacts.size() || mSourceContacts[index])
        return;
    mSourceContacts[index] = contacts;
    if (std::all_of(mSourceContacts.cbegin(), mSourceContacts.cend(),
                    [](const auto& answer) { return answer.has_value(); }))
        endDesktopFetch();
}

// Contacts that have arrived are kept. Each source still silent is logged, cancelled and given an
// empty answer, so one slow address book cannot keep the sheet from opening.
void BC_ContactsController::sourcesTimeLimitReached() {
    for (size_t i = 0; i < mSources.size(); ++i) {
        if (mSourceContacts[i])
            continue;
        tessaro::logLine(
            QStringLiteral("Contacts: %1 did not answer within %2 seconds; shown without them.")
                .arg(mSources[i]->description())
                .arg(kContactsSourcesTimeLimitMs / 1000));
        mSources[i]->cancel();
        mSourceContacts[i] = QList<BC_SimpleContact>();
    }
    endDesktopFetch();
}

void BC_ContactsController::endDesktopFetch() {
    // The last answer and the time limit can both lead here; only the first of them ends the
    // fetch.
    if (mContactsOperationTerminated)
        return;
    mSourcesTimeLimit->stop();
    mContactsOperationTerminated = true;
    mFetching = false;
    // Joined in the order of the sources and not of their answers. The address books come before
    // the vCard folder, so for an address found in both, the address book's name and spelling win.
    for (std::optional<QList<BC_SimpleContact>>& answer : mSourceContacts) {
        if (answer)
            mDesktopContacts.append(std::move(*answer));
    }
    mSourceContacts.clear();
    // This may run inside a source's own signal: it goes once that has returned.
    for (std::unique_ptr<ContactsSource>& source : mSources)
        source.release()->deleteLater();
    mSources.clear();

    if (mController)
        mController->prepProgressSheetWithText(QStringLiteral("Parsing Contacts"));
    // Built from mDesktopContacts, which is kept so that an import can add to it and rebuild the
    // list without another fetch.
    setContactsArray(contactsArrayFromRecords(mDesktopContacts, true));
    mContactsArray = mContactsArrayFull;
    if (mController)
        mController->hideProgressSheet();
    endWait();
    mListReady = true;
    showWindow();
}

// --- Import
// ---------------------------------------------------------------------------------------

void BC_ContactsController::importVCard() {
    auto* chooser = new QFileDialog(mWindow, tr("Import vCard"), QDir::homePath(),
                                    tr("vCard files (*.vcf *.vcard);;All files (*)"));
    chooser->setObjectName(QStringLiteral("importVCardChooser"));
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted only when a file is accepted; cancelling the chooser changes nothing.
    connect(chooser, &QFileDialog::fileSelected, this,
            [this](const QString& path) { importVCardFile(path); });
    chooser->open();
}

bool BC_ContactsController::importVCardFile(const QString& path) {
    const VCardImport imported = copyIntoContactsFolder(path);
    // An empty target path means that nothing was copied. The card count tells the two reasons
    // apart: 0 for a file without a readable vCard, more for a copy that failed.
    if (imported.copiedTo.isEmpty()) {
        const QString name = QFileInfo(path).fileName();
        const QString message =
            imported.cards == 0
                ? tr("\u201c%1\u201d holds no vCard that can be read, so nothing was copied.")
                      .arg(name)
                : tr("\u201c%1\u201d could not be copied into %2.")
                      .arg(name, QDir::toNativeSeparators(contactsFolder()));
        beginAlertSheet(tr("No Contacts Imported"), message, hostLocalized("OK"), QString(),
                        mWindow);
        return false;
    }
    // Imported contacts go last, so an address already listed keeps its entry and gains at most a
    // missing name.
    mDesktopContacts.append(imported.contacts);
    setContactsArray(contactsArrayFromRecords(mDesktopContacts, true));
    measureColumns();
    showSourcesNote();
    // Applies the text in the search field to the new list and reloads the table, so an import
    // does not undo a search.
    searchContacts();
    return true;
}

// --- Actions
// --------------------------------------------------------------------------------------

void BC_ContactsController::searchContacts() {
    const QString text = contactsSearch->text();
    if (text.isEmpty()) {
        mContactsArray = mContactsArrayFull;
    } else {
        // Containment of the text as it stands: no pattern characters.
        const QString wanted = searchForm(text);
        mContactsArray.clear();
        // The form covers the whole entry, so a part of the address matches as well as a part of
        // the name.
        for (qsizetype i = 0; i < mContactsArrayFull.size(); ++i) {
            if (mContactsArrayFullSearchForms.at(i).contains(wanted))
                mContactsArray << mContactsArrayFull.at(i);
        }
    }
    reloadData(contactsSheetContactsTable);
}

void BC_ContactsController::addRecipient() {
    // The sets only answer whether an entry is known; the lists beside them keep the order in
    // which entries were added.
    QSet<QString> noted(mRecipientsArrayTemp.cbegin(), mRecipientsArrayTemp.cend());
    QSet<QString> present(mRecipientsArray.cbegin(), mRecipientsArray.cend());
    for (const int row : selectedRows(contactsSheetContactsTable)) {
        if (row >= mContactsArray.size())
            continue;
        const QString& entry = mContactsArray.at(row);
        // Notes each picked entry once, even if it is among the recipients already, so this list
        // can hold more than Add really inserted.
        if (!noted.contains(entry)) {
            noted.insert(entry);
            mRecipientsArrayTemp << entry;
        }
        if (!present.contains(entry)) {
            present.insert(entry);
            mRecipientsArray << entry;
            // Marks the entry as Add's own, which is what cancelContacts() goes by.
            mRecipientInsertedByAdd << true;
        }
    }
    reloadData(contactsSheetRecipientsTable);
}

void BC_ContactsController::removeRecipient() {
    const QList<int> rows = selectedRows(contactsSheetRecipientsTable);
    QStringList kept;
    QList<bool> keptFlags;
    // Walks the recipients and the ascending selected rows together in one pass. With rows 1 and 3
    // selected out of five, entries 0, 2 and 4 are kept.
    qsizetype next = 0;
    for (qsizetype i = 0; i < mRecipientsArray.size(); ++i) {
        while (next < rows.size() && rows.at(next) < i)
            ++next;
        if (next < rows.size() && rows.at(next) == i)
            continue;
        kept << mRecipientsArray.at(i);
        // The flag moves along with its entry; a flag out of step would make Cancel remove the
        // wrong recipient.
        keptFlags << mRecipientInsertedByAdd.at(i);
    }
    mRecipientsArray = kept;
    mRecipientInsertedByAdd = keptFlags;
    reloadData(contactsSheetRecipientsTable);
}

void BC_ContactsController::doneContacts() {
    // The recipients stay as they are. The argument below says whether the picker was cancelled.
    mWindow->hide();
    if (mController)
        mController->contactsDidEnd(false);
}

void BC_ContactsController::cancelContacts() {
    // Take back exactly the entries Add put in; equal ones that were there before stay.
    for (qsizetype i = mRecipientsArray.size() - 1; i >= 0; --i) {
        // Going from the end, a removal shifts only entries that have been dealt with, so the
        // indexes still to come remain right.
        if (mRecipientInsertedByAdd.at(i)) {
            mRecipientsArray.removeAt(i);
            mRecipientInsertedByAdd.removeAt(i);
        }
    }
    mRecipientsArrayTemp.clear();
    mWindow->hide();
    if (mController)
        mController->contactsDidEnd(true);
}

// --- Table data source
// ----------------------------------------------------------------------------

int BC_ContactsController::numberOfRowsInTableView(const QAbstractItemView* table) const {
    // Counts the list narrowed by the search and not the full one; tableView() must read from the
    // same list.
    if (table == contactsSheetContactsTable)
        return int(mContactsArray.size());
    if (table == contactsSheetRecipientsTable)
        return int(mRecipientsArray.size());
    return 0;
}

QVariant BC_ContactsController::tableView(const QAbstractItemView* table, int, int row) const {
    if (table == contactsSheetContactsTable) {
        // A row out of range is logged and gives an empty value, so a view with outdated rows
        // shows a blank cell.
        if (!parameterAssert(row >= 0 && row < mContactsArray.size(),
                             "row >= 0 && row < [mContactsArray count]"))
            return {};
        return mContactsArray.at(row);
    }
    if (table == contactsSheetRecipientsTable) {
        if (!parameterAssert(row >= 0 && row < mRecipientsArray.size(),
                             "row >= 0 && row < [mRecipientsArray count]"))
            return {};
        return mRecipientsArray.at(row);
    }
    return {};
}
