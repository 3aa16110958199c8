// A small export plug-in for the host's tests. It writes every protocol call it receives into
// its settings view's "calls" property, so a test sees what the host did and in which order.
// Its view carries the Tessaro plug-in's compose fields and login sheet by name (a signed-in
// state is one click away), so a scripted send can drive it; startExport notes what they hold.
// Its box claims the key equivalents listed in the view's "claimedKeys" property. The view's
// "outcome" property makes Export end as a send does: "success", "retry" (a failure that offers
// Try Again and Quit), or "modal" (an application-modal alert while Export is still pressed).
// Set-up puts up the login sheet with "askLogin", or signs in by itself with "signInAtSetUp";
// with "signInFails" every sign-in ends in the failure alert.

#include "exportplugin/ExportPlugin.h"
#include "exportplugin/TessaroNames.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <cstring>

namespace {

namespace outlet = tessaro::outlet;

// Holds the widgets and does the contacts picking itself, while RecordingPlugin, which owns it,
// answers the protocol and acts out sign-in and sending. The two share their state as dynamic
// properties on this widget: a test sets switches here and reads the list of calls back. Each
// switch is read when the call that uses it arrives, so it can be set after construction but must
// be set before that call.
class RecordingBox : public QWidget, public ExportPluginBoxProtocol {
public:
    RecordingBox() {
        setObjectName(QStringLiteral("recordingView"));
        auto* layout = new QVBoxLayout(this);
        status = add<QLabel>(outlet::kMainViewStatusText, layout);
        status->setText(QStringLiteral("Not Signed In To Gmail"));
        changeUser = add<QPushButton>(outlet::kChangeUserButton, layout);
        contactsButton = add<QPushButton>(outlet::kContactsButton, layout);
        recipient = add<QLineEdit>(outlet::kRecipient, layout);
        subject = add<QLineEdit>(outlet::kSubject, layout);
        msg = add<QPlainTextEdit>(outlet::kMsg, layout);
        size = add<QComboBox>(outlet::kResizePopupMenu, layout);
        // Each entry's data equals its index, 0 to 8, so choosing by index or by data records the
        // same number.
        for (int i = 0; i < 9; ++i)
            size->addItem(QString::number(i), i);
        bcc = add<QComboBox>(outlet::kBccButton, layout);
        bcc->addItem(QStringLiteral("Cc"), 0);
        bcc->addItem(QStringLiteral("Bcc"), 1);
        removeLocation = add<QCheckBox>(outlet::kRemoveLocationButton, layout);

        // As a child of the view, the sheet can be found from it and is deleted with it, yet it
        // still opens as a window of its own.
        loginSheet = new QDialog(this);
        tessaro::named(loginSheet, outlet::kLoginSheet);
        loginSheet->setWindowModality(Qt::WindowModal);
        auto* sheetLayout = new QVBoxLayout(loginSheet);
        account = add<QLineEdit>(outlet::kGmailAccount, sheetLayout);
        domain = add<QLineEdit>(outlet::kGmailDomain, sheetLayout);
        domain->setText(QStringLiteral("default.example"));
        password = add<QLineEdit>(outlet::kGmailPasswd, sheetLayout);
        save = add<QCheckBox>(outlet::kSaveAccountInfoButton, sheetLayout);
        cancelLogin = add<QPushButton>(outlet::kCancelLoginButton, sheetLayout);
        login = add<QPushButton>(outlet::kLoginButton, sheetLayout);

        // The contacts picker: a search that hides the rows it does not match, Add and Done.
        contacts = new QDialog(this);
        tessaro::named(contacts, outlet::kContactsWindow);
        contacts->setWindowModality(Qt::WindowModal);
        auto* contactsLayout = new QVBoxLayout(contacts);
        search = add<QLineEdit>(outlet::kContactsSearch, contactsLayout);
        table = add<QTableView>(outlet::kContactsSheetContactsTable, contactsLayout);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // The table does not take ownership of the model, which is a member of this box. setModel
        // also creates the selection model that the Add button reads.
        table->setModel(&people);
        // The first name has a comma inside its quotes, the same character that joins recipients
        // below, and the second entry has no name at all.
        for (const char* person :
             {"\"Munro, Jo\" <jo@example.com>", "<ann@example.com>", "\"Mu Li\" <li@example.com>"})
            people.appendRow(new QStandardItem(QString::fromUtf8(person)));
        addRecipient = add<QPushButton>(outlet::kAddRecipientButton, contactsLayout);
        doneContacts = add<QPushButton>(outlet::kDoneContactsButton, contactsLayout);
        // Matches any part of the text, address included: "mu" keeps Munro and Mu Li and hides
        // ann. An empty search matches everything and brings all rows back.
        QObject::connect(search, &QLineEdit::textChanged, contacts, [this](const QString& text) {
            for (int row = 0; row < people.rowCount(); ++row)
                table->setRowHidden(row,
                                    !people.item(row)->text().contains(text, Qt::CaseInsensitive));
        });
        QObject::connect(addRecipient, &QPushButton::clicked, contacts, [this] {
            // selectedRows lists rows whose every column is selected; with a single column, one
            // selected cell is enough. Hiding rows does not renumber them, so the view's row is
            // also the model's row.
            for (const QModelIndex& index : table->selectionModel()->selectedRows())
                picked << people.item(index.row())->text();
        });
        QObject::connect(doneContacts, &QPushButton::clicked, contacts, [this] {
            contacts->hide();
            recipient->setText((QStringList{recipient->text()} + picked).join(QLatin1Char(',')));
        });
    }
    bool performKeyEquivalent(QKeyEvent* event) override {
        // Only the key code is compared, not the modifiers. Without the property the list is empty
        // and no key is claimed.
        return property("claimedKeys").toList().contains(QVariant(event->key()));
    }

