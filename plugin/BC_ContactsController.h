#pragma once

#include "core/Settings.h"
#include "feed/ContactsFeedClient.h"

#include "BC_Framework/BC_Framework.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

class BC_PluginController;
class ContactsSource;
class ContactsTableModel;
class QAbstractItemView;
class QEventLoop;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;
class Sheet;

namespace Ui {
class Contacts;
} // namespace Ui

// Contacts asked for per page.
inline constexpr int kContactsMaxResults = 2000;

// Bounds of what a source may hand the picker: a longer name is cut, an entry with a longer
// address left out.
inline constexpr int kContactNameMaxLength = 1024;
inline constexpr int kContactAddressMaxLength = 254;
// How long the desktop's address books and the vCard folder may take at each opening; what has
// not answered by then is left out of that opening.
inline constexpr int kContactsSourcesTimeLimitMs = 10000;

// One contact as a recipient string: "\"name\" <address>", or "<address>" without a name. The
// name is not trimmed; a double quote or backslash in it is escaped with a backslash, so that
// no name can close the quotes and add an address of its own. A name that the recipient
// field's split would cut even so (a comma right before a quote or a comma) is written as an
// RFC 2047 encoded word instead.
QString recipientStringForContact(const QString& name, const QString& address);

// Order of two feed entries by their sort keys (title, else primary address, else empty):
// plain code-unit comparison after canonical decomposition, so case counts and every capital
// ASCII initial sorts before every lower-case one. -1, 0 or 1; the context is not read.
int sortGDataFeedArray(const ContactsFeedEntry& a, const ContactsFeedEntry& b, void* context);

// The one place where every source's records become the picker's entries, in sort order. A
// name loses its control characters and is cut at kContactNameMaxLength; an entry whose address
// is too long, or holds what would split it into more than one recipient (control characters,
// blanks, angle brackets, commas, semicolons, double quotes), is left out; one log line counts
// what was cut and left out. With oneEntryPerAddress, records of the same address (case
// ignored) give one entry, named where any of them has a name; otherwise equal entries stay.
QStringList contactsArrayFromRecords(QList<BC_SimpleContact> records, bool oneEntryPerAddress);

// The feed's entries that have a primary address, as records.
QList<BC_SimpleContact> contactsFromFeed(const ContactsFeed& feed);

// The recipient strings of the feed's entries that have a primary address, in sort order.
// Equal strings are kept.
QStringList contactsArrayFromFeed(const ContactsFeed& feed);

// The contacts picker: at every opening reads the contacts from where the setting says (the
// feed of the signed-in account, the desktop's address books, the vCard folder), then shows
// them in the sheet "Contacts" on the host window, where the user picks recipients.
class BC_ContactsController : public QObject {
    Q_OBJECT
public:
    // initWithToken:controller:parentWindow:. Neither the controller nor the window is owned.
    BC_ContactsController(const QString& token, BC_PluginController* controller,
                          QWidget* parentWindow);
    ~BC_ContactsController() override;

    void awakeFromNib() {}

    // Fetches the contacts and opens the sheet when they have come.
    void showWindow();

    // The sign-in's token of the moment; empty: the feed is not asked.
    void setToken(const QString& token) { mToken = token; }
    void setContactsSource(tessaro::ContactsSourceChoice choice) { mContactsSource = choice; }

    void setContactsArray(const QStringList& array);                    // the full list
    const QStringList& contactsArray() const { return mContactsArray; } // the shown list
    QStringList recipientsArray() const { return mRecipientsArray; }
    void setRecipientsArray(const QStringList& array);
    void setVersionString(const QString& version) { mVersionString = version; }

    // Starts the fetch and waits, sleeping in a nested event loop, until it has ended. On
    // success the sheet has been opened before this returns.
    void fetchContactsWithGData();
    void prepareGDataTicketAsContactsArrayWithFeed(const ContactsFeed& feed);
    // Reads the desktop's address books and the vCard folder, as asked, at the same time and
    // within kContactsSourcesTimeLimitMs; waits as fetchContactsWithGData does.
    void fetchContactsFromDesktop(bool addressBooks, bool vCardFolder);

