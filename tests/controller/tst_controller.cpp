// The plug-in controller in a scripted host window: its host-protocol answers, set-up against
// later activations, set-up's keychain branches through the real secret store, and the small
// actions.

#include "ControllerTestEnvironment.h"
#include "KeyringSandbox.h"

#include "ProgressIndicator.h"
#include "Sheet.h"
#include "TessaroBox.h"
#include "TessaroController.h"
#include "core/Settings.h"
#include "support/ScriptedHost.h"
#include "support/WatchWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>

using namespace controllertest;

using Answer = std::function<QVariant(TessaroController*)>;
// Lets a QVariant hold the std::function, which addColumn<Answer> and QFETCH need to carry a
// callable in a data table.
Q_DECLARE_METATYPE(Answer)

// Receives what QDesktopServices would hand to the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls the handler by the method name given to setUrlHandler, so this has to
    // stay a slot called "open" that takes a QUrl.
    void open(const QUrl& url) { opened << url; }
};

// The keyring sandbox is shared by all tests, while preferences and stored accounts are cleared
// before each one. Tests that need the plug-in build their own host, so no controller state passes
// from one test to the next. Whatever set-up is meant to find must be written before the
// activation that runs it.
class ControllerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<KeyringSandbox> keyring;

    // A host with one picture and the plug-in loaded; activate runs the first activation.
    std::unique_ptr<ScriptedHost> makeHost(bool activate = true) {
        auto host = std::make_unique<ScriptedHost>();
        host->pictures << ScriptedPicture{QStringLiteral("/nonexistent/picture.jpg"), QString(),
                                          QSizeF(640, 480)};
        // With activate false the interface is loaded but set-up has not run and setupRuns() is
        // still 0, so a test can look at or change the controls before the first activation.
        host->loadPlugin(activate);
        return host;
    }

    // Nothing must follow set-up here: the window is ten times its deferred call's delay, so a
    // step it had scheduled would have run many times over before the timer fires.
    static void waitPastDeferral() {
        // The extra 50 ms keep the wait useful when the scaled delay is tiny: a delay of 1 ms
        // gives a window of 60 ms, and one of 0 still gives 50 ms.
        watchFor(tessaro::scaledMilliseconds(kTessaroDeferralMs) * 10 + 50);
    }

    void seedStoredAccount(const QString& account, const QString& password) {
        // Clearing comes first, so at most the account seeded below is stored under this service
        // and a lookup cannot find one left by an earlier test.
        keyring->secretTool(
            {QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("Tessaro")});
        // A null account means "clear only", which is how init() uses this helper. An empty string
        // that is not null would still be seeded as an item.
        if (!account.isNull())
            QVERIFY(keyring->seedItem(QStringLiteral("Tessaro"), account, password));
    }

