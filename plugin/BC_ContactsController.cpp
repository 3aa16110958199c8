#include "BC_ContactsController.h"

#include "AlertSheet.h"
#include "BC_PluginController.h"
#include "Sheet.h"
#include "core/Settings.h"
#include "core/SystemLog.h"
#include "exportplugin/HostLocalization.h"
#include "exportplugin/TessaroNames.h"

#include "ui_Contacts.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemSelection>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QTableView>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

// Serves one table from the picker's data source methods.
class ContactsTableModel : public QAbstractTableModel {
public:
    ContactsTableModel(BC_ContactsController* source, QTableView* table)
        : QAbstractTableModel(source), mSource(source), mTable(table),
          mTitle(table->property("columnTitle").toString()) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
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
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLower();
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString form;
    form.reserve(decomposed.size());
    for (const char32_t ch : decomposed.toUcs4()) {
        if (QChar::category(ch) != QChar::Mark_NonSpacing)
            form.append(QStringView(QChar::fromUcs4(ch)));
    }
    return form.toCaseFolded();
}

QString sortKey(const ContactsFeedEntry& entry) {
    const QString& key = entry.title.isEmpty() ? entry.primaryEmailAddress : entry.title;
    return key.normalized(QString::NormalizationForm_D);
}

int compareSortKeys(const QString& a, const QString& b) {
    const int order = a.compare(b, Qt::CaseSensitive);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The table's selected rows, ascending.
QList<int> selectedRows(const QTableView* table) {
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows << index.row();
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

QString recipientStringForContact(const QString& name, const QString& address) {
    if (name.isEmpty())
        return QStringLiteral("<%1>").arg(address);
    return QStringLiteral("\"%1\" <%2>").arg(name, address);
}

int sortGDataFeedArray(const ContactsFeedEntry& a, const ContactsFeedEntry& b, void*) {
    return compareSortKeys(sortKey(a), sortKey(b));
}

QStringList contactsArrayFromFeed(const ContactsFeed& feed) {
    const QList<ContactsFeedEntry>& entries = feed.entries;
    // Keys once per entry rather than once per comparison.
    std::vector<QString> keys;
    keys.reserve(entries.size());
    for (const ContactsFeedEntry& entry : entries)
        keys.push_back(sortKey(entry));
    std::vector<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) {
        return compareSortKeys(keys[a], keys[b]) < 0;
    });

    QStringList contacts;
    contacts.reserve(entries.size());
    for (const qsizetype index : order) {
        const ContactsFeedEntry& entry = entries.at(index);
        if (entry.primaryEmailAddress.isEmpty())
            continue;
        contacts << recipientStringForContact(entry.title, entry.primaryEmailAddress);
    }
    return contacts;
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

    mContactsModel = new ContactsTableModel(this, contactsSheetContactsTable);
    mRecipientsModel = new ContactsTableModel(this, contactsSheetRecipientsTable);
    contactsSheetContactsTable->setModel(mContactsModel);
    contactsSheetRecipientsTable->setModel(mRecipientsModel);

    connect(contactsSearch, &QLineEdit::textChanged, this, &BC_ContactsController::searchContacts);
    connect(addRecipientButton, &QPushButton::clicked, this, &BC_ContactsController::addRecipient);
    connect(removeRecipientButton, &QPushButton::clicked, this,
            &BC_ContactsController::removeRecipient);
    connect(doneContactsButton, &QPushButton::clicked, this, &BC_ContactsController::doneContacts);
    connect(cancelContactsButton, &QPushButton::clicked, this,
            &BC_ContactsController::cancelContacts);
    // Escape and the window's close box end the sheet as Cancel does.
    connect(sheet, &Sheet::escapePressed, cancelContactsButton, &QPushButton::click);

    awakeFromNib();
}

BC_ContactsController::~BC_ContactsController() {
    endWait();
    mFeedClient.reset();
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
    mColumnWidth = -1;
    mContactsArrayFullSearchForms.clear();
    mContactsArrayFullSearchForms.reserve(array.size());
    for (const QString& entry : array)
        mContactsArrayFullSearchForms << searchForm(entry);
}

void BC_ContactsController::setRecipientsArray(const QStringList& array) {
    mRecipientsArray = array;
    mRecipientInsertedByAdd = QList<bool>(array.size(), false);
}

// --- Showing
// --------------------------------------------------------------------------------------

void BC_ContactsController::showWindow() {
    if (!mTicketWasSet) {
        fetchContactsWithGData();
        return;
    }
    // Still fetching (only a call from inside the wait gets here), or already on screen.
    if (!mContactsOperationTerminated || !mWindow || mWindow->isVisible())
        return;

    {
        const QSignalBlocker quiet(contactsSearch);
        contactsSearch->setText(QString());
    }
    mContactsArray = mContactsArrayFull;

    // The shown list is the full list here, which changes only with setContactsArray: measure
    // once per full list, as thousands of contacts take a while.
    if (mColumnWidth < 0) {
        const QFontMetricsF metrics(QApplication::font());
        mColumnWidth = 0;
        for (const QString& entry : std::as_const(mContactsArray))
            mColumnWidth =
                std::max(mColumnWidth, int(std::trunc(metrics.horizontalAdvance(entry))));
    }
    for (QTableView* table : {contactsSheetContactsTable, contactsSheetRecipientsTable}) {
        // Never narrower than the header allows, so a column cannot vanish.
        table->setColumnWidth(
            0, std::max(mColumnWidth, table->horizontalHeader()->minimumSectionSize()));
    }

    reloadData(contactsSheetContactsTable);
    reloadData(contactsSheetRecipientsTable);
    mWindow->open();
}

