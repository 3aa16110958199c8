// The sign-in flow of the real controller in a real host window (offscreen), against the accounts
// peer on 127.0.0.1 and the desktop's secret store.

#include "AccountsPeer.h"
#include "KeyringSandbox.h"
#include "support/ScriptedHost.h"
#include "support/WatchWindow.h"

#include "ProgressIndicator.h"
#include "Sheet.h"
#include "TessaroController.h"
#include "core/Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {

// The controller saves and looks up its account under this service name, and the tests clear, read
// and count by it, so it has to match the plug-in's own.
const QString kService = QStringLiteral("Tessaro");
// Compared in full with the main view's status line, so a change of wording or punctuation in the
// plug-in has to be made here too.
const QString kSignedIn = QStringLiteral("Currently Signed in as:");
const QString kSignedOut = QStringLiteral("Not Signed In To Gmail");

// The test's own home and configuration folders, made before the application starts.
QTemporaryDir* gHome = nullptr;

// All four controls must agree. A mixture makes both this and composingControlsOff() false, so a
// test checks the state it expects and doesn't negate the other one.
bool composingControlsOn(const TessaroController* c) {
    return c->subject->isEnabled() && !c->msg->isReadOnly() && c->contactsButton->isEnabled() &&
           c->resizePopupMenu->isEnabled();
}
// The message text is judged by read-only, the other three by enabled.
bool composingControlsOff(const TessaroController* c) {
    return !c->subject->isEnabled() && c->msg->isReadOnly() && !c->contactsButton->isEnabled() &&
           !c->resizePopupMenu->isEnabled();
}

// The sheets as they come onto the host window, in order, and whether each came alone (no other
// sheet of the plug-in on screen at that moment). Also sees what happens while a request blocks.
class SheetWatcher : public QObject {
public:
    // A filter on the application sees the events of every widget, so the sheets need no hook of
    // their own. Sheets shown before the watcher exists are not recorded, and the controller has
    // to outlive the watcher, since the filter reads its sheets on each Show.
    explicit SheetWatcher(TessaroController* c) : mController(c) { qApp->installEventFilter(this); }
    ~SheetWatcher() override { qApp->removeEventFilter(this); }

    QStringList order() const { return mOrder; }
    QString firstProgressText() const { return mFirstProgressText; }
    // Starts true and can only turn false, so it also holds when no sheet came up at all. It says
    // something only together with order().
    bool oneAtATime() const { return mOneAtATime; }

protected:
    // Runs inside the delivery of the Show event, and so also in an event loop nested in a
    // blocking sign-in. It returns false on every path, so that the watched widget still gets its
    // event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        // The login and progress sheets are members of the controller and are known by pointer.
        // Alerts have no such member, so any QMessageBox counts as one. For other widgets, such as
        // labels and buttons, the name stays empty and the event is passed over.
        QString name;
        if (watched == mController->loginSheet)
            name = QStringLiteral("login");
        else if (watched == mController->progressSheet)
            name = QStringLiteral("progress");
        else if (qobject_cast<QMessageBox*>(watched))
            name = QStringLiteral("alert");
        if (name.isEmpty())
            return false;
        // The text is read as the sheet comes up, so it must be set before the sheet is shown.
        // Once a text is held, a later showing in the same test doesn't replace it.
        if (name == QStringLiteral("progress") && mFirstProgressText.isNull())
            mFirstProgressText = mController->progressSheetText->text();
        // The sheet being shown is left out of the count, since it may already report itself as
        // visible.
        int others = 0;
        if (watched != mController->loginSheet && mController->loginSheet->isVisible())
            ++others;
        if (watched != mController->progressSheet && mController->progressSheet->isVisible())
            ++others;
        // A message box with a parent is still a window of its own, so the list of top-level
        // widgets includes it.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != watched && qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                ++others;
        }
        if (others > 0)
            mOneAtATime = false;
        // Each showing adds an entry, so a sheet that comes back is listed again: a refused
        // sign-in gives login, progress, alert, login.
        mOrder << name;
        return false;
    }

private:
    TessaroController* mController;
    QStringList mOrder;
    QString mFirstProgressText;
    bool mOneAtATime = true;
};

} // namespace

