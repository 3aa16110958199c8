#include "TessaroController.h"

#include "BC_Mailer.h"

// --- Send step and results --------------------------------------------------------------------

void TessaroController::sendEmailWithArgs(const MailerArguments& args) {
    // The SMTP send comes with the sending work; until then the record is kept for inspection.
    mLastMailerArguments = args;
    hideProgressSheet();
    mExportManager->exportController()->enableControls();
}

void TessaroController::mailerDidSendData(const QByteArray&) {}

void TessaroController::mailerDidPostNotification(const QString&) {}

void TessaroController::mailerSheetWasDismissed(QMessageBox*, int, const QString&) {}