void BC_ContactsController::reloadData(QTableView* table) {
    // Selected row numbers stay selected across a reload, as far as the list still reaches.
    const QList<int> rows = selectedRows(table);
    auto* model = table == contactsSheetContactsTable ? mContactsModel : mRecipientsModel;
    model->reload();
    const int count = model->rowCount();
    QItemSelection selection;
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

void BC_ContactsController::fetchContactsWithGData() {
    if (mController) {
        mController->prepProgressSheetWithText(QStringLiteral("Retrieving Contacts"));
        mController->showProgressSheet();
    }

    mFeedClient = std::make_unique<ContactsFeedClient>();
    mFeedClient->setUserAgent(mVersionString);
    mFeedClient->setShouldFollowNextLinks(true);
    mFeedClient->setServiceVersion(QStringLiteral("2.0"));
    mFeedClient->setAuthorizationToken(mToken);

    ContactsQuery query(
        ContactsQuery::contactsFeedUrl(tessaro::contactsUrl(), QStringLiteral("thin")));
    query.setShouldShowDeleted(false);
    query.setMaxResults(kContactsMaxResults);

    mTicket =
        mFeedClient->fetchFeed(query, this, "contactsFetchDidComplete", "contactsFetchDidFail");
    mTicketWasSet = true;

    // Both callbacks come from inside this loop, which sleeps until something happens. Should
    // someone else end it first (the application quitting), the callback comes later from the
    // outer loop.
    if (!mContactsOperationTerminated) {
        QEventLoop wait;
        mWaitLoop = &wait;
        const QPointer<BC_ContactsController> alive(this);
        wait.exec();
        if (alive)
            mWaitLoop = nullptr;
    }
}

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
    mContactsOperationTerminated = true;
    const bool hadTicket = ticket != nullptr;
    releaseTicket();
    mFeed = std::move(feed);
    if (hadTicket && mFeed) {
        if (mController)
            mController->prepProgressSheetWithText(QStringLiteral("Parsing Contacts"));
        prepareGDataTicketAsContactsArrayWithFeed(*mFeed);
    }
    if (mController)
        mController->hideProgressSheet();
    endWait();
    showWindow();
}

void BC_ContactsController::contactsFetchDidFail(ContactsFeedTicket* ticket,
                                                 const ContactsFeedError& error) {
    const QString fetch = ticket ? ticket->description() : QStringLiteral("(none)");
    releaseTicket();
    tessaro::logLine(QStringLiteral("GData contacts error, ticket: %1").arg(fetch));
    tessaro::logLine(QStringLiteral("Feed Description: %1").arg(error.description));
    mFeed.reset();
    mContactsOperationTerminated = true;
    if (mController)
        mController->hideProgressSheet();
    beginAlertSheet(QStringLiteral("GData Error"),
                    hostLocalized("Your Gmail Contacts could not be retrieved."),
                    hostLocalized("OK"), QString(), mParentWindow);
    endWait();
}

void BC_ContactsController::prepareGDataTicketAsContactsArrayWithFeed(const ContactsFeed& feed) {
    setContactsArray(contactsArrayFromFeed(feed));
    mContactsArray.append(mContactsArrayFull);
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
        for (qsizetype i = 0; i < mContactsArrayFull.size(); ++i) {
            if (mContactsArrayFullSearchForms.at(i).contains(wanted))
                mContactsArray << mContactsArrayFull.at(i);
        }
    }
    reloadData(contactsSheetContactsTable);
}

void BC_ContactsController::addRecipient() {
    QSet<QString> noted(mRecipientsArrayTemp.cbegin(), mRecipientsArrayTemp.cend());
    QSet<QString> present(mRecipientsArray.cbegin(), mRecipientsArray.cend());
    for (const int row : selectedRows(contactsSheetContactsTable)) {
        if (row >= mContactsArray.size())
            continue;
        const QString& entry = mContactsArray.at(row);
        if (!noted.contains(entry)) {
            noted.insert(entry);
            mRecipientsArrayTemp << entry;
        }
        if (!present.contains(entry)) {
            present.insert(entry);
            mRecipientsArray << entry;
            mRecipientInsertedByAdd << true;
        }
    }
    reloadData(contactsSheetRecipientsTable);
}

void BC_ContactsController::removeRecipient() {
    const QList<int> rows = selectedRows(contactsSheetRecipientsTable);
    QStringList kept;
    QList<bool> keptFlags;
    qsizetype next = 0;
    for (qsizetype i = 0; i < mRecipientsArray.size(); ++i) {
        while (next < rows.size() && rows.at(next) < i)
            ++next;
        if (next < rows.size() && rows.at(next) == i)
            continue;
        kept << mRecipientsArray.at(i);
        keptFlags << mRecipientInsertedByAdd.at(i);
    }
    mRecipientsArray = kept;
    mRecipientInsertedByAdd = keptFlags;
    reloadData(contactsSheetRecipientsTable);
}

void BC_ContactsController::doneContacts() {
    mWindow->hide();
    if (mController)
        mController->contactsDidEnd(false);
}

void BC_ContactsController::cancelContacts() {
    // Take back exactly the entries Add put in; equal ones that were there before stay.
    for (qsizetype i = mRecipientsArray.size() - 1; i >= 0; --i) {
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
    if (table == contactsSheetContactsTable)
        return int(mContactsArray.size());
    if (table == contactsSheetRecipientsTable)
        return int(mRecipientsArray.size());
    return 0;
}

QVariant BC_ContactsController::tableView(const QAbstractItemView* table, int, int row) const {
    if (table == contactsSheetContactsTable) {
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
