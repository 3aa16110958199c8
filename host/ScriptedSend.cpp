/*
 * Drives an open export dialog as a state machine. Window, Export and property events queue a call
 * of advance(), which looks at what is on screen and acts for the current step. An unanswered
 * alert goes before the step's own work, and a closed dialog ends the run. The steps lead from
 * sign-in through the fields and the optional picker to the Export press, whose alerts decide the
 * exit status. finish() reports the end once and turns later events away, while a detached thread
 * ends the process if this object still lives well past the time limit.
 */
#include "ScriptedSend.h"

#include "ExportDialog.h"

#include "core/Settings.h"
#include "exportplugin/TessaroNames.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDynamicPropertyChangeEvent>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace outlet = tessaro::outlet;

namespace {

// How long past its bound a send that no longer turns its event loop is given before the
// process ends anyway.
constexpr int kWatchdogGraceMs = 10000;

// Marks an alert that has been printed and answered.
constexpr char kAnsweredProperty[] = "tessaroScriptAnswered";

// The flush lets a reader of a pipe see the line at once, and keeps it from being lost in the
// buffer if the process ends abruptly.
void printLine(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void note(const QString& text) {
    printLine(stderr, QStringLiteral("tessaro-export: ") + text);
}

QString oneLine(QString text) {
    // The pair goes first, so that a Windows line break becomes one mark; replacing the carriage
    // return alone would turn it into two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

// Both states take in the ancestors: a button on a hidden sheet or in a disabled dialog is
// refused, and so is a null pointer.
bool takesInput(const QWidget* control) {
    return control && control->isVisible() && control->isEnabled();
}

// Presses a button as a person would: only one that is shown and takes input.
bool press(QAbstractButton* button) {
    if (!takesInput(button))
        return false;
    button->click();
    return true;
}

// Replaces a field's text as typing would: the edit signals fire.
bool typeInto(QWidget* field, const QString& text, const char* option) {
    if (auto* line = qobject_cast<QLineEdit*>(field);
        line && line->isEnabled() && !line->isReadOnly()) {
        // insert() replaces the selection and emits textEdited, which setText() would not.
        line->selectAll();
        line->insert(text);
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field);
        plain && plain->isEnabled() && !plain->isReadOnly()) {
        plain->selectAll();
        plain->insertPlainText(text);
        return true;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(field);
        rich && rich->isEnabled() && !rich->isReadOnly()) {
        rich->selectAll();
        rich->insertPlainText(text);
        return true;
    }
    note(QStringLiteral("%1 was not typed: its field %2 does not take input.")
             .arg(QLatin1String(option),
                  field ? field->objectName() : QStringLiteral("is missing and")));
    return false;
}

// Chooses the pop-up item with this tag as a person would: the activated signal fires.
bool choose(QComboBox* popup, int tag, const char* option) {
    if (!popup || !popup->isEnabled()) {
        note(QStringLiteral("%1 was not chosen: the menu %2 does not take input.")
                 .arg(QLatin1String(option),
                      popup ? popup->objectName() : QStringLiteral("is missing and")));
        return false;
    }
    // The item is found by the tag stored as its data, so its position and its text do not matter.
    const int index = popup->findData(tag);
    if (index < 0) {
        note(QStringLiteral("%1 was not chosen: the menu %2 has no item %3.")
                 .arg(QLatin1String(option), popup->objectName())
                 .arg(tag));
        return false;
    }
    // setCurrentIndex() does not emit activated, which Qt keeps for a person's choice. It is sent
    // by hand, also when the item was already the current one.
    popup->setCurrentIndex(index);
    Q_EMIT popup->activated(index);
    return true;
}

// Ticks a check box as a person would, by clicking it: the toggled signals fire.
bool tick(QCheckBox* box, const char* option) {
    if (!takesInput(box)) {
        note(QStringLiteral("%1 was not ticked: the check box %2 does not take input.")
                 .arg(QLatin1String(option),
                      box ? box->objectName() : QStringLiteral("is missing and")));
        return false;
    }
    // A click toggles, so a box that is already ticked is left alone; clicking it would do the
    // opposite of the option.
    if (!box->isChecked())
        box->click();
    return true;
}

// Selects the rows that a search has left visible. Hidden rows can be told apart only in a
// QTableView; in another kind of view all rows of the model are selected.
void selectShownRows(QAbstractItemView* view) {
    QAbstractItemModel* model = view ? view->model() : nullptr;
    if (!model || !view->selectionModel())
        return;
    const auto* table = qobject_cast<QTableView*>(view);
    const int lastColumn = qMax(0, model->columnCount() - 1);
    QItemSelection shown;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!table || !table->isRowHidden(row))
            shown.select(model->index(row, 0), model->index(row, lastColumn));
    }
    // The new selection replaces the old one, so when no row is shown nothing stays selected.
    view->selectionModel()->select(shown,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The alert's default button (the first one that accepts, when none is set) and another one,
// if it has two: the outcome alerts offer "Try Again" as the default and "Quit" as the other.
std::pair<QAbstractButton*, QAbstractButton*> buttonsOf(QMessageBox* alert) {
    const QList<QAbstractButton*> buttons = alert->buttons();
    QAbstractButton* primary = alert->defaultButton();
    for (QAbstractButton* button : buttons) {
        if (!primary && alert->buttonRole(button) == QMessageBox::AcceptRole)
            primary = button;
    }
    // With neither a default nor an accepting button the first one serves, so the primary is null
    // just for an alert without buttons. An alert with one button gives a null second value.
    if (!primary && !buttons.isEmpty())
        primary = buttons.first();
    QAbstractButton* other = nullptr;
    for (QAbstractButton* button : buttons) {
        if (button != primary) {
            other = button;
            break;
        }
    }
    return {primary, other};
}

} // namespace

QString alertLine(const QString& title, const QString& message) {
    return QStringLiteral("ALERT ") + oneLine(title) + QStringLiteral(" | ") + oneLine(message);
}

// mRetriesLeft reads the member mOptions, not the parameter that was moved from, which works
// because mOptions is declared before it. mDone is shared because the detached thread can outlive
// this object.
ScriptedSend::ScriptedSend(ScriptedSendOptions options, QObject* parent)
    : QObject(parent), mOptions(std::move(options)), mRetriesLeft(mOptions.retry),
      mDone(std::make_shared<std::atomic<bool>>(false)) {
    mDeadline.setSingleShot(true);
    connect(&mDeadline, &QTimer::timeout, this, [this] {
        finish(kExitFailure, QStringLiteral("gave up: the send did not end within %1 seconds.")
                                 .arg(mOptions.timeoutMs / 1000.0));
    });
    mDeadline.start(mOptions.timeoutMs);

    // Should the event loop stop turning for good (a call that blocks without end), the timer
    // above cannot fire; this thread still ends the process.
    const std::shared_ptr<std::atomic<bool>> done = mDone;
    // The grace lets the timer end the run in an orderly way first: with a limit of 60000 and a
    // grace scaled to 10000, the thread wakes after 70000 milliseconds.
    const int bound = mOptions.timeoutMs + tessaro::scaledMilliseconds(kWatchdogGraceMs);
    std::thread([done, bound] {
        std::this_thread::sleep_for(std::chrono::milliseconds(bound));
        if (!*done) {
            std::fputs("tessaro-export: gave up: the send stopped responding.\n", stderr);
            std::fflush(stdout);
            // Leaves without running static destructors or exit handlers, which could wait for the
            // blocked main thread.
            std::_Exit(kExitFailure);
        }
    }).detach();
}

// Disarms the watchdog. finish() does not do so, which means the thread still covers a shutdown
// that hangs while this object lives.
ScriptedSend::~ScriptedSend() {
    *mDone = true;
}

void ScriptedSend::start(ExportDialog* dialog, QWidget* settingsView) {
    mDialog = dialog;
    mSettingsView = settingsView;
    // Alerts and the picker come and go as new windows, some without a parent, so the whole
    // application is watched; only window changes, Export and the view's property count.
    qApp->installEventFilter(this);
    // A login sheet may be up already, with no further event to announce it, so the first look is
    // asked for here.
    scheduleAdvance();
}

bool ScriptedSend::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        // Only whole windows count; a field or label shown inside one does not queue a look.
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            scheduleAdvance();
        break;
    case QEvent::EnabledChange:
        // PressExport and AwaitOutcome wait for the dialog's controls, and this change is what
        // wakes them when no window opens or closes.
        if (mDialog && watched == mDialog->exportButton())
            scheduleAdvance();
        break;
    case QEvent::DynamicPropertyChange:
        // The view is compared by pointer, the accounts list by object name, since no pointer to
        // the list is kept.
        if ((watched == mSettingsView &&
             static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() ==
                 tessaro::kSignInPendingProperty) ||
            (watched->objectName() == QLatin1String(outlet::kOnlineAccountsList) &&
             static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() ==
                 tessaro::kOnlineAccountsListedProperty))
            scheduleAdvance();
        break;
    default:
        break;
    }
    // The filter just watches: the base class returns false, so the event goes on to its receiver.
    return QObject::eventFilter(watched, event);
}

