#include "TessaroController.h"

#include "BC_ContactsController.h"

#include <QLineEdit>

// --- Contacts glue
// --------------------------------------------------------------------------------

void TessaroController::showContacts() {
    prepAndShowContactsSheet();
}

void TessaroController::prepAndShowContactsSheet() {
    // The token is the sign-in reply's "Auth=" line without its key, taken at every opening so
    // that a later sign-in reaches the feed.
    const QString tokenLine = mAuthStatus ? mAuthStatus->tokenLine : QString();
    const QString token = tokenLine.size() < 5 ? QString() : tokenLine.mid(5);
    if (!mContactsController) {
        mContactsController = std::make_unique<BC_ContactsController>(token, this, hostWindow());
        mContactsController->setVersionString(coreTSR ? coreTSR->versionStringInGoogleFormat()
                                                      : QString());
    }
    mContactsController->setToken(token);
    mContactsController->setContactsSource(mContactsSource);
    parseRecipients();
    mContactsController->setRecipientsArray(mRecipientsArray);
    mContactsController->showWindow();
}

void TessaroController::contactsDidEnd(bool cancelled) {
    if (!cancelled)
        recipient->setText(mContactsController->recipientsArray().join(QLatin1Char(',')));
    returnFocusToComposing();
}
