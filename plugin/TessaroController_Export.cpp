#include "TessaroController.h"

#include "AlertSheet.h"
#include "BC_Mailer.h"
#include "ProgressIndicator.h"
#include "RecipientParser.h"
#include "core/SystemLog.h"
#include "exportplugin/HostLocalization.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace {

// Size choices with a meaning of their own; 2 to 6 are fixed lengths.
constexpr int kSizeChoiceOwnSize = 0;
constexpr int kSizeChoiceSourceFile = 8;

// The longer side for the fixed-length choices; 0 means no processing.
float fixedLengthForSizeChoice(int index) {
    switch (index) {
    case 2:
        return 320.0f;
    case 3:
        return 640.0f;
    case 4:
        return 800.0f;
    case 5:
        return 1024.0f;
    case 6:
        return 1600.0f;
    default:
        return 0.0f;
    }
}

// Shift held while Export was pressed; a host that drives the export by script says so
// through the application's "tessaroShiftHeld" property.
bool shiftHeld() {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier) ||
           qApp->property("tessaroShiftHeld").toBool();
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
    if (gmailaccount->text().isEmpty() || gmailpasswd->text().isEmpty()) {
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
    const auto invalid =
        std::count_if(mRecipientsArray.cbegin(), mRecipientsArray.cend(),
                      [](const QString& entry) { return !entry.contains(QLatin1Char('@')); });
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
    const float fixedLength = fixedLengthForSizeChoice(sizeChoice);
    std::vector<PictureJob> jobs;
    jobs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        QString path = mExportManager->imagePathAtIndex(i);
        const uint32_t format = mExportManager->imageFormatAtIndex(i);
        const QSizeF size = mExportManager->imageSizeAtIndex(i);
        const float width = float(size.width());
        const float height = float(size.height());
        float length = fixedLength;
        if (sizeChoice == kSizeChoiceSourceFile) {
            path = mExportManager->sourcePathAtIndex(i);
            length = 0.0f;
        } else if (sizeChoice == kSizeChoiceOwnSize) {
            length = format == kImageFormatJPEG ? 0.0f : std::max(width, height);
        }
        const float aspect = mExportManager->imageAspectRatioAtIndex(i);
        // A picture smaller than the length on both sides is attached unchanged.
        const bool resize = length != 0.0f && (width >= length || height >= length);
        jobs.push_back({BC_ResizeRequest{path, aspect, resize ? length : 0.0f}, size});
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
    record.password = gmailpasswd->text();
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