    // Copies a vCard file into the contacts folder and shows its contacts at once; a file
    // without a card that can be read is refused with an alert, and nothing is copied.
    bool importVCardFile(const QString& path);

    // Data source of both tables; any other table has no rows.
    int numberOfRowsInTableView(const QAbstractItemView* tableView) const;
    QVariant tableView(const QAbstractItemView* tableView, int column, int row) const;

    // Views for tests and tools.
    QWidget* window() const;
    const QStringList& contactsArrayFull() const { return mContactsArrayFull; }
    bool contactsOperationTerminated() const { return mContactsOperationTerminated; }
    bool fetchStarted() const { return mTicketWasSet; }
    // The first columns' width by the measuring rule at the last showing (-1 before one).
    int contactsColumnWidth() const { return mColumnWidth; }

public Q_SLOTS:
    // The feed client's callbacks.
    void contactsFetchDidComplete(ContactsFeedTicket* ticket, std::shared_ptr<ContactsFeed> feed);
    void contactsFetchDidFail(ContactsFeedTicket* ticket, const ContactsFeedError& error);

    // Actions of the sheet.
    void searchContacts();
    void cancelContacts();
    void doneContacts();
    void addRecipient();
    void removeRecipient();
    void importVCard(); // the file chooser

public:
    // Outlets (the widgets' objectName is the outlet name).
    QTableView* contactsSheetContactsTable = nullptr;
    QTableView* contactsSheetRecipientsTable = nullptr;
    QLineEdit* contactsSearch = nullptr;
    QPushButton* addRecipientButton = nullptr;
    QPushButton* removeRecipientButton = nullptr;
    QPushButton* doneContactsButton = nullptr;
    QPushButton* cancelContactsButton = nullptr;
    QPushButton* importVCardButton = nullptr;
    QLabel* contactsSourcesNote = nullptr; // where contacts come from, when there are none

private:
    void fetchContacts();
    void sourceFinished(size_t index, const QList<BC_SimpleContact>& contacts);
    void sourcesTimeLimitReached();
    void endDesktopFetch();
    void measureColumns();
    void showSourcesNote();
    void reloadData(QTableView* table);
    void releaseTicket();
    void waitForTheFetch();
    void endWait();

    QStringList mContactsArrayFull;
    QStringList mContactsArrayFullSearchForms; // case and diacritics folded, one per entry
    QStringList mContactsArray;
    QStringList mRecipientsArray;
    QList<bool> mRecipientInsertedByAdd; // beside mRecipientsArray: Cancel takes these back
    QStringList mRecipientsArrayTemp;
    bool mContactsOperationTerminated = false;
    bool mFetching = false;
    bool mListReady = false; // a fetch for the coming opening has ended
    tessaro::ContactsSourceChoice mContactsSource = tessaro::ContactsSourceChoice::Auto;
    bool mReadsFolder = false; // the present list includes the vCard folder
    std::vector<std::unique_ptr<ContactsSource>> mSources; // of the running desktop fetch
    std::vector<std::optional<QList<BC_SimpleContact>>> mSourceContacts;
    QTimer* mSourcesTimeLimit = nullptr;
    QList<BC_SimpleContact> mDesktopContacts; // what the desktop's sources gave, with imports
    QString mToken;
    QString mVersionString;
    std::unique_ptr<ContactsFeedClient> mFeedClient; // lives while the fetch runs
    QPointer<ContactsFeedTicket> mTicket;
    bool mTicketWasSet = false; // the mark that the one fetch has been started
    std::shared_ptr<ContactsFeed> mFeed;
    QPointer<QWidget> mParentWindow;
    BC_PluginController* mController;

    std::unique_ptr<Ui::Contacts> mUi;
    QPointer<Sheet> mWindow;
    ContactsTableModel* mContactsModel = nullptr;
    ContactsTableModel* mRecipientsModel = nullptr;
    QEventLoop* mWaitLoop = nullptr;
    int mColumnWidth = -1; // -1: not measured for the present full list
};