void ScriptedSend::scheduleAdvance() {
    // Several events before the queued call runs lead to a single advance(). Nothing is lost by
    // that, because advance() reads the state of the widgets afresh instead of relying on which
    // event came.
    if (mAdvanceScheduled || mStep == Step::Finished)
        return;
    mAdvanceScheduled = true;
    // Never from inside the event or the press itself: the plug-in finishes what it is doing
    // first.
    QMetaObject::invokeMethod(this, &ScriptedSend::advance, Qt::QueuedConnection);
}

// The first call decides the status and later ones are ignored, so a timeout cannot override a
// success. The signal goes out last, when the timer and the event filter are already off.
void ScriptedSend::finish(int status, const QString& why) {
    if (mStep == Step::Finished)
        return;
    mStep = Step::Finished;
    mDeadline.stop();
    qApp->removeEventFilter(this);
    if (!why.isEmpty())
        note(why);
    Q_EMIT finished(status);
}

void ScriptedSend::finishExport(const QString& how) {
    // Succeeded is set when the alert is answered, so a dialog that closes itself after a
    // successful export also ends with success.
    if (mStep == Step::Succeeded)
        finish(kExitSuccess);
    else
        finish(kExitFailure, how + QStringLiteral(" without the \"Success!\" alert."));
}