// The keyring and the accounts peer serve all tests, while each test gets its own host and
// controller through start(). init() wipes what the shared two remember, so counts of requests and
// stored items begin at zero. A test usually sets the peer's mode, calls start(), drives the
// sheets with the helpers and then compares the view, the sender, the peer's requests and the
// store. Members are destroyed in reverse order, so the host goes before the peer and the keyring.
class SignInTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringSandbox> mKeyring;
    std::unique_ptr<AccountsPeer> mPeer;
    std::unique_ptr<ScriptedHost> mHost;
    // Not owned here: the controller goes away with mHost, so this pointer must be cleared
    // whenever the host is reset.
    TessaroController* c = nullptr;

    // Matches by service without an account, so it doesn't matter who was signed in. The result is
    // ignored because an empty store is a normal case.
    void clearStore() { mKeyring->secretTool({"clear", "service", kService}); }

    // The peer's mode and any stored item must be in place before this call, because with a stored
    // account the controller signs in without further input.
    TessaroController* start() {
        mHost = std::make_unique<ScriptedHost>();
        c = mHost->loadPlugin();
        return c;
    }

    // Fills the login sheet and presses its sign-in button.
    void signInFromSheet(const QString& account, const QString& domain, const QString& password,
                         bool save) {
        // The sheet comes up some time after start() or a press of the change button, hence the
        // wait. A failed check in a helper returns from the helper alone; the calling test goes on
        // with its next line.
        QTRY_VERIFY(c->loginSheet->isVisible());
        c->gmailaccount->setText(account);
        c->gmaildomain->setText(domain);
        c->gmailpasswd->setText(password);
        c->saveAccountInfoButton->setChecked(save);
        QTest::mouseClick(c->loginButton, Qt::LeftButton);
    }

    // Only the address is waited for; the other checks run once, so the controller must have
    // finished its whole update when the address appears. Signing in again with the address
    // already on view would satisfy the wait at once.
    void waitForSignedIn(const QString& address) {
        QTRY_COMPARE(c->mainViewUserText->text(), address);
        QCOMPARE(c->mainViewStatusText->text(), kSignedIn);
        QVERIFY(c->mainViewUserText->isVisible());
        QVERIFY(!c->progressSheet->isVisible());
        QVERIFY(!c->loginSheet->isVisible());
        QVERIFY(mHost->visibleAlerts().isEmpty());
        QVERIFY(composingControlsOn(c));
    }

    // The one alert sheet, once it is up (the progress sheet is down by then), or null.
    QMessageBox* waitForAlert() {
        (void)QTest::qWaitFor([this] { return !mHost->visibleAlerts().isEmpty(); }, 15000);
        // A wait that ran out needs no branch of its own, as the list is then empty and the result
        // null. Null also stands for two alerts at once or a progress sheet still up, so the
        // pointer has to be verified before use.
        const QList<QMessageBox*> alerts = mHost->visibleAlerts();
        return alerts.size() == 1 && !c->progressSheet->isVisible() ? alerts.first() : nullptr;
    }
    // Takes the result of waitForAlert() directly: null is reported as a failure here before
    // anything is dereferenced. Callers don't touch the alert again after the click.
    void pressOnlyButton(QMessageBox* alert) {
        QVERIFY(alert);
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
        alert->buttons().first()->click();
    }

