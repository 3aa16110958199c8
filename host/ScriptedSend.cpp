#include "ScriptedSend.h"

#include "ExportDialog.h"

#include "core/Settings.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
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

namespace {

// How often the dialog is looked at. A sampling period, not a time-out: it is not scaled.
constexpr int kPollIntervalMs = 20;
// How long the dialog must stay quiet before a step counts as ended. Well above the plug-in's
// own 0.2-second deferrals, so that a sheet that is about to appear is not missed.
constexpr int kSettleMs = 1000;
// How long past its bound a send that no longer turns its event loop is given before the
// process ends anyway.
constexpr int kWatchdogGraceMs = 10000;

constexpr const char* kAnsweredProperty = "tessaroScriptAnswered";

const QString kSignedInStatus = QStringLiteral("Currently Signed in as:");
const QString kSuccessTitle = QStringLiteral("Success!");
const QString kAuthenticationFailedTitle = QStringLiteral("Authentication Failed");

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
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

QString buttonText(const QAbstractButton* button) {
    QString text = button->text();
    text.remove(QLatin1Char('&'));
    return text;
}

// Presses a button as a person would: only one that is shown and takes input.
bool press(QAbstractButton* button) {
    if (!button || !button->isVisible() || !button->isEnabled())
        return false;
    button->click();
    return true;
}

// Replaces a field's text as typing would: the edit signals fire.
bool typeInto(QWidget* field, const QString& text, const char* option) {
    if (auto* line = qobject_cast<QLineEdit*>(field);
        line && line->isEnabled() && !line->isReadOnly()) {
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
    const int index = popup->findData(tag);
    if (index < 0) {
        note(QStringLiteral("%1 was not chosen: the menu %2 has no item %3.")
                 .arg(QLatin1String(option), popup->objectName())
                 .arg(tag));
        return false;
    }
    popup->setCurrentIndex(index);
    Q_EMIT popup->activated(index);
    return true;
}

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
    view->selectionModel()->select(shown,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

QString alertLine(const QString& title, const QString& message) {
    return QStringLiteral("ALERT ") + oneLine(title) + QStringLiteral(" | ") + oneLine(message);
}

ScriptedSend::ScriptedSend(ScriptedSendOptions options, ExportDialog* dialog, QWidget* settingsView,
                           QObject* parent)
    : QObject(parent), mOptions(std::move(options)), mDialog(dialog), mSettingsView(settingsView),
      mRetriesLeft(mOptions.retry), mDone(std::make_shared<std::atomic<bool>>(false)) {
    mPollTimer.setInterval(kPollIntervalMs);
    connect(&mPollTimer, &QTimer::timeout, this, &ScriptedSend::poll);
    mDeadline.setSingleShot(true);
    connect(&mDeadline, &QTimer::timeout, this, [this] {
        finish(kExitFailure, QStringLiteral("gave up: the send did not end within %1 seconds.")
                                 .arg(mOptions.timeoutMs / 1000.0));
    });
}

ScriptedSend::~ScriptedSend() {
    *mDone = true;
}

void ScriptedSend::start() {
    mClock.start();
    mLastActivity = 0;
    mPollTimer.start();
    mDeadline.start(mOptions.timeoutMs);

    // Should the event loop stop turning for good (a call that blocks without end), the
    // timers above cannot fire; this thread still ends the process.
    const std::shared_ptr<std::atomic<bool>> done = mDone;
    const int bound = mOptions.timeoutMs + tessaro::scaledMilliseconds(kWatchdogGraceMs);
    std::thread([done, bound] {
        std::this_thread::sleep_for(std::chrono::milliseconds(bound));
        if (!*done) {
            std::fputs("tessaro-export: gave up: the send stopped responding.\n", stderr);
            std::fflush(stdout);
            std::_Exit(kExitFailure);
        }
    }).detach();
}

void ScriptedSend::finish(int status, const QString& why) {
    if (mFinished)
        return;
    mFinished = true;
    *mDone = true;
    mPollTimer.stop();
    mDeadline.stop();
    if (!why.isEmpty())
        note(why);
    Q_EMIT finished(status);
}

template <typename T> T* ScriptedSend::outlet(const char* name) const {
    return mSettingsView ? mSettingsView->findChild<T*>(QLatin1String(name)) : nullptr;
}

bool ScriptedSend::sheetVisible(const char* name) const {
    const auto* sheet = outlet<QWidget>(name);
    return sheet && sheet->isVisible();
}

QWidget* ScriptedSend::contactsWindow() const {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QStringLiteral("Contacts") && window->isVisible())
            return window;
    }
    return nullptr;
}

bool ScriptedSend::quietFor(int milliseconds) const {
    return mClock.elapsed() - mLastActivity >= tessaro::scaledMilliseconds(milliseconds);
}

void ScriptedSend::noteActivity() {
    mLastActivity = mClock.elapsed();
}

void ScriptedSend::runNested(std::function<void()> action) {
    mNested = true;
    QTimer::singleShot(0, this, [this, action = std::move(action)] {
        action();
        mNested = false;
        noteActivity();
    });
}

void ScriptedSend::poll() {
    if (mFinished)
        return;
    if (answerAlerts()) {
        noteActivity();
        return;
    }
    if (!mDialog || !mDialog->isVisible()) {
        if (mSucceeded)
            finish(kExitSuccess);
        else
            finish(kExitFailure,
                   QStringLiteral("the export dialog closed without the \"Success!\" alert."));
        return;
    }
    if (mNested)
        return; // inside a nested loop only alerts are answered
    switch (mPhase) {
    case Phase::SignIn:
        signIn();
        break;
    case Phase::Compose:
        compose();
        break;
    case Phase::Pick:
        pick();
        break;
    case Phase::Export:
        exportStep();
        break;
    }
}

bool ScriptedSend::answerAlerts() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box || !box->isVisible() || box->property(kAnsweredProperty).toBool())
            continue;
        box->setProperty(kAnsweredProperty, true);
        const QString line = alertLine(box->text(), box->informativeText());
        printLine(stdout, line);
        Q_EMIT alertPrinted(line);
        if (box->text() == kSuccessTitle)
            mSucceeded = true;
        if (box->text() == kAuthenticationFailedTitle)
            mAuthenticationFailed = true;
        mAwaitingLoginHide = false;
        answer(box);
        return true; // one per pass: answering may close or open others
    }
    return false;
}