    // The new widget's parent is the widget the layout was installed on, so the same helper serves
    // the view and both dialogs. The layout must already have its widget when this is called.
    template <typename T> T* add(const char* name, QLayout* layout) {
        auto* widget = tessaro::named(new T(layout->parentWidget()), name);
        layout->addWidget(widget);
        return widget;
    }

    QLabel* status;
    QPushButton* changeUser;
    QPushButton* contactsButton;
    QDialog* contacts;
    QLineEdit* search;
    QTableView* table;
    QStandardItemModel people;
    QStringList picked;
    QPushButton* addRecipient;
    QPushButton* doneContacts;
    QLineEdit* recipient;
    QLineEdit* subject;
    QPlainTextEdit* msg;
    QComboBox* size;
    QComboBox* bcc;
    QCheckBox* removeLocation;
    QDialog* loginSheet;
    QLineEdit* account;
    QLineEdit* domain;
    QLineEdit* password;
    QCheckBox* save;
    QPushButton* cancelLogin;
    QPushButton* login;
};

// Not a QObject itself, so its connections and the set-up timer use the view or one of its widgets
// as context and end when that is destroyed.
class RecordingPlugin : public ExportPluginProtocol {
public:
    explicit RecordingPlugin(ExportMgr* manager) : mManager(manager), mView(new RecordingBox) {
        QObject::connect(mView->login, &QPushButton::clicked, mView, [this] {
            // All four values go into one arg call, which replaces the markers in a single pass,
            // so a password containing "%1" is recorded as typed.
            record(
                QStringLiteral("signIn %1@%2 password=%3 save=%4")
                    .arg(mView->account->text(), mView->domain->text(), mView->password->text(),
                         mView->save->isChecked() ? QStringLiteral("yes") : QStringLiteral("no")));
            // Hidden before the outcome is decided, because a failed sign-in opens the sheet again
            // once its alert is closed.
            mView->loginSheet->hide();
            endSignIn();
        });
        QObject::connect(mView->changeUser, &QPushButton::clicked, mView, [this] {
            record(QStringLiteral("changeUser"));
            mView->loginSheet->open();
        });
        // Like a fetch, the Contacts button turns a nested event loop before the picker opens.
        QObject::connect(mView->contactsButton, &QPushButton::clicked, mView, [this] {
            record(QStringLiteral("fetching contacts"));
            // The click does not return until the timer ends this loop after about 100 ms. Other
            // events are delivered meanwhile, so further calls can be recorded before the picker
            // opens.
            QEventLoop fetch;
            QTimer::singleShot(100, &fetch, &QEventLoop::quit);
            fetch.exec();
            mView->contacts->open();
        });
        QObject::connect(mView->cancelLogin, &QPushButton::clicked, mView, [this] {
            record(QStringLiteral("login cancelled"));
            mView->loginSheet->hide();
        });
    }
    // If a parent widget has already deleted the view, the QPointer is null and this delete does
    // nothing.
    ~RecordingPlugin() override { delete mView.data(); }