private slots:
    void initTestCase() {
        keyring = std::make_unique<KeyringSandbox>();
        // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs
        // without a working keyring.
        QVERIFY2(keyring->isReady(), qPrintable(keyring->errorText()));
    }

    void init() {
        // Qt Test calls init() before every test function and every data row, so a row never sees
        // the preferences or the account of the row before it.
        removePreferences();
        seedStoredAccount(QString(), QString());
    }

    // --- Host protocol --------------------------------------------------------------------------

    void hostProtocol_data() {
        // Each row holds a callable and the value it must give. The callable runs later, in
        // hostProtocol, against a controller made for that row alone.
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QVariant>("expected");
        const QString desktop = homeFolder() + QStringLiteral("/Desktop");
        const QString today = TessaroController::defaultFileNameForDate(QDate::currentDate());
        // The parameter types do the converting: a lambda without captures becomes an Answer, and
        // a bool or QString becomes the QVariant it is compared with.
        auto row = [](const char* name, Answer answer, QVariant expected) {
            QTest::newRow(name) << answer << expected;
        };
        row(
            "handlesMovieFiles",
            [](TessaroController* c) { return QVariant(c->handlesMovieFiles()); }, false);
        // The object name and the result of the cast are joined in one string, so a single
        // comparison checks both the name and that the view is a TessaroBox.
        row(
            "settingsView",
            [](TessaroController* c) {
                return QVariant(
                    c->settingsView()->objectName() +
                    (qobject_cast<TessaroBox*>(c->settingsView()) ? "/box" : "/not a box"));
            },
            QStringLiteral("settingsView/box"));
        row(
            "firstView",
            [](TessaroController* c) { return QVariant(c->firstView()->objectName()); },
            QStringLiteral("firstView"));
        // The object name expected here is finishView, not lastView; renaming the widget to match
        // the method would fail this row.
        row(
            "lastView", [](TessaroController* c) { return QVariant(c->lastView()->objectName()); },
            QStringLiteral("finishView"));
        row(
            "requiredFileType",
            [](TessaroController* c) { return QVariant(c->requiredFileType()); }, QString(""));
        row(
            "wantsDestinationPrompt",
            [](TessaroController* c) { return QVariant(c->wantsDestinationPrompt()); }, false);
        // The Desktop folder is expected under the HOME that prepareProcess set. On 14 March 2008
        // the path would end in /home/Desktop/2008-03-14-Tessaro. with the final dot and no
        // extension after it.
        row(
            "getDestinationPath",
            [](TessaroController* c) { return QVariant(c->getDestinationPath()); },
            desktop + QLatin1Char('/') + today);
        row(
            "defaultFileName", [](TessaroController* c) { return QVariant(c->defaultFileName()); },
            today);
        row(
            "defaultDirectory",
            [](TessaroController* c) { return QVariant(c->defaultDirectory()); }, desktop);
        row(
            "treatSingleSelectionDifferently",
            [](TessaroController* c) { return QVariant(c->treatSingleSelectionDifferently()); },
            false);
        row(
            "validateUserCreatedPath empty",
            [](TessaroController* c) { return QVariant(c->validateUserCreatedPath(QString())); },
            true);
        row(
            "validateUserCreatedPath nonsense",
            [](TessaroController* c) {
                return QVariant(c->validateUserCreatedPath(QStringLiteral("/no/such/folder/\n*?")));
            },
            true);
        row(
            "progress", [](TessaroController* c) { return QVariant(c->progress() == nullptr); },
            true);
        row(
            "name", [](TessaroController* c) { return QVariant(c->name()); },
            QStringLiteral("Tessaro"));
        row(
            "description", [](TessaroController* c) { return QVariant(c->description()); },
            QStringLiteral("Tessaro lets you easily send pictures with your gmail account."));
        row(
            "validateMenuItem",
            [](TessaroController* c) {
                bool all = true;
                // Runs from one below the first index to one past the last, so both out-of-range
                // neighbours must be accepted too. With nine sizes that is -1 to 9, eleven calls;
                // after a first refusal the && skips the rest.
                for (int i = -1; i <= c->resizePopupMenu->count(); ++i)
                    all = all && c->validateMenuItem(i);
                return QVariant(all);
            },
            true);
        // The calls that do nothing: afterwards the fields, the set-up count and the host's
        // export controls are as they were.
        row(
            "calls that do nothing",
            [](TessaroController* c) {
                c->subject->setText(QStringLiteral("kept"));
                // makeHost has already activated the plug-in once, so the count is not 0 here. The
                // row compares the difference, which must stay 0 whatever the starting count is.
                const int runs = c->setupRuns();
                c->viewWillBeDeactivated();
                c->clickExport();
                c->performExport(QStringLiteral("/tmp/x"));
                c->lockProgress();
                c->unlockProgress();
                c->clickedMenu();
                return QVariant(
                    QStringLiteral("%1 %2").arg(c->subject->text()).arg(c->setupRuns() - runs));
            },
            QStringLiteral("kept 0"));
    }
    void hostProtocol() {
        QFETCH(Answer, answer);
        QFETCH(QVariant, expected);
        // A new, activated host for each row keeps a row that changes fields, such as the one that
        // sets the subject, from affecting the others.
        std::unique_ptr<ScriptedHost> host = makeHost();
        QCOMPARE(answer(host->plugin.get()), expected);
        // One sum covers all three counters: any call that disabled, enabled or cancelled the
        // host's export controls would make it differ from 0.
        QCOMPARE(host->controller.disableCount + host->controller.enableCount +
                     host->controller.cancelCount,
                 0);
    }

    void cancelExportClosesTheDialog() {
        std::unique_ptr<ScriptedHost> host = makeHost();
        QCOMPARE(host->plugin->setupRuns(), 1);
        host->plugin->cancelExport();
        // Falling back to 0 is what makes the next activation a first one again; laterActivations
        // follows that path through to the new set-up.
        QCOMPARE(host->plugin->setupRuns(), 0);
        QCOMPARE(host->controller.cancelCount, 1);
    }

    void boxNeverClaimsAKey_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("letter") << int(Qt::Key_A);
    }
    void boxNeverClaimsAKey() {
        QFETCH(int, key);
        TessaroBox box;
        // The event is built by hand and passed straight to the method, so the test needs no shown
        // window, no focus and no event loop.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCOMPARE(box.performKeyEquivalent(&event), false);
        // The same key again with a modifier held, since shortcuts usually arrive that way; the
        // box must leave these to others as well.
        QKeyEvent command(QEvent::KeyPress, key, Qt::ControlModifier);
        QCOMPARE(box.performKeyEquivalent(&command), false);
    }

    void defaultFileNameForDate_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("name");
        // The rows pin down zero-padded months and days, year-month-day order and the closing dot:
        // 14 March 2008 gives 2008-03-14, not 2008-3-14.
        QTest::newRow("14 March 2008") << QDate(2008, 3, 14) << "2008-03-14-Tessaro.";
        QTest::newRow("new year's eve") << QDate(1999, 12, 31) << "1999-12-31-Tessaro.";
        QTest::newRow("leap day") << QDate(2024, 2, 29) << "2024-02-29-Tessaro.";
    }
    void defaultFileNameForDate() {
        QFETCH(QDate, date);
        QFETCH(QString, name);
        QCOMPARE(TessaroController::defaultFileNameForDate(date), name);
    }

    // --- Interface
    // --------------------------------------------------------------------------------

    // Every outlet is there, found by its name, as tools and the scripted send find them.
    void outletsByName() {
        // No activation is needed: the outlets must exist as soon as the interface is loaded,
        // before set-up has touched them.
        std::unique_ptr<ScriptedHost> host = makeHost(false);
        TessaroController* c = host->plugin.get();
        QWidget* view = c->settingsView();
        const QList<QPair<const char*, QObject*>> outlets = {
            {"mainViewUserText", c->mainViewUserText},
            {"mainViewStatusText", c->mainViewStatusText},
            {"mainViewVersionText", c->mainViewVersionText},
            {"recipient", c->recipient},
            {"subject", c->subject},
            {"msg", c->msg},
            {"resizePopupMenu", c->resizePopupMenu},
            {"contactsButton", c->contactsButton},
            {"websiteButton", c->websiteButton},
            {"mBccButton", c->mBccButton},
            {"changeUserButton", c->changeUserButton}};
        for (const auto& [name, outlet] : outlets) {
            // The null check has to come before the comparison. findChild returns null for an
            // unknown name, so an outlet that was never set would otherwise equal the failed
            // search and pass.
            QVERIFY2(outlet, name);
            QCOMPARE(view->findChild<QObject*>(QLatin1String(name)), outlet);
        }
        // findChild searches all descendants, so finding these from settingsView also shows that
        // both sheets belong to its object tree while they are still closed.
        const QList<QPair<const char*, QObject*>> sheetOutlets = {
            {"gmailaccount", c->gmailaccount},
            {"gmailpasswd", c->gmailpasswd},
            {"gmaildomain", c->gmaildomain},
            {"saveAccountInfoButton", c->saveAccountInfoButton},
            {"cancelLoginButton", c->cancelLoginButton},
            {"loginButton", c->loginButton},
            {"progressSheetText", c->progressSheetText},
            {"progressSheetProgressBar", c->progressSheetProgressBar},
            {"progressSheetCancelButton", c->progressSheetCancelButton}};
        for (const auto& [name, outlet] : sheetOutlets) {
            QVERIFY2(outlet, name);
            QCOMPARE(view->findChild<QObject*>(QLatin1String(name)), outlet);
        }
        QCOMPARE(c->loginSheet->objectName(), QStringLiteral("loginSheet"));
        QCOMPARE(c->progressSheet->objectName(), QStringLiteral("progressSheet"));
        QCOMPARE(c->gmailpasswd->echoMode(), QLineEdit::Password);

        // Size items' tags equal their indexes; the Bcc pop-up's item with tag 1 exists.
        QCOMPARE(c->resizePopupMenu->count(), 9);
        // Because tag and index agree, a stored size option such as 5 means the same item
        // whichever way it is read; laterActivations relies on that when it expects index 5.
        // Inserting a size in the middle shifts the meaning of stored values.
        for (int i = 0; i < 9; ++i)
            QCOMPARE(c->resizePopupMenu->itemData(i).toInt(), i);
        // findData returns -1 when no item carries the tag, so this check also guards the itemText
        // call that follows.
        QVERIFY(c->mBccButton->findData(1) >= 0);
        QVERIFY(
            c->mBccButton->itemText(c->mBccButton->findData(1)).contains(QStringLiteral("Bcc")));
    }

    void awakeFromNib() {
        std::unique_ptr<ScriptedHost> host = makeHost(false);
        TessaroController* c = host->plugin.get();
        // Loading the interface alone does not count as a set-up run, so what is checked below
        // comes from loading and not from an activation.
        QCOMPARE(c->setupRuns(), 0);
        QVERIFY(c->mainViewVersionText->text().startsWith(QStringLiteral("Tessaro v")));
        // The web-site button looks like a hyperlink: 9 points, blue, underlined.
        QCOMPARE(c->websiteButton->font().pointSizeF(), 9.0);
        QVERIFY(c->websiteButton->font().underline());
        QCOMPARE(c->websiteButton->palette().color(QPalette::ButtonText), QColor(Qt::blue));
    }

    void setControlsEnabled_data() {
        QTest::addColumn<bool>("flag");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void setControlsEnabled() {
        QFETCH(bool, flag);
        std::unique_ptr<ScriptedHost> host = makeHost(false);
        TessaroController* c = host->plugin.get();
        // The recipient and the Bcc pop-up keep the opposite state: they are not touched.
        c->recipient->setEnabled(!flag);
        c->mBccButton->setEnabled(!flag);
        c->subject->setEnabled(!flag);
        // Read-only is the reverse of enabled, so this starts at flag itself to be the opposite of
        // the result: with flag true it goes from read-only to editable.
        c->msg->setReadOnly(flag);
        c->contactsButton->setEnabled(!flag);
        c->resizePopupMenu->setEnabled(!flag);
        c->setControlsEnabled(flag);
        QCOMPARE(c->subject->isEnabled(), flag);
        QCOMPARE(c->msg->isReadOnly(), !flag);
        QCOMPARE(c->contactsButton->isEnabled(), flag);
        QCOMPARE(c->resizePopupMenu->isEnabled(), flag);
        QCOMPARE(c->recipient->isEnabled(), !flag);
        QCOMPARE(c->mBccButton->isEnabled(), !flag);
    }

    void websiteButtonOpensTheSetting() {
        UrlCatcher catcher;
        // The handler takes over http links for this process, so the click ends in the catcher and
        // no browser opens. The expected address is the one prepareProcess put in
        // TESSARO_WEBSITE_URL.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        std::unique_ptr<ScriptedHost> host = makeHost(false);
        host->plugin->websiteButton->click();
        // Unregistered before the comparison, because a failing QCOMPARE returns at once and would
        // leave Qt holding a handler that is a destroyed local object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/tessaro"))});
    }

    // --- Set-up and later activations
    // -------------------------------------------------------------

    void setupState() {
        // Starts without activation so that every control can first be given a value that set-up
        // has to replace. Without these leftovers, a field that was merely empty from the start
        // would pass as reset.
        std::unique_ptr<ScriptedHost> host = makeHost(false);
        TessaroController* c = host->plugin.get();
        c->gmailaccount->setText(QStringLiteral("left over"));
        c->gmailpasswd->setText(QStringLiteral("left over"));
        c->mainViewUserText->show();
        c->mainViewStatusText->setText(QStringLiteral("Currently Signed in as:"));
        setTag(c->cancelLoginButton, 1);
        c->progressSheetProgressBar->setIndeterminate(false);

        c->viewWillBeActivated();
        QCOMPARE(c->setupRuns(), 1);
        QVERIFY(c->core());
        QCOMPARE(c->core()->baseID(), QStringLiteral("Tessaro"));
        // awakeFromNib wrote the label before any core existed, so this shows that the core made
        // by set-up reports the same version text.
        QCOMPARE(c->core()->versionStringForPlugin(), c->mainViewVersionText->text());
        QVERIFY(c->recipientsArray().isEmpty());
        QVERIFY(c->imagePathsArray().isEmpty());
        // authStatus is an optional: empty means that no sign-in has come to a result yet, which
        // differs from a result that says it failed.
        QVERIFY(!c->authStatus());
        QCOMPARE(c->gmailaccount->text(), QString());
        QCOMPARE(c->gmailpasswd->text(), QString());
        QCOMPARE(tagOf(c->cancelLoginButton), 0);
        QVERIFY(c->progressSheetProgressBar->isIndeterminate());
        QCOMPARE(c->mainViewStatusText->text(), QStringLiteral("Not Signed In To Gmail"));
        QVERIFY(c->mainViewUserText->isHidden());
    }

    // Stored defaults are applied at set-up only; every activation empties the three fields.
    void laterActivations() {
        // Written before makeHost, because the activation inside it runs set-up, and set-up is the
        // step that applies these values.
        writePreferences({{QStringLiteral("default_recipient"), QStringLiteral("pre@example.com")},
                          {QStringLiteral("default_subject"), QStringLiteral("Pre subject")},
                          {QStringLiteral("default_message"), QStringLiteral("Pre\nmessage")},
                          {QStringLiteral("bcc"), 1},
                          {QStringLiteral("lastResizeOption"), 5}});
        std::unique_ptr<ScriptedHost> host = makeHost();
        TessaroController* c = host->plugin.get();
        QCOMPARE(c->recipient->text(), QStringLiteral("pre@example.com"));
        QCOMPARE(c->subject->text(), QStringLiteral("Pre subject"));
        QCOMPARE(c->msg->toPlainText(), QStringLiteral("Pre\nmessage"));
        QCOMPARE(c->mBccButton->currentData().toInt(), 1);
        QCOMPARE(c->resizePopupMenu->currentIndex(), 5);
        // A QPointer turns null when its object is deleted. It can show both that later
        // activations keep this core and that the set-up after cancelExport gets rid of it.
        QPointer<BC_PluginCore> firstCore = c->core();

        // The user changes things, leaves the tab and comes back.
        c->recipient->setText(QStringLiteral("typed@example.com"));
        c->subject->setText(QStringLiteral("Typed"));
        c->msg->setPlainText(QStringLiteral("Typed text"));
        // Tag 0 and size 2 differ from the stored 1 and 5, so if an ordinary activation applied
        // the defaults again, the checks below would notice.
        c->mBccButton->setCurrentIndex(c->mBccButton->findData(0));
        c->resizePopupMenu->setCurrentIndex(2);
        c->viewWillBeDeactivated();
        c->viewWillBeActivated();
        // The count goes up with each activation: 1 inside makeHost, 2 here and 3 after the next
        // one. Only the activation that takes it from 0 to 1 runs the full set-up.
        QCOMPARE(c->setupRuns(), 2);
        QCOMPARE(c->recipient->text(), QString());
        QCOMPARE(c->subject->text(), QString());
        QCOMPARE(c->msg->toPlainText(), QString());
        // The two pop-ups keep the user's choice; an ordinary activation empties the text fields
        // and leaves these alone.
        QCOMPARE(c->mBccButton->currentData().toInt(), 0);
        QCOMPARE(c->resizePopupMenu->currentIndex(), 2);
        QCOMPARE(c->core(), firstCore.data()); // no new set-up

        // An activation with no deactivation before it behaves the same: it counts and empties the
        // fields.
        c->viewWillBeActivated();
        QCOMPARE(c->setupRuns(), 3);
        QCOMPARE(c->subject->text(), QString());

        // After cancelExport the next activation runs the whole set-up again.
        c->cancelExport();
        c->viewWillBeActivated();
        // cancelExport put the count back to 0, so this activation counts as number 1 and not 4.
        QCOMPARE(c->setupRuns(), 1);
        // The old core is gone rather than reused, so a pointer to it must not be kept across
        // cancelExport.
        QVERIFY(firstCore.isNull());
        QVERIFY(c->core());
        QCOMPARE(c->recipient->text(), QStringLiteral("pre@example.com"));
        QCOMPARE(c->subject->text(), QStringLiteral("Pre subject"));
        QCOMPARE(c->msg->toPlainText(), QStringLiteral("Pre\nmessage"));
        QCOMPARE(c->mBccButton->currentData().toInt(), 1);
        QCOMPARE(c->resizePopupMenu->currentIndex(), 5);
    }

    // --- Set-up's keychain branches -----------------------------------------------------------

    void noStoredAccountShowsTheLoginSheet() {
        std::unique_ptr<ScriptedHost> host = makeHost();
        TessaroController* c = host->plugin.get();
        // With no account to take a domain from, set-up fills in the default one, which
        // prepareProcess set to a value that no test types.
        QCOMPARE(c->gmaildomain->text(), QString::fromLatin1(kDefaultDomain));
        QCOMPARE(c->gmailaccount->text(), QString());
        QVERIFY(!c->loginSheet->isVisible()); // not before the host has finished activating
        // The sheet opens from a deferred call, so it needs the event loop. QTRY_VERIFY keeps the
        // loop running until the sheet shows or its timeout passes.
        QTRY_VERIFY(c->loginSheet->isVisible());
        // The sheet has to hang on the host's window; with another parent it would not belong to
        // the dialog the user is working in.
        QCOMPARE(c->loginSheet->parentWidget()->window(), host->window.get());
        QCOMPARE(c->fullUserString(), QString());
        QVERIFY(!c->authStatus()); // nobody tried to sign in
    }

    void storedAccountSignsIn_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("domain");
        // Without an @ the whole text is the account name and the domain falls back to the
        // default.
        QTest::newRow("no @") << "jane"
                              << "jane" << kDefaultDomain;
        QTest::newRow("one @") << "jane@example.com"
                               << "jane"
                               << "example.com";
        QTest::newRow("two @") << "jane@example.com@extra"
                               << "jane"
                               << "example.com";
        // Letters outside ASCII in name, domain and password must come back from the secret store
        // unchanged.
        QTest::newRow("outside ascii") << QStringLiteral("zoë@exämple.org") << QStringLiteral("zoë")
                                       << QStringLiteral("exämple.org");
    }
    void storedAccountSignsIn() {
        QFETCH(QString, stored);
        QFETCH(QString, account);
        QFETCH(QString, domain);
        // Fills the store that init() emptied; it has to happen before makeHost, whose activation
        // looks the account up.
        seedStoredAccount(stored, QStringLiteral("stored pässword"));
        std::unique_ptr<ScriptedHost> host = makeHost();
        TessaroController* c = host->plugin.get();
        QCOMPARE(c->gmailaccount->text(), account);
        QCOMPARE(c->gmaildomain->text(), domain);
        QCOMPARE(c->gmailpasswd->text(), QStringLiteral("stored pässword"));
        // The sign-in is deferred: it starts after set-up has returned, with these fields.
        QCOMPARE(c->fullUserString(), QString());
        QVERIFY(!c->authStatus());
        QTRY_COMPARE(c->fullUserString(), account + QLatin1Char('@') + domain);
        // Only the arrival of a result is checked, not success: the accounts address points at a
        // closed port, so the request is refused.
        QTRY_VERIFY(c->authStatus().has_value());
    }

    // A store that cannot answer leaves the plug-in signed out, without sheet or message.
    void lockedStoreDoesNothing() {
        seedStoredAccount(QStringLiteral("jane@example.com"), QStringLiteral("pw"));
        QVERIFY(keyring->lockDefaultCollection());
        // Asks the store directly first, to prove that the lock works. An empty store would lead
        // set-up to the login sheet instead, and the checks below would then be about another
        // branch.
        QCOMPARE(GetUserNameAndPasswordKeychain(QStringLiteral("Tessaro")).status,
                 kBCKeychainInteractionNotAllowed);
        std::unique_ptr<ScriptedHost> host = makeHost();
        TessaroController* c = host->plugin.get();
        // A marker set after set-up has returned: a deferred step that wrote the domain would
        // overwrite it during the wait.
        c->gmaildomain->setText(QStringLiteral("untouched"));
        // The absence of a sheet or alert cannot be polled for with QTRY_VERIFY, which would
        // succeed at once, so the test lets the whole window pass before it looks.
        waitPastDeferral();
        QVERIFY(!c->loginSheet->isVisible());
        QVERIFY(host->visibleAlerts().isEmpty());
        QCOMPARE(c->gmailaccount->text(), QString());
        QCOMPARE(c->gmailpasswd->text(), QString());
        QCOMPARE(c->gmaildomain->text(), QStringLiteral("untouched"));
        QCOMPARE(c->fullUserString(), QString());
        QVERIFY(!c->authStatus());
        QCOMPARE(c->mainViewStatusText->text(), QStringLiteral("Not Signed In To Gmail"));
        QVERIFY(c->mainViewUserText->isHidden());
        // The sandbox is shared, so the locked collection would otherwise still be there for the
        // next test, whose init() and seeding need the store to answer.
        QVERIFY2(keyring->restartKeyring(true), qPrintable(keyring->errorText()));
    }

    // cancelExport makes the next activation look the account up again.
    void setupAfterCancelReadsTheStoreAgain() {
        std::unique_ptr<ScriptedHost> host = makeHost();
        TessaroController* c = host->plugin.get();
        // Waits for the sheet of the first set-up before going on, so that its deferred call is
        // done and cannot open a sheet in the middle of the later steps.
        QTRY_VERIFY(c->loginSheet->isVisible());
        c->loginSheet->hide();
        // Stored only now, after the first set-up found nothing, so the account can reach the
        // fields only through a new lookup.
        seedStoredAccount(QStringLiteral("later@example.com"), QStringLiteral("later"));
        c->viewWillBeActivated();
        QCOMPARE(c->gmailaccount->text(), QString()); // an ordinary activation reads nothing
        c->cancelExport();
        c->viewWillBeActivated();
        QCOMPARE(c->gmailaccount->text(), QStringLiteral("later"));
        QCOMPARE(c->gmaildomain->text(), QStringLiteral("example.com"));
        QCOMPARE(c->gmailpasswd->text(), QStringLiteral("later"));
        // The second set-up goes all the way: it fills the fields and also schedules the sign-in,
        // as the first activation does with a stored account.
        QTRY_COMPARE(c->fullUserString(), QStringLiteral("later@example.com"));
    }
};

// Used in place of QTEST_MAIN because prepareProcess must change the environment before
// QApplication is created.
CONTROLLER_TEST_MAIN(ControllerTest)
#include "tst_controller.moc"