void ScriptedSend::answer(QMessageBox* box) {
    QAbstractButton* tryAgain = nullptr;
    QAbstractButton* quit = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (buttonText(button) == QStringLiteral("Try Again"))
            tryAgain = button;
        else if (buttonText(button) == QStringLiteral("Quit"))
            quit = button;
    }
    QAbstractButton* choice = box->defaultButton();
    if (tryAgain && mRetriesLeft > 0) {
        --mRetriesLeft;
        mRetryPending = true;
        choice = tryAgain;
    } else if (tryAgain && quit) {
        choice = quit;
    }
    if (!choice && !box->buttons().isEmpty())
        choice = box->buttons().first();
    if (choice)
        choice->click();
    else
        box->done(0);
}

void ScriptedSend::signIn() {
    auto* login = outlet<QDialog>("loginSheet");
    if (login && login->isVisible()) {
        noteActivity();
        if (mOptions.account && !mLoginFilled) {
            mLoginFilled = true;
            typeInto(outlet<QLineEdit>("gmailaccount"), *mOptions.account, "--account");
            if (mOptions.domain)
                typeInto(outlet<QLineEdit>("gmaildomain"), *mOptions.domain, "--domain");
            typeInto(outlet<QLineEdit>("gmailpasswd"), mOptions.password, "--password-file");
            if (auto* save = outlet<QCheckBox>("saveAccountInfoButton");
                save && save->isChecked() != mOptions.saveAccount)
                save->click();
            mAwaitingLoginHide = press(outlet<QAbstractButton>("loginButton"));
        } else if (!mAwaitingLoginHide) {
            press(outlet<QAbstractButton>("cancelLoginButton"));
            mLoginCancelled = true;
        }
        return;
    }
    mAwaitingLoginHide = false;
    if (sheetVisible("progressSheet")) {
        noteActivity();
        return;
    }
    const auto* status = outlet<QLabel>("mainViewStatusText");
    if (status && status->text() == kSignedInStatus) {
        mPhase = Phase::Compose;
        return;
    }
    if (!quietFor(kSettleMs))
        return;
    if (!mAuthenticationFailed && !mLoginCancelled && !mLoginFilled && !mChangeUserPressed &&
        mOptions.account) {
        // Set-up ended signed out without a login sheet: ask for one.
        mChangeUserPressed = true;
        if (press(outlet<QAbstractButton>("changeUserButton"))) {
            noteActivity();
            return;
        }
    }
    mPhase = Phase::Compose;
}

