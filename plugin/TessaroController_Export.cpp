#include "TessaroController.h"

#include "AlertSheet.h"
#include "BC_Mailer.h"
#include "ProgressIndicator.h"
#include "RecipientParser.h"
#include "SizeChoice.h"
#include "core/SystemLog.h"
#include "exportplugin/HostLocalization.h"
#include "exportplugin/TessaroNames.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace {

// Shift held while Export was pressed; a host that drives the export by script says so
// through an application property.
bool shiftHeld() {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier) ||
           qApp->property(tessaro::kShiftHeldProperty).toBool();
}

} // namespace

// --- Export driver ------------------------------------------------------------------------------

void TessaroController::startExport(const QString&) {
    // One export at a time: the host's controls are off while pictures are prepared, and a
    // call that comes anyway changes nothing.
    if (mPreparation || mExportManager->imageCount() == 0)
        return;
    mExportManager->exportController()->disableControls();
    workHorse();
    saveValuesToPlist();
}

// Check the input, then prepare the attachments while the event loop turns; once they are
// ready, attachmentsPrepared checks the total and hands the message on.
void TessaroController::workHorse() {
    // The message is handed on later; the modifiers of the Export click are the ones that count.
    mShiftHeldAtExport = shiftHeld();
    mImagePathsArray.clear();
    // The previous export's files are no longer attached to anything.
    if (coreTSR)
        coreTSR->removeExportedFiles();
    if (!checkInput())
        return;
    prepareAttachments();
}

bool TessaroController::checkInput() {
    ExportController* host = mExportManager->exportController();
    // An Online Accounts sign-in has no account or password fields to check.
    if (mOnlineAccount.isEmpty() &&
        (gmailaccount->text().isEmpty() || gmailpasswd->text().isEmpty())) {
        beginAlertSheet(hostLocalized("Input Error"),
                        hostLocalized("Please check your Gmail Account Information and Try Again."),
                        hostLocalized("OK"), QString(), hostWindow());
        host->enableControls();
        return false;
    }
    if (!resizePopupMenu->isEnabled()) {
        host->enableControls();
        return false;
    }

    parseRecipients();
    // An entry counts as invalid unless every address in it can be sent to as typed.
    const auto invalid =
        std::count_if(mRecipientsArray.cbegin(), mRecipientsArray.cend(), [](const QString& entry) {
            return !tessaro::recipients::mailboxesOfEntry(entry).has_value();
        });
    if (mRecipientsArray.isEmpty() || invalid > 0) {
        const QString title =
            mRecipientsArray.isEmpty()
                ? hostLocalized("No valid Recipients Were Specified.")
                : hostLocalized("Oops! %d of your Recipients appear(s) to be invalid.")
                      .replace(QStringLiteral("%d"), QString::number(qint64(invalid)));
        hideProgressSheet();
        progressSheetText->setText(QString());
        beginAlertSheet(title, hostLocalized("Please Check Recipient(s) and Try Again."),
                        hostLocalized("OK"), QString(), hostWindow());
        host->enableControls();
        return false;
    }
    return true;
}

void TessaroController::prepareAttachments() {
    const unsigned count = mExportManager->imageCount();
    progressSheetText->setText(hostLocalized("Processing Files"));
    progressSheetCancelButton->setEnabled(true);
    progressSheetCancelButton->show();
    progressSheetProgressBar->stopAnimation();
    progressSheetProgressBar->setIndeterminate(false);
    progressSheetProgressBar->setMaxValue(double(count));
    progressSheetProgressBar->setDoubleValue(0.0);
    showProgressSheet();

    // Everything the host knows is asked here, on its own thread; the workers get plain values.
    const int sizeChoice = resizePopupMenu->currentIndex();
    const float fixedLength = tessaro::sizechoice::fixedLength(sizeChoice);
    const bool removeDetails = removeLocationButton->isChecked();
    std::vector<PictureJob> jobs;
    jobs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        QString path = mExportManager->imagePathAtIndex(i);
        const uint32_t format = mExportManager->imageFormatAtIndex(i);
        const QSizeF size = mExportManager->imageSizeAtIndex(i);
        const float width = float(size.width());
        const float height = float(size.height());
        float length = fixedLength;
        if (sizeChoice == tessaro::sizechoice::kSourceFile) {
            path = mExportManager->sourcePathAtIndex(i);
            length = 0.0f;
        } else if (sizeChoice == tessaro::sizechoice::kOwnSize) {
            length = format == kImageFormatJPEG ? 0.0f : std::max(width, height);
        }
        const float aspect = mExportManager->imageAspectRatioAtIndex(i);
        // A picture smaller than the length on both sides is attached unchanged.
        const bool resize = length != 0.0f && (width >= length || height >= length);
        jobs.push_back(
            {BC_ResizeRequest{path, aspect, resize ? length : 0.0f}, size, removeDetails});
    }

    if (!coreTSR) { // no set-up yet: nothing to resize with
        hideProgressSheet();
        mExportManager->exportController()->enableControls();
        return;
    }
    mPreparation =
        std::make_unique<PicturePreparation>(coreTSR.get(), std::move(jobs), mPreparationLimits);
    connect(mPreparation.get(), &PicturePreparation::pictureFinished, this,
            &TessaroController::showPreparationProgress);
    connect(mPreparation.get(), &PicturePreparation::finished, this,
            &TessaroController::attachmentsPrepared);
    Q_EMIT progressSheet->preparationStarted(int(count));
    mPreparation->start();
}

