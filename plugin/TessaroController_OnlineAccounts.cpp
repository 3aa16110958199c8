/*
 * Offers the desktop's mail accounts as buttons on the login sheet and signs in with the one
 * clicked. listOnlineAccounts starts a listing with a time limit, its signal makes
 * onlineAccountsListed rebuild the buttons, and a click runs doOnlineAccountLogin. That sign-in
 * ends in the same success and failure displays as the password one.
 */
#include "TessaroController.h"

#include "ProgressIndicator.h"
#include "core/Settings.h"
#include "exportplugin/HostLocalization.h"
#include "exportplugin/TessaroNames.h"
#include "goa/OnlineAccounts.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScopedValueRollback>

// --- Sign-in with the desktop's Online Accounts ------------------------------------------------

void TessaroController::listOnlineAccounts() {
    // A new listing replaces one still running; its answer is dropped with it.
    mOnlineAccounts = std::make_unique<tessaro::OnlineAccounts>();
    // Reset before the request, so a true left by an earlier listing is not taken for this one's
    // answer.
    onlineAccountsList->setProperty(tessaro::kOnlineAccountsListedProperty, false);
    // Connected before the request starts, so that even an immediate answer would be received.
    connect(mOnlineAccounts.get(), &tessaro::OnlineAccounts::mailAccountsListed, this,
            &TessaroController::onlineAccountsListed);
    mOnlineAccounts->listMailAccounts(
        tessaro::scaledMilliseconds(tessaro::kOnlineAccountsTimeLimitMs));
}

void TessaroController::onlineAccountsListed(const QList<tessaro::OnlineMailAccount>& accounts) {
    // Deleted at once rather than with deleteLater, so the old buttons have left the layout before
    // new ones are added.
    for (QPushButton* old : onlineAccountsList->findChildren<QPushButton*>())
        delete old;
    for (const tessaro::OnlineMailAccount& account : accounts) {
        const QString text =
            account.attentionNeeded
                ? QStringLiteral("%1 needs attention in Online Accounts").arg(account.address)
                : QStringLiteral("Use %1 from Online Accounts").arg(account.address);
        auto* button = new QPushButton(text, onlineAccountsList);
        button->setObjectName(QLatin1String(tessaro::outlet::kOnlineAccountButton));
        button->setProperty(tessaro::kOnlineAccountAddressProperty, account.address);
        button->setProperty("attentionNeeded", account.attentionNeeded);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then
        // press one of these.
        button->setAutoDefault(false);
        onlineAccountsList->layout()->addWidget(button);
        // The handler keeps its own copy, since the list need not outlive this call.
        const QString address = account.address;
        connect(button, &QPushButton::clicked, this,
                [this, address] { doOnlineAccountLogin(address); });
    }
    onlineAccountsList->setVisible(!accounts.isEmpty());
    // Drivers of the sheet wait for this to tell "no such account" from "not listed yet".
    onlineAccountsList->setProperty(tessaro::kOnlineAccountsListedProperty, true);
}

void TessaroController::doOnlineAccountLogin(const QString& address) {
    // One sign-in at a time, whichever way it was started.
    if (mSignInScheduled || mSignInRunning)
        return;
    const QScopedValueRollback<bool> running(mSignInRunning, true);
    mFullUserString = address;
    if (loginSheet->isVisible())
        loginSheet->hide();
    mAuthStatus.reset();
    prepProgressSheetWithText(QStringLiteral("Authenticating"));
    showProgressSheet();
    mAuthStatus = coreTSR->authenticateOnlineAccount(address);
    progressSheetText->setText(hostLocalized(mAuthStatus->message));
    if (!mAuthStatus->success) {
        showAuthenticationFailure(mAuthStatus->message);
        return;
    }
    // Set only after success: from here on the export skips the password check and the mailer is
    // given this account.
    mOnlineAccount = address;
    rememberOnlineAccount(address);
    // The suffix is for display only; mFullUserString keeps the bare address for the message's
    // sender.
    showSignedIn(address + QStringLiteral(" (Online Accounts)"));
}