// Widgets are looked up anew at each use and not stored. The result is null when the view is gone
// or has no child of that name and type, which the press and typing helpers above accept.
template <typename T> T* ScriptedSend::find(const char* name) const {
    return mSettingsView ? mSettingsView->findChild<T*>(QLatin1String(name)) : nullptr;
}

bool ScriptedSend::isVisible(const char* name) const {
    const auto* widget = find<QWidget>(name);
    return widget && widget->isVisible();
}

// The picker is looked for among the application's windows, not below the settings view. A hidden
// one counts as absent.
QWidget* ScriptedSend::picker() const {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->objectName() == QLatin1String(outlet::kContactsWindow))
            return window;
    }
    return nullptr;
}

// An answered alert can stay visible until its click has been handled; the mark keeps it from
// being printed and clicked twice.
QMessageBox* ScriptedSend::unansweredAlert() const {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* alert = qobject_cast<QMessageBox*>(window);
        if (alert && alert->isVisible() && !alert->property(kAnsweredProperty).toBool())
            return alert;
    }
    return nullptr;
}

// Goes by the text of the status label, which must match exactly; a missing label counts as signed
// out.
bool ScriptedSend::signedIn() const {
    const auto* status = find<QLabel>(outlet::kMainViewStatusText);
    return status && status->text() == QLatin1String(tessaro::kSignedInStatus);
}

bool ScriptedSend::busy() const {
    if (isVisible(outlet::kLoginSheet) || isVisible(outlet::kProgressSheet) || picker())
        return true;
    // Unlike unansweredAlert(), this also counts an alert that has been answered but is still on
    // screen, so Export is not pressed underneath it.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(window) && window->isVisible())
            return true;
    }
    return false;
}