void ScriptedSend::compose() {
    if (mOptions.to)
        typeInto(outlet<QWidget>("recipient"), *mOptions.to, "--to");
    if (mOptions.subject)
        typeInto(outlet<QWidget>("subject"), *mOptions.subject, "--subject");
    if (mOptions.message)
        typeInto(outlet<QWidget>("msg"), *mOptions.message, "--message");
    if (mOptions.size)
        choose(outlet<QComboBox>("resizePopupMenu"), *mOptions.size, "--size");
    if (mOptions.bcc)
        choose(outlet<QComboBox>("mBccButton"), 1, "--bcc");
    mPhase = mOptions.pick ? Phase::Pick : Phase::Export;
    noteActivity();
}

void ScriptedSend::pick() {
    QWidget* contacts = contactsWindow();
    switch (mPickStep) {
    case PickStep::Press: {
        QAbstractButton* button = outlet<QAbstractButton>("contactsButton");
        if (!button || !button->isVisible() || !button->isEnabled()) {
            note(
                QStringLiteral("--pick was passed over: the Contacts button does not take input."));
            mPhase = Phase::Export;
            return;
        }
        mPickStep = PickStep::Search;
        runNested([button = QPointer<QAbstractButton>(button)] { press(button); });
        return;
    }
    case PickStep::Search:
        if (contacts) {
            typeInto(contacts->findChild<QWidget*>(QStringLiteral("contactsSearch")),
                     *mOptions.pick, "--pick");
            mPickStep = PickStep::Add;
            noteActivity();
        } else if (sheetVisible("progressSheet")) {
            noteActivity();
        } else if (quietFor(kSettleMs)) {
            note(QStringLiteral("--pick was passed over: the contacts picker did not open."));
            mPhase = Phase::Export;
        }
        return;
    case PickStep::Add:
        if (!contacts)
            break;
        selectShownRows(
            contacts->findChild<QAbstractItemView*>(QStringLiteral("contactsSheetContactsTable")));
        press(contacts->findChild<QAbstractButton*>(QStringLiteral("addRecipientButton")));
        mPickStep = PickStep::Done;
        noteActivity();
        return;
    case PickStep::Done:
        if (!contacts)
            break;
        press(contacts->findChild<QAbstractButton*>(QStringLiteral("doneContactsButton")));
        mPickStep = PickStep::Closing;
        noteActivity();
        return;
    case PickStep::Closing:
        break;
    }
    // The picker has closed (or went away on its own): on to Export once all is quiet.
    if (contacts || sheetVisible("progressSheet"))
        noteActivity();
    else if (quietFor(kSettleMs))
        mPhase = Phase::Export;
}

void ScriptedSend::exportStep() {
    if (auto* login = outlet<QDialog>("loginSheet"); login && login->isVisible()) {
        // A login sheet in the way of Export is sent away, as after a failed sign-in.
        press(outlet<QAbstractButton>("cancelLoginButton"));
        noteActivity();
        return;
    }
    if (sheetVisible("progressSheet") || contactsWindow()) {
        noteActivity();
        return;
    }
    if (!mExportPressed || mRetryPending) {
        if (!mDialog->controlsEnabled())
            return;
        mExportPressed = true;
        mRetryPending = false;
        pressExport();
        return;
    }
    if (!mDialog->controlsEnabled()) {
        noteActivity(); // the send is under way
        return;
    }
    if (!quietFor(kSettleMs))
        return;
    if (mSucceeded)
        finish(kExitSuccess);
    else
        finish(kExitFailure, QStringLiteral("the export ended without the \"Success!\" alert."));
}

void ScriptedSend::pressExport() {
    const Qt::KeyboardModifiers modifiers = mOptions.shift ? Qt::ShiftModifier : Qt::NoModifier;
    QPointer<QPushButton> button = mDialog->exportButton();
    runNested([button, modifiers] {
        if (!button || !button->isVisible() || !button->isEnabled())
            return;
        // A click of the mouse, carrying the modifiers, as the dialog sees a person's click.
        const QPointF at = QRectF(button->rect()).center();
        const QPointF global = button->mapToGlobal(at);
        QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                         modifiers);
        QApplication::sendEvent(button, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                       modifiers);
        if (button)
            QApplication::sendEvent(button, &up);
    });
}