private Q_SLOTS:
    // If a check fails here, QtTest skips all the test functions, so none of them has to ask again
    // whether the keyring and the peer are up.
    void initTestCase() {
        mKeyring = std::make_unique<KeyringSandbox>(); // before the first call into the store
        QVERIFY2(mKeyring->isReady(), qPrintable(mKeyring->errorText()));
        mPeer = std::make_unique<AccountsPeer>();
        QVERIFY2(mPeer->process().isReady(), qPrintable(mPeer->process().errorText()));
        mPeer->useIt();
    }

    // Runs before every data row, not just once per function. A row may therefore count requests
    // from zero and rely on an empty store.
    void init() {
        mPeer->clearRequests();
        mPeer->setMode(QStringLiteral("ok"));
        clearStore();
    }

    // Also runs after a failed test, so a half-finished sign-in can't reach into the next one. The
    // pointer is cleared because its object went with the host.
    void cleanup() {
        mHost.reset();
        c = nullptr;
    }

    // Start-up without a stored account: the login sheet; signing in from it shows the address.
    void signInFromLoginSheet_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("save");
        QTest::newRow("save on") << "alice"
                                 << "example.test"
                                 << "pw-1" << true;
        QTest::newRow("save off") << "alice"
                                  << "example.test"
                                  << "pw-1" << false;
        QTest::newRow("blanks and a second @ kept, save on") << " bob@x.test"
                                                             << "example.test "
                                                             << "pw 2" << true;
        QTest::newRow("outside ASCII, save on") << "jörg"
                                                << "exämple.test"
                                                << "pässwörd ✓" << true;
    }
    void signInFromLoginSheet() {
        QFETCH(QString, account);
        QFETCH(QString, domain);
        QFETCH(QString, password);
        QFETCH(bool, save);
        // Joined here independently of the controller. Were the controller to trim a blank or drop
        // the second @, its address would not be found in the peer's account list below.
        const QString address = account + QLatin1Char('@') + domain;
        mPeer->setMode(QJsonObject{
            {"mode", "accounts"}, {"delay", 0.3}, {"accounts", QJsonObject{{address, password}}}});
        start();
        QCOMPARE(c->mainViewStatusText->text(), kSignedOut);
        QVERIFY(!c->mainViewUserText->isVisible());
        // Made after start(), because it needs the controller, yet early enough: no events were
        // processed since, and the login sheet's first showing is still to come.
        SheetWatcher watcher(c);
        signInFromSheet(account, domain, password, save);
        waitForSignedIn(address);
        // There is no second login entry: after a success the sheet must not return.
        QCOMPARE(watcher.order(), (QStringList{"login", "progress"}));
        QVERIFY(watcher.oneAtATime());
        QCOMPARE(watcher.firstProgressText(), QStringLiteral("Authenticating"));
        QCOMPARE(c->fullUserString(), address);
        QCOMPARE(c->authStatus()->tokenLine, QStringLiteral("Auth=auth-token-value"));
        QCOMPARE(mPeer->requests().size(), 1);

        // Read back with the plug-in's own function, which gets the service alone and returns the
        // account along with the password.
        const BC_KeychainResult stored = GetUserNameAndPasswordKeychain(kService);
        if (save) {
            QCOMPARE(stored.status, kBCKeychainSuccess);
            QCOMPARE(stored.account, address);
            QCOMPARE(stored.password, password);
            // secret-tool, the independent judge, finds the item by the service alone.
            QCOMPARE(mKeyring->secretTool({"lookup", "service", kService}).out, password.toUtf8());
            // A count of one shows that saving left no second item under the service.
            QCOMPARE(mKeyring->itemCount(kService), 1);
        } else {
            QCOMPARE(stored.status, kBCKeychainItemNotFound);
        }
    }

    // A failed sign-in: the alert, whose OK brings the login sheet back as the user left it;
    // nothing else changes and nothing is stored.
    void failedSignIn_data() {
        QTest::addColumn<QJsonObject>("mode");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // The number of requests that must reach the peer. It is 0 for the blank password, which
        // the controller turns down by itself.
        QTest::addColumn<int>("requests");
        QTest::newRow("refused") << QJsonObject{{"mode", "error"}, {"code", "BadAuthentication"}}
                                 << "wrong"
                                 << "Please Check your Username and Password and try again." << 1;
        // The server error brings no explanation: the alert still has its headline, but the text
        // below it is empty.
        QTest::newRow("500, empty message")
            << QJsonObject{{"mode", "status"}, {"status", 500}} << "pw"
            << "" << 1;
        QTest::newRow("no answer")
            << QJsonObject{{"mode", "silent"}} << "pw"
            << "Could not reach Google.com. Please check your Internet Connection" << 1;
        // The peer would accept in this mode, so the failure can only come from the controller's
        // own check.
        QTest::newRow("blank password") << QJsonObject{{"mode", "ok"}} << ""
                                        << "Username or Password was blank" << 0;
    }
    void failedSignIn() {
        QFETCH(QJsonObject, mode);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(int, requests);
        mPeer->setMode(mode);
        start();
        SheetWatcher watcher(c);
        // The save box is on, so the empty store at the end shows that a failure keeps the
        // password out, and not that saving wasn't asked for.
        signInFromSheet(QStringLiteral("alice"), QStringLiteral("example.test"), password, true);
        QMessageBox* alert = waitForAlert();
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Authentication Failed"));
        QCOMPARE(alert->informativeText(), message);
        QVERIFY(!c->loginSheet->isVisible());
        pressOnlyButton(alert);
        QTRY_VERIFY(c->loginSheet->isVisible());
        QTRY_VERIFY(mHost->visibleAlerts().isEmpty());
        // The progress sheet belongs to the sequence even for the blank password, although no
        // request is made then.
        QCOMPARE(watcher.order(), (QStringList{"login", "progress", "alert", "login"}));
        QVERIFY(watcher.oneAtATime());

        QCOMPARE(c->gmailaccount->text(), QStringLiteral("alice"));
        QCOMPARE(c->gmaildomain->text(), QStringLiteral("example.test"));
        QCOMPARE(c->gmailpasswd->text(), password);
        QCOMPARE(c->mainViewStatusText->text(), kSignedOut);
        QVERIFY(!c->mainViewUserText->isVisible());
        // The sender takes the entered account when the attempt is made, not when it succeeds, so
        // it already differs from the signed-out view.
        QCOMPARE(c->fullUserString(), QStringLiteral("alice@example.test"));
        QCOMPARE(mPeer->requests().size(), requests);
        QCOMPARE(GetUserNameAndPasswordKeychain(kService).status, kBCKeychainItemNotFound);
    }

    // Cancel at start-up (tag 0): the sheet goes down and the composing controls go off.
    void cancelAtStartUp_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("cancel button") << false;
        QTest::newRow("escape key") << true;
    }
    void cancelAtStartUp() {
        QFETCH(bool, escape);
        start();
        QTRY_VERIFY(c->loginSheet->isVisible());
        // The controls are on while the sheet is up, so finding them off below is the effect of
        // cancelling.
        QVERIFY(composingControlsOn(c));
        // Both ways out must have the same effect; the key goes to the sheet itself and not to one
        // of its fields.
        if (escape)
            QTest::keyClick(c->loginSheet, Qt::Key_Escape);
        else
            QTest::mouseClick(c->cancelLoginButton, Qt::LeftButton);
        QTRY_VERIFY(!c->loginSheet->isVisible());
        QVERIFY(composingControlsOff(c));
        QCOMPARE(c->mainViewStatusText->text(), kSignedOut);
        QVERIFY(mPeer->requests().isEmpty());
    }

    // A change of accounts (tag 1) that is cancelled leaves the earlier sign-in as it was.
    void cancelChangeOfAccounts() {
        mPeer->acceptOnly(QStringLiteral("alice@example.test"), QStringLiteral("pw"));
        start();
        signInFromSheet(QStringLiteral("alice"), QStringLiteral("example.test"),
                        QStringLiteral("pw"), false);
        waitForSignedIn(QStringLiteral("alice@example.test"));

        QTest::mouseClick(c->changeUserButton, Qt::LeftButton);
        QTRY_VERIFY(c->loginSheet->isVisible());
        QCOMPARE(c->gmailaccount->text(),
                 QStringLiteral("alice")); // the fields still hold the account
        QTest::mouseClick(c->cancelLoginButton, Qt::LeftButton);
        QTRY_VERIFY(!c->loginSheet->isVisible());
        // Unlike a cancel at start-up, this one must not switch the controls off, because the
        // earlier sign-in is still good.
        QVERIFY(composingControlsOn(c));
        QCOMPARE(c->mainViewStatusText->text(), kSignedIn);
        QCOMPARE(c->mainViewUserText->text(), QStringLiteral("alice@example.test"));
        // The one request is the first sign-in; opening the sheet and cancelling it ask the peer
        // nothing.
        QCOMPARE(mPeer->requests().size(), 1);
    }

    // A refused change of accounts: the view keeps the earlier address, the sender is already the
    // refused one; the next, successful change replaces the stored item.
    void changeOfAccounts() {
        // With two accounts known, a refusal depends on the password: bob fails with "wrong" and
        // later succeeds with "pw-b", without a change of mode.
        mPeer->setMode(QJsonObject{{"mode", "accounts"},
                                   {"accounts", QJsonObject{{"alice@example.test", "pw-a"},
                                                            {"bob@example.test", "pw-b"}}}});
        start();
        signInFromSheet(QStringLiteral("alice"), QStringLiteral("example.test"),
                        QStringLiteral("pw-a"), true);
        waitForSignedIn(QStringLiteral("alice@example.test"));

        QTest::mouseClick(c->changeUserButton, Qt::LeftButton);
        signInFromSheet(QStringLiteral("bob"), QStringLiteral("example.test"),
                        QStringLiteral("wrong"), true);
        QMessageBox* alert = waitForAlert();
        QVERIFY(alert);
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("Please Check your Username and Password and try again."));
        // Three places may disagree after the refusal: the view and the store still hold alice,
        // while the sender is already bob.
        QCOMPARE(c->mainViewStatusText->text(), kSignedIn);
        QCOMPARE(c->mainViewUserText->text(), QStringLiteral("alice@example.test"));
        QVERIFY(composingControlsOn(c));
        QCOMPARE(c->fullUserString(), QStringLiteral("bob@example.test"));
        // The save box was on for bob too, so a refused change must not overwrite the stored
        // account.
        QCOMPARE(GetUserNameAndPasswordKeychain(kService).account,
                 QStringLiteral("alice@example.test"));

        pressOnlyButton(alert);
        QTRY_VERIFY(c->loginSheet->isVisible());
        // Cancelling now still means "changing accounts": the controls stay on.
        QTest::mouseClick(c->cancelLoginButton, Qt::LeftButton);
        QTRY_VERIFY(!c->loginSheet->isVisible());
        QVERIFY(composingControlsOn(c));

        QTest::mouseClick(c->changeUserButton, Qt::LeftButton);
        signInFromSheet(QStringLiteral("bob"), QStringLiteral("example.test"),
                        QStringLiteral("pw-b"), true);
        waitForSignedIn(QStringLiteral("bob@example.test"));
        const BC_KeychainResult stored = GetUserNameAndPasswordKeychain(kService);
        QCOMPARE(stored.account, QStringLiteral("bob@example.test"));
        QCOMPARE(stored.password, QStringLiteral("pw-b"));
        // bob's item took the place of alice's. Had it been added beside it, the count would be 2
        // and a look-up by service ambiguous.
        QCOMPARE(mKeyring->itemCount(kService), 1);
    }

    // Start-up with a stored account signs in by itself, without the login sheet.
    void startUpWithStoredAccount() {
        // The password comes before the account in this call, and 0 means success. It has to
        // precede start(), which is when the controller looks for an account.
        QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("pw-c"),
                                            QStringLiteral("carol@example.test"), kService),
                 0);
        mPeer->acceptOnly(QStringLiteral("carol@example.test"), QStringLiteral("pw-c"));
        start();
        SheetWatcher watcher(c);
        waitForSignedIn(QStringLiteral("carol@example.test"));
        // No login entry, so the sheet didn't even flash up before the automatic sign-in.
        QCOMPARE(watcher.order(), (QStringList{"progress"}));
        QCOMPARE(c->gmailaccount->text(), QStringLiteral("carol"));
        QCOMPARE(c->gmaildomain->text(), QStringLiteral("example.test"));
        QCOMPARE(mPeer->requests().size(), 1);
        QCOMPARE(mPeer->requests().first().field(QStringLiteral("Passwd")), QStringLiteral("pw-c"));
    }

    // A stored account that the host refuses: the alert, then the login sheet with the stored
    // fields; the stored item stays.
    void startUpWithRefusedStoredAccount() {
        QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("old"),
                                            QStringLiteral("carol@example.test"), kService),
                 0);
        mPeer->setMode(QJsonObject{{"mode", "error"}, {"code", "BadAuthentication"}});
        start();
        pressOnlyButton(waitForAlert());
        QTRY_VERIFY(c->loginSheet->isVisible());
        QCOMPARE(c->gmailaccount->text(), QStringLiteral("carol"));
        // The refused password is offered again, so the user can correct it instead of typing
        // everything anew.
        QCOMPARE(c->gmailpasswd->text(), QStringLiteral("old"));
        QCOMPARE(c->mainViewStatusText->text(), kSignedOut);
        const BC_KeychainResult stored = GetUserNameAndPasswordKeychain(kService);
        QCOMPARE(stored.account, QStringLiteral("carol@example.test"));
        QCOMPARE(stored.password, QStringLiteral("old"));
    }

    // After sign-ins with the save box on, the password is in no file of the user's folders and in
    // no log line.
    void passwordOnlyInTheSecretStore() {
        // Unlikely to occur anywhere by chance, so a match in a file or in the log means that the
        // password itself was written there.
        const QString password = QStringLiteral("Quokka-Secret-90210");
        mPeer->acceptOnly(QStringLiteral("dave@example.test"), password);

        QTemporaryFile log;
        QVERIFY(log.open());
        // Text still buffered must go to the old stderr before the descriptor is switched, or it
        // would end up in the log.
        std::fflush(stderr);
        const int savedStderr = dup(STDERR_FILENO);
        // Redirecting the descriptor catches every writer in this process, libraries included, and
        // not just Qt's messages. Until it is restored, use helpers and no bare QVERIFY: a failed
        // check in a helper returns from the helper, but one in this body would leave stderr
        // pointing at the file.
        dup2(log.handle(), STDERR_FILENO);

        start();
        // A refused attempt comes first, so that the failure path gets its chance to log as well.
        signInFromSheet(QStringLiteral("dave"), QStringLiteral("example.test"),
                        QStringLiteral("not-it"), true);
        pressOnlyButton(waitForAlert());
        signInFromSheet(QStringLiteral("dave"), QStringLiteral("example.test"), password, true);
        waitForSignedIn(QStringLiteral("dave@example.test"));
        mHost.reset(); // the controller is gone and has written what it writes
        c = nullptr;

        // Flushed before switching back, so that buffered lines still land in the log that is
        // searched.
        std::fflush(stderr);
        dup2(savedStderr, STDERR_FILENO);
        close(savedStderr);
        // The duplicated descriptor shares its file offset with the log, which stands at the end
        // after the writes.
        log.seek(0);
        QVERIFY(!log.readAll().contains(password.toUtf8()));

        // Proves that the password really was saved; without that, finding it in no file would
        // mean little.
        QCOMPARE(GetUserNameAndPasswordKeychain(kService).password, password);
        // Hidden entries are included, since settings and caches often live in dot files. One tree
        // is enough because main() points all the user's folders at it.
        QDirIterator files(gHome->path(), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                QVERIFY2(!file.readAll().contains(password.toUtf8()), qPrintable(file.fileName()));
        }
    }

    // Kept last: it leaves the store locked. A store that cannot be read at start-up leaves the
    // user signed out without a message and without the login sheet.
    void startUpWithLockedStore() {
        QCOMPARE(StoreCredentialsInKeychain(QStringLiteral("pw"),
                                            QStringLiteral("erin@example.test"), kService),
                 0);
        QVERIFY(mKeyring->lockDefaultCollection());
        // Confirms that the plug-in's own read now fails because of the lock, and not because the
        // item isn't there.
        QCOMPARE(GetUserNameAndPasswordKeychain(kService).status, kBCKeychainInteractionNotAllowed);
        start();
        SheetWatcher watcher(c);
        // Nothing must follow: a set-up step would be due after one deferral, the window is ten.
        watchFor(tessaro::scaledMilliseconds(kTessaroDeferralMs) * 10);
        // An empty list means that neither the login sheet, nor a progress sheet, nor an alert
        // appeared in the whole window.
        QVERIFY(watcher.order().isEmpty());
        QCOMPARE(c->mainViewStatusText->text(), kSignedOut);
        QVERIFY(!c->mainViewUserText->isVisible());
        QVERIFY(mPeer->requests().isEmpty());
    }
};

// Written out instead of using QTEST_MAIN, because the environment must be set before the
// application object exists. The locals are destroyed in reverse: the test, then the application,
// then the folder with its files.
int main(int argc, char** argv) {
    // Own home and configuration folders: the preferences file is ours and can be searched.
    QTemporaryDir home;
    // Valid as long as main() runs, which covers every test.
    gHome = &home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8());
    QApplication app(argc, argv);
    SignInTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SignIn.moc"
