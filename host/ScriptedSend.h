#pragma once

#include "CommandLine.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class ExportDialog;
class QAbstractButton;
class QMessageBox;
class QWidget;

// Prints an alert as the one line "ALERT <title> | <message>", each line break inside shown as
// the two characters \n.
QString alertLine(const QString& title, const QString& message);

// A scripted send: drives the Tessaro tab of an open export dialog only through its widgets,
// found by their object names, as a person would. It signs in from the login sheet (or cancels
// it), types the recipient, subject and message, picks the size and Bcc items, optionally adds
// contacts from the picker, presses Export, prints every alert and answers it, and then reports
// the exit status: 0 after the "Success!" alert, 1 for any other end, for a failed sign-in (after
// which Export is not pressed) or when its time is up.
//
// Each step acts when an event says that what it waits for has come: a window of the dialog (a
// sheet, an alert, the picker) shown or hidden, Export taking input again, the plug-in's view
// saying that set-up's sign-in is still to come, or the control it pressed having returned.
class ScriptedSend : public QObject {
    Q_OBJECT
public:
    // Arms the run's bound at once, so that it holds from before any picture is opened.
    explicit ScriptedSend(ScriptedSendOptions options, QObject* parent = nullptr);
    ~ScriptedSend() override;

    // Starts driving the dialog, which is open with the Tessaro tab shown.
    void start(ExportDialog* dialog, QWidget* settingsView);

Q_SIGNALS:
    void finished(int exitStatus);
    // Each alert line, as it is printed.
    void alertPrinted(const QString& line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Step {
        SetUpSignIn,      // set-up's own sign-in: its login sheet, the stored account, or nothing
        ChangingAccount,  // Change Account pressed: its login sheet is expected
        SigningIn,        // Sign In pressed: the sign-in's end is expected
        Compose,          // types the fields
        OpenPicker,       // presses Contacts
        FetchingContacts, // inside the Contacts press: alerts are answered, nothing else is done
        Pick,             // searches the picker, adds what it shows, and presses Done
        PressExport,      // presses Export once it takes input and nothing is in the way
        Exporting,        // inside the Export press: alerts are answered, nothing else is done
        AwaitOutcome,     // the export runs: its alerts are answered until it ends
        Succeeded,        // "Success!" was answered: the end of the export ends the run with 0
        Finished,
    };

    // Looks at the dialog again once the current event has been handled.
    void scheduleAdvance();
    void advance();
    void answer(QMessageBox* alert);
    void signInFromSheet();
    // Presses the login sheet's button of --online-account once the sheet has listed its
    // accounts; ends the run with a usage error when there is none for it.
    void chooseOnlineAccount();
    void compose();
    void pick(QWidget* picker);
    // Presses a control whose handling may turn a nested event loop (a fetch, an
    // application-modal alert): `during` holds until the press returns, then `after` follows,
    // unless an alert answered meanwhile chose another step.
    void pressAndWait(const std::function<void()>& press, Step during, Step after);
    void pressExport();
    void finish(int status, const QString& why = QString());
    // The export is over (`how`): the "Success!" alert decides the status.
    void finishExport(const QString& how);

    // The widget of the settings view or its sheets with this object name.
    template <typename T> T* find(const char* name) const;
    bool isVisible(const char* name) const;
    QWidget* picker() const;
    QMessageBox* unansweredAlert() const;
    bool signedIn() const;
    // A sheet, the picker or an alert is on screen.
    bool busy() const;

    ScriptedSendOptions mOptions;
    QPointer<ExportDialog> mDialog;
    QPointer<QWidget> mSettingsView;
    QTimer mDeadline;
    Step mStep = Step::SetUpSignIn;
    int mRetriesLeft = 0;
    bool mAdvanceScheduled = false;
    std::shared_ptr<std::atomic<bool>> mDone; // read by the watchdog thread
};