// Does the work of one step and returns to the event loop. Branches that change the step queue the
// next call themselves; branches that just wait leave the step as it is and rely on eventFilter()
// to call again.
void ScriptedSend::advance() {
    // Cleared before any work, because a press below may turn a nested event loop, and alerts
    // raised in there need a new queued call to be answered.
    mAdvanceScheduled = false;
    if (mStep == Step::Finished)
        return;
    // Alerts come before the step, also inside the Contacts and Export presses: a modal alert
    // there would keep the press from returning until it is answered. They also come before the
    // check for a closed dialog, so that a last alert is still printed.
    if (QMessageBox* alert = unansweredAlert()) {
        answer(alert);
        return;
    }
    // The guarded pointer turns null when the dialog is deleted, so a closed dialog and a deleted
    // one end the run alike.
    if (!mDialog || !mDialog->isVisible()) {
        finishExport(QStringLiteral("the export dialog closed"));
        return;
    }

    switch (mStep) {
    case Step::SetUpSignIn:
        if (isVisible(outlet::kLoginSheet)) {
            signInFromSheet();
        } else if (isVisible(outlet::kProgressSheet) ||
                   (mSettingsView &&
                    mSettingsView->property(tessaro::kSignInPendingProperty).toBool())) {
            // Set-up's sign-in runs, or is still to come.
        } else if (signedIn() || (!mOptions.account && !mOptions.onlineAccount)) {
            mStep = Step::Compose;
            scheduleAdvance();
        } else {
            // Set-up ended signed out without a login sheet: ask for one.
            mStep = Step::ChangingAccount;
            // If the press is refused or opens no sheet, the next advance() finds none in
            // ChangingAccount, leaves a note and goes on to the fields.
            press(find<QAbstractButton>(outlet::kChangeUserButton));
            scheduleAdvance();
        }
        return;
    case Step::ChangingAccount:
        if (isVisible(outlet::kLoginSheet)) {
            signInFromSheet();
        } else {
            note(QStringLiteral("--account was not used: no login sheet could be opened."));
            mStep = Step::Compose;
            scheduleAdvance();
        }
        return;
    case Step::SigningIn:
        if (isVisible(outlet::kLoginSheet) || isVisible(outlet::kProgressSheet))
            return; // the sign-in runs
        // A refused sign-in that shows an alert has already ended the run in answer(). This test
        // catches an attempt whose sheets closed without an alert and without a signed-in status.
        if (signedIn()) {
            mStep = Step::Compose;
            scheduleAdvance();
        } else {
            finish(kExitFailure,
                   QStringLiteral("the sign-in ended without signing in; Export was not pressed."));
        }
        return;
    case Step::Compose:
        compose();
        return;
    case Step::OpenPicker: {
        const QPointer<QAbstractButton> button = find<QAbstractButton>(outlet::kContactsButton);
        // A missing button is refused like a disabled one; the run then exports without picked
        // contacts instead of failing.
        if (!takesInput(button)) {
            note(
                QStringLiteral("--pick was passed over: the Contacts button does not take input."));
            mStep = Step::PressExport;
            scheduleAdvance();
            return;
        }
        pressAndWait([button] { press(button); }, Step::FetchingContacts, Step::Pick);
        return;
    }
    case Step::Pick:
        // While the progress sheet is up the step just waits. With neither the picker nor that
        // sheet on screen, no picker is expected any more and the export goes on without it.
        if (QWidget* window = picker()) {
            pick(window);
        } else if (!isVisible(outlet::kProgressSheet)) {
            note(QStringLiteral("--pick was passed over: the contacts picker did not open."));
            mStep = Step::PressExport;
            scheduleAdvance();
        }
        return;
    case Step::PressExport:
        // When the dialog is not ready the step stays, and the next window or Export event tries
        // again.
        if (!busy() && mDialog->controlsEnabled())
            pressExport();
        return;
    case Step::AwaitOutcome:
    case Step::Succeeded:
        // The export has ended once the dialog takes input again with nothing on screen.
        if (!busy() && mDialog->controlsEnabled())
            finishExport(QStringLiteral("the export ended"));
        return;
    // A nested event loop inside a press can lead here. The press has not returned yet, so acting
    // now could press a second control in the middle of it.
    case Step::FetchingContacts:
    case Step::Exporting:
    case Step::Finished:
        return;
    }
}

