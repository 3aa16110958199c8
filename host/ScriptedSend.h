#pragma once

#include "CommandLine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class ExportDialog;
class QMessageBox;
class QWidget;

// Prints an alert as the one line "ALERT <title> | <message>", each line break inside shown as
// the two characters \n.
QString alertLine(const QString& title, const QString& message);

// A scripted send: drives the Tessaro tab of an open export dialog only through its widgets,
// found by their object names, as a person would. It signs in from the login sheet (or cancels
// it), types the recipient, subject and message, picks the size and Bcc items, optionally adds
// contacts from the picker, presses Export, prints every alert and answers it, and then reports
// the exit status: 0 after the "Success!" alert, 1 for any other end or when its time is up.
class ScriptedSend : public QObject {
    Q_OBJECT
public:
    ScriptedSend(ScriptedSendOptions options, ExportDialog* dialog, QWidget* settingsView,
                 QObject* parent = nullptr);
    ~ScriptedSend() override;

    // Starts watching; the dialog is open with the Tessaro tab shown.
    void start();

Q_SIGNALS:
    void finished(int exitStatus);
    // Each alert line, as it is printed.
    void alertPrinted(const QString& line);

private:
    enum class Phase { SignIn, Compose, Pick, Export };
    enum class PickStep { Press, Search, Add, Done, Closing };

    void poll();
    bool answerAlerts();
    void answer(QMessageBox* box);
    void signIn();
    void compose();
    void pick();
    void exportStep();
    void pressExport();
    // Runs an action that may turn a nested event loop (an application-modal alert, a fetch)
    // from a fresh call, so that the watching timer keeps firing meanwhile.
    void runNested(std::function<void()> action);
    void finish(int status, const QString& why = QString());

    bool quietFor(int milliseconds) const;
    void noteActivity();
    bool sheetVisible(const char* name) const;
    QWidget* contactsWindow() const;
    template <typename T> T* outlet(const char* name) const;

    ScriptedSendOptions mOptions;
    QPointer<ExportDialog> mDialog;
    QPointer<QWidget> mSettingsView;
    QTimer mPollTimer;
    QTimer mDeadline;
    QElapsedTimer mClock;
    qint64 mLastActivity = 0;

    Phase mPhase = Phase::SignIn;
    PickStep mPickStep = PickStep::Press;
    bool mNested = false;
    bool mFinished = false;
    bool mLoginFilled = false;
    bool mAwaitingLoginHide = false;
    bool mLoginCancelled = false;
    bool mChangeUserPressed = false;
    bool mAuthenticationFailed = false;
    bool mExportPressed = false;
    bool mRetryPending = false;
    bool mSucceeded = false;
    int mRetriesLeft = 0;
    std::shared_ptr<std::atomic<bool>> mDone; // read by the watchdog thread
};