void TessaroController::attachmentsPrepared() {
    // This runs inside the preparation's own signal, so it goes once control is back in the
    // event loop; it holds no thread any more.
    PicturePreparation* preparation = mPreparation.release();
    preparation->deleteLater();

    bool handedOn = false;
    switch (preparation->outcome()) {
    case PicturePreparation::Outcome::Prepared:
        mImagePathsArray = preparation->paths();
        handedOn = checkTotal(preparation->totalBytes());
        if (handedOn)
            handOnMailerArguments();
        break;
    case PicturePreparation::Outcome::Failed:
        coreTSR->removeExportedFiles();
        abandonExport(preparation->failure());
        break;
    case PicturePreparation::Outcome::Cancelled:
    case PicturePreparation::Outcome::Running:
        coreTSR->removeExportedFiles();
        hideProgressSheet();
        mExportManager->exportController()->enableControls();
        break;
    }
    Q_EMIT progressSheet->preparationFinished(handedOn);
}

void TessaroController::abandonExport(const PicturePreparation::Failure& failure) {
    hideProgressSheet();
    const QString message =
        failure.notAPicture.isEmpty()
            ? hostLocalized("Tessaro could not prepare \"%1\". Please Check the Picture and Try "
                            "Again.")
                  .arg(failure.path)
            : hostLocalized("\"%1\" is a %2, not a picture file. Please Check the Picture and "
                            "Try Again.")
                  .arg(failure.path, hostLocalized(failure.notAPicture));
    beginAlertSheet(hostLocalized("A Picture Could Not Be Attached."), message, hostLocalized("OK"),
                    QString(), hostWindow());
    mExportManager->exportController()->enableControls();
}

bool TessaroController::checkTotal(quint64 total) {
    if (coreTSR->checkOKTotalFileSize(total))
        return true;
    progressSheet->hide();
    progressSheetText->setText(QString());
    mExportManager->exportController()->enableControls();
    return false;
}

void TessaroController::handOnMailerArguments() {
    parseRecipients();
    MailerArguments record;
    record.senderAddress = mFullUserString;
    // With Online Accounts the mailer asks for a token itself, right before it sends.
    record.password =
        mOnlineAccount.isEmpty() ? ungroupedAppPassword(gmailpasswd->text()) : QString();
    record.recipients = mRecipientsArray;
    record.subject = subject->text();
    record.body = msg->toPlainText();
    record.attachmentPaths = mImagePathsArray;
    if (mShiftHeldAtExport)
        record.flags << QString::fromLatin1(kMailerFlagDebug);
    if (mBccButton->currentData().toInt() == 1)
        record.flags << QString::fromLatin1(kMailerFlagBcc);

    // Nothing is left to cancel until the send begins; the send shows the button again.
    progressSheetCancelButton->setEnabled(false);
    progressSheetCancelButton->hide();
    // The send starts on a later pass of the event loop.
    QMetaObject::invokeMethod(
        this, [this, record] { sendEmailWithArgs(record); }, Qt::QueuedConnection);
}

void TessaroController::stopPreparation() {
    if (!mPreparation)
        return;
    mPreparation.reset(); // waits for the pictures that run
    coreTSR->removeExportedFiles();
}

void TessaroController::parseRecipients() {
    mRecipientsArray = tessaro::recipients::recipientsFromText(recipient->text());
}

// --- Progress sheet -----------------------------------------------------------------------------

void TessaroController::prepProgressSheetWithText(const QString& text) {
    progressSheetProgressBar->setIndeterminate(true);
    progressSheetProgressBar->startAnimation();
    progressSheetCancelButton->setEnabled(false);
    progressSheetCancelButton->hide();
    progressSheetText->setText(text);
    progressSheetDetailText->clear();
    progressSheetProgressBar->update();
    progressSheet->update();
}

void TessaroController::showProgressSheet() {
    if (progressSheet->isVisible())
        return;
    // Laid out before it shows, so its first frame has the text and the bar in place.
    progressSheet->ensurePolished();
    progressSheet->layout()->activate();
    progressSheet->adjustSize();
    progressSheet->open();
    progressSheet->repaint();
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
    progressSheetDetailText->clear();
}

void TessaroController::showPreparationProgress(int prepared, int count) {
    progressSheetText->setText(hostLocalized("Processing %1 of %2").arg(prepared).arg(count));
    progressSheetProgressBar->setDoubleValue(double(prepared));
    Q_EMIT progressSheet->picturePrepared(prepared, count);
}

void TessaroController::cancelProgressSheet() {
    prepProgressSheetWithText(QStringLiteral("Cancelling..."));
    // While pictures are prepared there is no send of this export to cancel yet.
    if (mPreparation)
        mPreparation->cancel();
    else if (mMailer)
        mMailer->cancelRequest();
}