void ScriptedSend::answer(QMessageBox* alert) {
    // Marked first, since the signal or the click below may lead to another look at the windows
    // while this alert is still visible.
    alert->setProperty(kAnsweredProperty, true);
    const QString line = alertLine(alert->text(), alert->informativeText());
    printLine(stdout, line);
    Q_EMIT alertPrinted(line);

    if (mStep == Step::SetUpSignIn || mStep == Step::ChangingAccount || mStep == Step::SigningIn) {
        // A sign-in that succeeds shows no alert. The refused account must not reach Export.
        finish(kExitFailure, QStringLiteral("the sign-in failed; Export was not pressed."));
        return;
    }
    if (alert->text() == QLatin1String(tessaro::kSuccessTitle))
        mStep = Step::Succeeded;

    auto [choice, other] = buttonsOf(alert);
    // Only an alert with a second button uses up a retry. With two retries left, the first two
    // such alerts take the primary button and go back to PressExport, counting 2 to 1 to 0; the
    // third takes the other button and leaves the step alone.
    if (other && mRetriesLeft > 0) {
        --mRetriesLeft;
        mStep = Step::PressExport; // Try Again gives the controls back for another Export
    } else if (other) {
        choice = other;
    }
    // The alert's did-dismiss callback has run once it has finished.
    connect(alert, &QDialog::finished, this, &ScriptedSend::scheduleAdvance);
    // An alert without buttons has nothing to click, so done() closes it. Both ways emit finished,
    // which queues the next look.
    if (choice)
        choice->click();
    else
        alert->done(0);
}

void ScriptedSend::signInFromSheet() {
    // An online account takes precedence over a typed one; with neither, the sheet is cancelled.
    if (mOptions.onlineAccount) {
        chooseOnlineAccount();
        return;
    }
    if (!mOptions.account) {
        // Without an account the sheet is sent away, and the export goes on signed out.
        mStep = Step::Compose;
        press(find<QAbstractButton>(outlet::kCancelLoginButton));
        scheduleAdvance();
        return;
    }
    // A field that does not take input just leaves a note here. Whether the run goes on is decided
    // by the sign-in button below.
    typeInto(find<QLineEdit>(outlet::kGmailAccount), *mOptions.account, "--account");
    if (mOptions.domain)
        typeInto(find<QLineEdit>(outlet::kGmailDomain), *mOptions.domain, "--domain");
    typeInto(find<QLineEdit>(outlet::kGmailPasswd), mOptions.password, "--password-file");
    // Clicked when it differs from the option in either direction, so a box that is ticked
    // beforehand is cleared when the account is not to be saved.
    if (auto* save = find<QCheckBox>(outlet::kSaveAccountInfoButton);
        save && save->isChecked() != mOptions.saveAccount)
        save->click();
    // Set before the press, so that a look at the dialog during it waits for the sign-in instead
    // of filling in the sheet again.
    mStep = Step::SigningIn;
    if (!press(find<QAbstractButton>(outlet::kLoginButton))) {
        finish(kExitFailure,
               QStringLiteral("--account was not used: the login sheet's sign-in button does not "
                              "take input; Export was not pressed."));
        return;
    }
    scheduleAdvance();
}

void ScriptedSend::chooseOnlineAccount() {
    const auto* list = find<QWidget>(outlet::kOnlineAccountsList);
    // The step stays as it is, and the list's property change brings the next look. A sheet
    // without such a list does not wait: it ends the run below as having no matching account.
    if (list && !list->property(tessaro::kOnlineAccountsListedProperty).toBool())
        return; // the sheet is still asking Online Accounts
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* button :
         list ? list->findChildren<QAbstractButton*>(QLatin1String(outlet::kOnlineAccountButton))
              : QList<QAbstractButton*>()) {
        // Upper and lower case do not matter. If two buttons carry the same address, the later one
        // wins.
        if (button->property(tessaro::kOnlineAccountAddressProperty)
                .toString()
                .compare(*mOptions.onlineAccount, Qt::CaseInsensitive) == 0)
            chosen = button;
    }
    if (!chosen) {
        finish(kExitUsage,
               QStringLiteral("no Online Accounts mail account %1 exists; Export was not pressed.")
                   .arg(*mOptions.onlineAccount));
        return;
    }
    mStep = Step::SigningIn;
    if (!press(chosen)) {
        finish(kExitFailure, QStringLiteral("--online-account was not used: its button does not "
                                            "take input; Export was not pressed."));
        return;
    }
    scheduleAdvance();
}