    bool handlesMovieFiles() override { return false; }
    QWidget* settingsView() override { return mView; }
    QWidget* firstView() override { return nullptr; }
    QWidget* lastView() override { return nullptr; }
    void viewWillBeActivated() override {
        record(QStringLiteral("activated"));
        // Set-up's sign-in step comes later, as the plug-in's does, and the view says so.
        const bool askLogin = mView->property("askLogin").toBool();
        if (!askLogin && !mView->property("signInAtSetUp").toBool())
            return;
        // Set before returning, so a caller that looks right after activation already sees that a
        // sign-in is coming. The timer clears it just before the sheet opens or the sign-in ends.
        // With both switches set, askLogin wins.
        mView->setProperty(tessaro::kSignInPendingProperty, true);
        QTimer::singleShot(50, mView, [this, askLogin] {
            mView->setProperty(tessaro::kSignInPendingProperty, false);
            if (askLogin) {
                mView->loginSheet->open();
            } else {
                record(QStringLiteral("signIn stored"));
                endSignIn();
            }
        });
    }
    void viewWillBeDeactivated() override { record(QStringLiteral("deactivated")); }
    // Activation, deactivation, startExport and cancelExport leave an entry in the list; the plain
    // answers from here on do not.
    QString requiredFileType() override { return QString(); }
    bool wantsDestinationPrompt() override { return false; }
    QString getDestinationPath() override { return QStringLiteral("/destination/of/recording"); }
    QString defaultFileName() override { return QString(); }
    QString defaultDirectory() override { return QString(); }
    bool treatSingleSelectionDifferently() override { return false; }
    bool validateUserCreatedPath(const QString&) override { return true; }
    void clickExport() override {}
    void startExport(const QString& path) override {
        // Shift is read from an application property, not from the keyboard, so a test can set it
        // without pressing a key.
        const bool shift = qApp->property(tessaro::kShiftHeldProperty).toBool();
        record(QStringLiteral("startExport %1 shift=%2 images=%3")
                   .arg(path, shift ? QStringLiteral("yes") : QStringLiteral("no"))
                   .arg(mManager->imageCount()));
        // Off unless asked for, so that an export normally adds just its startExport entry before
        // any outcome.
        if (mView->property("recordFields").toBool())
            record(QStringLiteral("fields to=%1 subject=%2 msg=%3 size=%4 bcc=%5 removeLocation=%6")
                       .arg(mView->recipient->text(), mView->subject->text(),
                            mView->msg->toPlainText())
                       .arg(mView->size->currentData().toInt())
                       .arg(mView->bcc->currentData().toInt())
                       .arg(int(mView->removeLocation->isChecked())));
        if (mView->property("disableOnExport").toBool())
            mManager->exportController()->disableControls();
        // With the property unset or holding another value, the method simply returns: no alert
        // appears and nothing ends the export.
        const QString outcome = mView->property("outcome").toString();
        if (outcome == QStringLiteral("modal")) {
            QMessageBox modal(QMessageBox::Warning, QString(), QStringLiteral("Too large"));
            modal.setInformativeText(QStringLiteral("The pictures exceed\nthe limit."));
            // exec blocks, so startExport returns only after the alert is answered and "modal
            // answered" is recorded. The other outcomes open their alert and return at once.
            modal.exec();
            record(QStringLiteral("modal answered"));
        } else if (outcome == QStringLiteral("success")) {
            // The controls stay disabled while the alert is up; of its answers, only Try Again
            // enables them again.
            mManager->exportController()->disableControls();
            endWith(QString::fromLatin1(tessaro::kSuccessTitle),
                    QStringLiteral("Done Sending Gmail."), false);
        } else if (outcome == QStringLiteral("retry")) {
            mManager->exportController()->disableControls();
            endWith(QString(), QStringLiteral("Message Not Sent: Authentication Failed."), true);
        }
    }
    void performExport(const QString&) override {}
    ExportPluginProgress* progress() override { return nullptr; }
    void lockProgress() override {}
    void unlockProgress() override {}
    void cancelExport() override {
        record(QStringLiteral("cancelExport"));
        // With keepOpenOnCancel the call is only recorded and the controller is not told to
        // cancel.
        if (!mView->property("keepOpenOnCancel").toBool())
            mManager->exportController()->cancel(nullptr);
    }
    QString name() override { return QStringLiteral("Recording"); }
    QString description() override { return QStringLiteral("Records the host's calls."); }

private:
    // Signed in, or, with "signInFails", the plug-in's failure alert, after which the login sheet
    // comes back.
    void endSignIn() {
        if (!mView->property("signInFails").toBool()) {
            mView->status->setText(QString::fromLatin1(tessaro::kSignedInStatus));
            return;
        }
        // Its parent is the window the view sits in, so the alert blocks that whole window. open
        // returns immediately, so the box lives on the heap and deletes itself when closed.
        auto* box = new QMessageBox(mView->window());
        box->setWindowModality(Qt::WindowModal);
        box->setText(QStringLiteral("Authentication Failed"));
        box->setInformativeText(QStringLiteral("BadAuthentication"));
        box->setDefaultButton(box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Any way of closing the alert brings the sheet up, also after a failed signInAtSetUp,
        // when it had not been open before.
        QObject::connect(box, &QMessageBox::finished, mView->loginSheet, &QDialog::open);
        box->open();
    }

    // A window-modal alert on the dialog, answered later, as the send's outcome.
    void endWith(const QString& title, const QString& message, bool offerRetry) {
        auto* box = new QMessageBox(mView->window());
        box->setWindowModality(Qt::WindowModal);
        box->setText(title);
        box->setInformativeText(message);
        QPushButton* first =
            box->addButton(offerRetry ? QStringLiteral("Try Again") : QStringLiteral("OK"),
                           QMessageBox::AcceptRole);
        if (offerRetry)
            box->addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
        box->setDefaultButton(first);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QMessageBox::finished, box, [this, box, first, offerRetry] {
            // Only a click on Try Again counts as a retry. Quit, or the lone OK, which is also the
            // first button, gives "closing" and cancels through the controller. The box can still
            // be asked here, since its deletion on close is deferred.
            const bool again = offerRetry && box->clickedButton() == first;
            record(again ? QStringLiteral("try again") : QStringLiteral("closing"));
            if (again)
                mManager->exportController()->enableControls();
            else
                mManager->exportController()->cancel(nullptr);
        });
        box->open();
    }

