#pragma once

#include "ContactsFeedClient.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class BC_PluginController;
class ContactsTableModel;
class QAbstractItemView;
class QEventLoop;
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

// One contact as a recipient string: "\"name\" <address>", or "<address>" without a name. The
// name goes in as it stands: neither trimmed nor escaped.
QString recipientStringForContact(const QString& name, const QString& address);

// Order of two feed entries by their sort keys (title, else primary address, else empty):
// plain code-unit comparison after canonical decomposition, so case counts and every capital
// ASCII initial sorts before every lower-case one. -1, 0 or 1; the context is not read.
int sortGDataFeedArray(const ContactsFeedEntry& a, const ContactsFeedEntry& b, void* context);

// The recipient strings of the feed's entries that have a primary address, in sort order.
// Equal strings are kept.
QStringList contactsArrayFromFeed(const ContactsFeed& feed);

// The contacts picker: fetches the signed-in user's contacts once, then shows them in the sheet
// "Contacts" on the host window, where the user picks recipients.
class BC_ContactsController : public QObject {
    Q_OBJECT
public:
    // initWithToken:controller:parentWindow:. Neither the controller nor the window is owned.
    BC_ContactsController(const QString& token, BC_PluginController* controller,
                          QWidget* parentWindow);
    ~BC_ContactsController() override;

    void awakeFromNib() {}

    // The first call fetches the contacts and opens the sheet when they have come; every later
    // call opens it at once.
    void showWindow();

    void setContactsArray(const QStringList& array);                    // the full list
    const QStringList& contactsArray() const { return mContactsArray; } // the shown list
    QStringList recipientsArray() const { return mRecipientsArray; }
    void setRecipientsArray(const QStringList& array);
    void setVersionString(const QString& version) { mVersionString = version; }

    // Starts the fetch and waits, sleeping in a nested event loop, until it has ended. On
    // success the sheet has been opened before this returns.
    void fetchContactsWithGData();
    void prepareGDataTicketAsContactsArrayWithFeed(const ContactsFeed& feed);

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

public:
    // Outlets (the widgets' objectName is the outlet name).
    QTableView* contactsSheetContactsTable = nullptr;
    QTableView* contactsSheetRecipientsTable = nullptr;
    QLineEdit* contactsSearch = nullptr;
    QPushButton* addRecipientButton = nullptr;
    QPushButton* removeRecipientButton = nullptr;
    QPushButton* doneContactsButton = nullptr;
    QPushButton* cancelContactsButton = nullptr;

private:
    void reloadData(QTableView* table);
    void releaseTicket();
    void endWait();

    QStringList mContactsArrayFull;
    QStringList mContactsArrayFullSearchForms; // case and diacritics folded, one per entry
    QStringList mContactsArray;
    QStringList mRecipientsArray;
    QList<bool> mRecipientInsertedByAdd; // beside mRecipientsArray: Cancel takes these back
    QStringList mRecipientsArrayTemp;
    bool mContactsOperationTerminated = false;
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
