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
#include <sys/stat.h>

namespace {

// Shift held while Export was pressed; a host that drives the export by script says so
// through an application property.
bool shiftHeld() {
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier) ||
           qApp->property(tessaro::kShiftHeldProperty).toBool();
}

// The size of the file itself, a symbolic link not followed; nothing when there is no file.
std::optional<quint64> fileSizeOnDisk(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return quint64(status.st_size);
}

} // namespace

// --- Export driver ------------------------------------------------------------------------------

void TessaroController::startExport(const QString&) {
    if (mExportManager->imageCount() == 0)
        return;
    mExportManager->exportController()->disableControls();
    workHorse();
    saveValuesToPlist();
}

void TessaroController::workHorse() {
    ExportController* host = mExportManager->exportController();
    const unsigned count = mExportManager->imageCount();
    mImagePathsArray.clear();
    // The previous export's files are no longer attached to anything.
    if (coreTSR)
        coreTSR->removeExportedFiles();

    // An Online Accounts sign-in has no account or password fields to check.
    if (mOnlineAccount.isEmpty() &&
        (gmailaccount->text().isEmpty() || gmailpasswd->text().isEmpty())) {
        beginAlertSheet(hostLocalized("Input Error"),
                        hostLocalized("Please check your Gmail Account Information and Try Again."),
                        hostLocalized("OK"), QString(), hostWindow());
        host->enableControls();
        return;
    }
    if (!resizePopupMenu->isEnabled()) {
        host->enableControls();
        return;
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
        return;
    }

    // The loop below does not turn the event loop, so every change is drawn at once.
    progressSheetText->setText(hostLocalized("Processing Files"));
    progressSheetText->repaint();
    // Nothing can be cancelled before the send; the send shows the button again.
    progressSheetCancelButton->setEnabled(false);
    progressSheetCancelButton->hide();
    progressSheetProgressBar->stopAnimation();
    progressSheetProgressBar->setIndeterminate(false);
    progressSheetProgressBar->setMaxValue(double(count));
    progressSheetProgressBar->setDoubleValue(0.0);
    progressSheetProgressBar->repaint();
    showProgressSheet();
    progressSheet->update();

    const int sizeChoice = resizePopupMenu->currentIndex();
    const float fixedLength = tessaro::sizechoice::fixedLength(sizeChoice);
    quint64 total = 0;

    // A picture that cannot become an attachment ends the export; nothing missing is sent.
    auto abandon = [&](const QString& picture) {
        hideProgressSheet();
        beginAlertSheet(hostLocalized("A Picture Could Not Be Attached."),
                        hostLocalized("Tessaro could not prepare \"%1\". Please Check the "
                                      "Picture and Try Again.")
                            .arg(picture),
                        hostLocalized("OK"), QString(), hostWindow());
        host->enableControls();
    };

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

        if (length != 0.0f && (width >= length || height >= length)) {
            const std::optional<QString> resized =
                coreTSR ? coreTSR->resizeSaveAndReturnPath(path, aspect, length) : std::nullopt;
            if (!resized) {
                abandon(path);
                return;
            }
            path = *resized;
        }

        const std::optional<quint64> bytes = fileSizeOnDisk(path);
        if (!bytes) {
            tessaro::logLine(QStringLiteral("Could not find picture file '%1'").arg(path));
            abandon(path);
            return;
        }
        total += *bytes;
        mImagePathsArray << path;

        progressSheetProgressBar->setDoubleValue(double(i + 1));
        progressSheetProgressBar->repaint();
        progressSheet->update();
    }

    if (removeLocationButton->isChecked()) {
        const std::optional<QStringList> cleaned =
            coreTSR ? coreTSR->removeLocationAndCameraDetails(mImagePathsArray) : std::nullopt;
        if (!cleaned) {
            abandon(mImagePathsArray.value(0));
            return;
        }
        mImagePathsArray = *cleaned;
        total = 0;
        for (const QString& path : mImagePathsArray)
            total += fileSizeOnDisk(path).value_or(0);
    }

    if (!coreTSR || !coreTSR->checkOKTotalFileSize(total)) {
        progressSheet->hide();
        progressSheetText->setText(QString());
        host->enableControls();
        return;
    }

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
    if (shiftHeld())
        record.flags << QString::fromLatin1(kMailerFlagDebug);
    if (mBccButton->currentData().toInt() == 1)
        record.flags << QString::fromLatin1(kMailerFlagBcc);

    // The send starts once the host's handling of Export has returned.
    QMetaObject::invokeMethod(
        this, [this, record] { sendEmailWithArgs(record); }, Qt::QueuedConnection);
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
    // Laid out before it shows, so its first frame has the text and the bar in place; its
    // callers may keep the event loop busy, so a sheet already on screen is drawn at once.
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

void TessaroController::cancelProgressSheet() {
    prepProgressSheetWithText(QStringLiteral("Cancelling..."));
    if (mMailer)
        mMailer->cancelRequest();
}
