/*
 * Signs in with an account and password and drives the login sheet. doLogin defers to
 * doLoginHelper, which holds off further sign-ins, has authenticateUser ask coreTSR and on success
 * ends in showSignedIn; a failure raises an alert whose callback reopens the sheet. The Online
 * Accounts path shares the two sign-in flags, mAuthStatus and the success and failure displays.
 */
#include "TessaroController.h"

#include "AlertSheet.h"
#include "BC_ContactsController.h"
#include "ProgressIndicator.h"
#include "Sheet.h"
#include "core/Settings.h"
#include "exportplugin/HostLocalization.h"
#include "exportplugin/TessaroNames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

// --- Sign-in flow ------------------------------------------------------------------------------

void TessaroController::doLogin() {
    // One sign-in at a time: a second press before the first has ended starts nothing.
    if (mSignInScheduled || mSignInRunning)
        return;
    // Set before the timer starts and cleared when it fires, this flag covers the wait;
    // mSignInRunning takes over in doLoginHelper.
    mSignInScheduled = true;
    QTimer::singleShot(tessaro::scaledMilliseconds(kTessaroDeferralMs), this, [this] {
        mSignInScheduled = false;
        doLoginHelper();
    });
}

void TessaroController::doLoginHelper() {
    // The verification turns the event loop, so a deferred call could land here meanwhile.
    if (mSignInRunning)
        return;
    // Goes back to false on every return, so a failed attempt does not block the next one.
    const QScopedValueRollback<bool> running(mSignInRunning, true);
    // The export later uses this string as the sender address.
    mFullUserString = gmailaccount->text() + QStringLiteral("@") + gmaildomain->text();
    if (loginSheet->isVisible())
        loginSheet->hide();
    mAuthStatus.reset();
    // On failure mOnlineAccount keeps its value, because it is cleared only after the password has
    // been accepted.
    if (!authenticateUser())
        return;
    // A password sign-in replaces one with Online Accounts, here and at the next start.
    mOnlineAccount.clear();
    rememberOnlineAccount(QString());
    showSignedIn(mFullUserString);
}

void TessaroController::showSignedIn(const QString& shownAs) {
    hideProgressSheet();
    mainViewUserText->show();
    mainViewStatusText->setText(QString::fromLatin1(tessaro::kSignedInStatus));
    mainViewUserText->setText(shownAs);
    setControlsEnabled(true);
}

bool TessaroController::authenticateUser() {
    const bool save = saveAccountInfoButton->checkState() == Qt::Checked;
    prepProgressSheetWithText(QStringLiteral("Authenticating"));
    showProgressSheet();
    mAuthStatus = coreTSR->authenticateUser(gmailaccount->text(), gmaildomain->text(),
                                            gmailpasswd->text(), save);
    progressSheetText->setText(hostLocalized(mAuthStatus->message));
    if (mAuthStatus->success)
        return true;
    showAuthenticationFailure(mAuthStatus->message);
    return false;
}

void TessaroController::showAuthenticationFailure(const QString& message) {
    progressSheet->hide();
    progressSheetProgressBar->stopAnimation();
    beginAlertSheet(QStringLiteral("Authentication Failed"), message, hostLocalized("OK"),
                    QString(), hostWindow(), this, "authenticationSheetCallback");
}

void TessaroController::authenticationSheetCallback(QMessageBox*, int returnCode, const QString&) {
    // Code 1 is the alert's OK button; any other code leaves the login sheet closed.
    if (returnCode == 1)
        showLoginSheet();
}

void TessaroController::showLoginSheet() {
    if (loginSheet->isVisible())
        return;
    loginSheet->open();
    // The account buttons are rebuilt when the listing answers, not by this call itself.
    listOnlineAccounts();
}

void TessaroController::cancelLogin() {
    // A direct call has no sender, so the cancel button's tag decides then.
    const QObject* button = sender() ? sender() : cancelLoginButton;
    if (loginSheet->isVisible())
        loginSheet->hide();
    // changeUser sets tag 1: backing out of a change leaves the main controls as they were, while
    // other cancels switch them off.
    if (tagOf(button) == 1)
        return;
    setControlsEnabled(false);
}

void TessaroController::appPasswordHelpClicked() {
    QDesktopServices::openUrl(tessaro::appPasswordHelpUrl());
}

void TessaroController::changeUser() {
    setTag(cancelLoginButton, 1);
    // The next start asks again instead of signing in with Online Accounts by itself.
    rememberOnlineAccount(QString());
    loginSheet->open();
    listOnlineAccounts();
}