    // toStringList returns a copy, so the longer list has to be written back. On the first call
    // the property does not exist yet and reads as an empty list; setProperty then creates it.
    void record(const QString& call) {
        QStringList calls = mView->property("calls").toStringList();
        calls << call;
        mView->setProperty("calls", calls);
    }

    // Not owned: the destructor deletes only the view.
    ExportMgr* mManager;
    QPointer<RecordingBox> mView;
};

} // namespace

#ifndef RECORDING_WITHOUT_FACTORY
// C linkage keeps the symbol name unmangled so it can be looked up by name, and default visibility
// exports it even when the build hides symbols.
extern "C" __attribute__((visibility("default"))) ExportPluginProtocol*
tessaroCreatePrincipalClass(const char* principalClass, ExportMgr* manager) {
    // The null test must come first, since strcmp needs a valid string. Any name but this exact
    // one gets nullptr, not a plug-in.
    if (!principalClass || std::strcmp(principalClass, "RecordingPlugin") != 0)
        return nullptr;
    return new RecordingPlugin(manager);
}
#else
// Built this way, the library still exports a symbol, but a lookup of tessaroCreatePrincipalClass
// in it finds nothing.
extern "C" __attribute__((visibility("default"))) int recordingWithoutFactory() {
    return 1;
}
#endif