void ScriptedSend::compose() {
    // An option that was not given leaves its field as it stands. One that cannot be applied
    // leaves a note and does not stop the run.
    if (mOptions.to)
        typeInto(find<QWidget>(outlet::kRecipient), *mOptions.to, "--to");
    if (mOptions.subject)
        typeInto(find<QWidget>(outlet::kSubject), *mOptions.subject, "--subject");
    if (mOptions.message)
        typeInto(find<QWidget>(outlet::kMsg), *mOptions.message, "--message");
    if (mOptions.size)
        choose(find<QComboBox>(outlet::kResizePopupMenu), *mOptions.size, "--size");
    // Bcc is a pop-up menu here, not a check box, so the option chooses the item with tag 1.
    if (mOptions.bcc)
        choose(find<QComboBox>(outlet::kBccButton), 1, "--bcc");
    if (mOptions.removeLocation)
        tick(find<QCheckBox>(outlet::kRemoveLocationButton), "--remove-location");
    mStep = mOptions.pick ? Step::OpenPicker : Step::PressExport;
    scheduleAdvance();
}

void ScriptedSend::pick(QWidget* picker) {
    typeInto(picker->findChild<QWidget*>(QLatin1String(outlet::kContactsSearch)), *mOptions.pick,
             "--pick");
    // No event loop turns between the typing and this line, so the table must have applied the
    // search by the time typeInto() returns; rows hidden later would still be added.
    selectShownRows(
        picker->findChild<QAbstractItemView*>(QLatin1String(outlet::kContactsSheetContactsTable)));
    // The result is ignored on purpose of the flow: when the search matches nothing and the button
    // is refused, the picker is still closed with Done.
    press(picker->findChild<QAbstractButton*>(QLatin1String(outlet::kAddRecipientButton)));
    mStep = Step::PressExport;
    if (!press(picker->findChild<QAbstractButton*>(QLatin1String(outlet::kDoneContactsButton)))) {
        finish(kExitFailure,
               QStringLiteral("--pick could not end: the picker's Done button does not take "
                              "input."));
        return;
    }
    scheduleAdvance();
}

void ScriptedSend::pressAndWait(const std::function<void()>& press, Step during, Step after) {
    mStep = during;
    // The press may turn a nested event loop in which this object is destroyed, for example after
    // finished; the members below must not be touched then.
    const QPointer<ScriptedSend> alive(this);
    press();
    if (!alive)
        return;
    // An alert answered during the press may have set PressExport for a retry, Succeeded or
    // Finished. Just an untouched step moves on, so that decision is kept.
    if (mStep == during)
        mStep = after;
    scheduleAdvance();
}

void ScriptedSend::pressExport() {
    const Qt::KeyboardModifiers modifiers = mOptions.shift ? Qt::ShiftModifier : Qt::NoModifier;
    const QPointer<QPushButton> button = mDialog->exportButton();
    pressAndWait(
        [button, modifiers] {
            // When the button refuses, the step still moves on to AwaitOutcome, and the run ends
            // there without success.
            if (!takesInput(button))
                return;
            // A click of the mouse, carrying the modifiers, as the dialog sees a person's click.
            const QPointF at = QRectF(button->rect()).center();
            const QPointF global = button->mapToGlobal(at);
            // A release counts as a click only inside the button, so both events use its centre:
            // (40, 12) for a button of 80 by 24.
            QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                             modifiers);
            QApplication::sendEvent(button, &down);
            // The last but one argument names the buttons still held, which is none once the left
            // one is released.
            QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                           modifiers);
            // Handling the press may have destroyed the button, in which case the guarded pointer
            // is null and no release is sent.
            if (button)
                QApplication::sendEvent(button, &up);
        },
        Step::Exporting, Step::AwaitOutcome);
}
