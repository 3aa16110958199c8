#include "TessaroController.h"

#include "AlertSheet.h"
#include "BC_Mailer.h"
#include "ProgressIndicator.h"
#include "exportplugin/HostLocalization.h"

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// --- Export driver ------------------------------------------------------------------------------

void TessaroController::startExport(const QString&) {
    if (mExportManager->imageCount() == 0)
        return;
    mExportManager->exportController()->disableControls();
    workHorse();
    saveValuesToPlist();
}

void TessaroController::workHorse() {
    mImagePathsArray.clear();

    if (gmailaccount->text().isEmpty() || gmailpasswd->text().isEmpty()) {
        beginAlertSheet(hostLocalized("Input Error"),
                        hostLocalized("Please check your Gmail Account Information and Try Again."),
                        hostLocalized("OK"), QString(), hostWindow());
        mExportManager->exportController()->enableControls();
        return;
    }
    if (!resizePopupMenu->isEnabled()) {
        mExportManager->exportController()->enableControls();
        return;
    }
    // The rest of the export comes with the export road.
    mExportManager->exportController()->enableControls();
}

void TessaroController::parseRecipients() {}

// --- Progress sheet -----------------------------------------------------------------------------

void TessaroController::prepProgressSheetWithText(const QString& text) {
    progressSheetProgressBar->setIndeterminate(true);
    progressSheetProgressBar->startAnimation();
    progressSheetCancelButton->setEnabled(false);
    progressSheetCancelButton->hide();
    progressSheetText->setText(text);
    progressSheetProgressBar->update();
    progressSheet->update();
}

void TessaroController::showProgressSheet() {
    if (progressSheet->isVisible())
        return;
    progressSheet->open();
}

void TessaroController::updateProgressSheetWithIncrement(double increment) {
    if (progressSheetProgressBar->isIndeterminate())
        progressSheetProgressBar->setIndeterminate(false);
    progressSheetProgressBar->incrementBy(increment);
    progressSheetProgressBar->repaint();
}

void TessaroController::hideProgressSheet() {
    progressSheet->hide();
    progressSheetText->setFont(QFont());
    progressSheetText->setText(QString());
}

void TessaroController::cancelProgressSheet() {
    prepProgressSheetWithText(QStringLiteral("Cancelling..."));
    if (mMailer)
        mMailer->cancelRequest();
}
