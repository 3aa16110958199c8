#include "TessaroController.h"

#include "AlertSheet.h"
#include "ProgressIndicator.h"
#include "Sheet.h"
#include "core/Settings.h"
#include "exportplugin/HostLocalization.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

// --- Sign-in flow ------------------------------------------------------------------------------

void TessaroController::doLogin() {
    QTimer::singleShot(tessaro::scaledMilliseconds(kTessaroDeferralMs), this,
                       &TessaroController::doLoginHelper);
}

void TessaroController::doLoginHelper() {
    mFullUserString = gmailaccount->text() + QStringLiteral("@") + gmaildomain->text();
    if (loginSheet->isVisible())
        loginSheet->hide();
    mAuthStatus.reset();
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
    mainViewStatusText->setText(QStringLiteral("Currently Signed in as:"));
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
    if (returnCode == 1)
        showLoginSheet();
}

void TessaroController::showLoginSheet() {
    if (loginSheet->isVisible())
        return;
    loginSheet->open();
    listOnlineAccounts();
}

void TessaroController::cancelLogin() {
    const QObject* button = sender() ? sender() : cancelLoginButton;
    if (loginSheet->isVisible())
        loginSheet->hide();
    if (tagOf(button) == 1)
        return;
    setControlsEnabled(false);
}

void TessaroController::changeUser() {
    setTag(cancelLoginButton, 1);
    // The next start asks again instead of signing in with Online Accounts by itself.
    rememberOnlineAccount(QString());
    loginSheet->open();
    listOnlineAccounts();
}
