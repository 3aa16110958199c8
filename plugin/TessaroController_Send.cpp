#include "TessaroController.h"

#include "AlertSheet.h"
#include "BC_Mailer.h"
#include "ProgressIndicator.h"
#include "SizeText.h"
#include "exportplugin/TessaroNames.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <array>

// --- Send step and results --------------------------------------------------------------------

namespace {

// The bar counts kibibytes during a send.
constexpr double kBytesToKibibytes = 0.0009765625;

// The system font at the small system size (11 against 13 points on the Mac).
QFont smallSystemFont() {
    QFont font;
    const double regular = font.pointSizeF() > 0 ? font.pointSizeF() : 13.0;
    font.setPointSizeF(regular * 11.0 / 13.0);
    return font;
}

struct OutcomeAlert {
    const char* name;
    const char* title; // nullptr: no title
    const char* message;
    const char* defaultButton;
    const char* otherButton; // nullptr: none
    const char* retry;
};

constexpr const char* kTimedOutMessage =
    "Message Not Sent: The connection Timed Out. Please visit the FAQ for additional information";

// In the order of comparison; the first name that matches decides.
constexpr std::array<OutcomeAlert, 7> kOutcomeAlerts{{
    {kMailerMessageSent, tessaro::kSuccessTitle, "Done Sending Gmail.", "OK", nullptr, "NO"},
    {kMailerMessageNotSent, nullptr, "Message Not Sent. Unknown Error.", "Try Again", "Quit",
     "YES"},
    {kMailerConnectionTimedOut, nullptr, kTimedOutMessage, "Try Again", "Quit", "YES"},
    {kMailerConnectionLost, nullptr,
     "Connection Was Lost. Please visit the FAQ for additional information", "Try Again", "Quit",
     "YES"},
    {kMailerAuthenticationFailed, nullptr, "Message Not Sent: Authentication Failed.", "Try Again",
     "Quit", "YES"},
    {kDeadManTimerFired, nullptr, kTimedOutMessage, "Try Again", "Quit", "YES"},
    {kMailerConnectionTerminated, nullptr, "Connection Terminated", "OK", nullptr, "NO"},
}};

QString textOrNone(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// The retry flag of an alert whose Try Again asks first: the message may have arrived.
constexpr const char* kRetryAfterAsking = "ASK";

// A size in a sentence, in the units of the sending text: "28.1 MB", and "25 MB" for a round
// limit (the moving figures keep their ".0" so that they do not jump in width).
QString roundedSize(qint64 bytes) {
    return shortSizeText(quint64(std::max<qint64>(bytes, 0)))
        .replace(QLatin1String(".0 "), QLatin1String(" "));
}

// The line that says why a send ended, where the outcome's own text does not.
QString outcomeDetail(const BC_Mailer& mailer) {
    const SmtpClient* smtp = mailer.smtpObject();
    switch (mailer.outcomeReason()) {
    case SmtpEndReason::None:
        return QString();
    case SmtpEndReason::MessageTooLarge: {
        const QString size = roundedSize(smtp ? smtp->messageSize() : 0);
        const qint64 limit = smtp ? smtp->serverSizeLimit() : 0;
        if (limit <= 0)
            return QStringLiteral("The message is %1, more than the server takes.").arg(size);
        return QStringLiteral("The message is %1; the server takes at most %2.")
            .arg(size, roundedSize(limit));
    }
    case SmtpEndReason::CertificateRejected:
        return QStringLiteral("The server's certificate could not be verified: %1")
            .arg(mailer.outcomeReasonDetail());
    case SmtpEndReason::AddressNeedsSmtpUtf8:
        return QStringLiteral("The mail server cannot take the address %1: it accepts no "
                              "characters outside ASCII before the @.")
            .arg(mailer.outcomeReasonDetail());
    case SmtpEndReason::NoReplyToMessage:
        return QStringLiteral("The server received the whole message but never confirmed it, so "
                              "it may have been sent. Check before you send it again.");
    }
    return QString();
}

} // namespace

void TessaroController::sendEmailWithArgs(const MailerArguments& args) {
    progressSheetCancelButton->setEnabled(true);
    progressSheetCancelButton->show();

    mMailer.reset();
    mMailer = std::make_unique<BC_Mailer>(this, "mailerDidPostNotification", "mailerDidSendData");
    if (!mOnlineAccount.isEmpty())
        mMailer->useOnlineAccount(mOnlineAccount);
    connect(mMailer.get(), &BC_Mailer::awaitingAcceptance, this,
            &TessaroController::mailerIsAwaitingAcceptance);
    mMailer->sendEmail(args);

    progressSheetProgressBar->setIndeterminate(true);
    progressSheetProgressBar->startAnimation();

    const auto size = quint32(mMailer->smtpObject()->messageSize());
    const QString sizeText = coreTSR ? coreTSR->returnFileSizeFormattedForUI(size)
                                     : BC_PluginCore().returnFileSizeFormattedForUI(size);
    progressSheetText->setFont(smallSystemFont());
    progressSheetText->setText(QStringLiteral("Sending Message (Size: %1)").arg(sizeText));
    progressSheet->update();

    progressSheetProgressBar->setMaxValue(double(size) * kBytesToKibibytes);
    progressSheetProgressBar->setDoubleValue(0.0);

    mSendClock.start();
    mSendProgress.start(size, mSendClock.elapsed());
    progressSheetDetailText->setText(mSendProgress.text(mSendClock.elapsed()));
}

void TessaroController::mailerDidSendData(const QByteArray& data) {
    const quint32 kibibytes = quint32(data.size()) / 1024u;
    updateProgressSheetWithIncrement(double(kibibytes));
    mSendProgress.addSent(quint64(data.size()), mSendClock.elapsed());
    progressSheetDetailText->setText(mSendProgress.text(mSendClock.elapsed()));
}

void TessaroController::mailerIsAwaitingAcceptance() {
    // The wait may be long: the sheet shows activity, and Cancel stays.
    progressSheetProgressBar->setIndeterminate(true);
    progressSheetProgressBar->startAnimation();
    progressSheetText->setText(QStringLiteral("The Server Is Accepting the Message..."));
    progressSheet->update();
}

void TessaroController::mailerDidPostNotification(const QString& outcomeName) {
    if (outcomeName == QLatin1String(kMailerRequestCancelled)) {
        hideProgressSheet();
        mExportManager->exportController()->enableControls();
        return;
    }
    OutcomeAlert alert{nullptr, nullptr, "", "OK", nullptr, "NO"}; // any other name
    for (const OutcomeAlert& row : kOutcomeAlerts) {
        if (outcomeName == QLatin1String(row.name)) {
            alert = row;
            break;
        }
    }
    QString message = textOrNone(alert.message);
    // Gmail refuses an account's normal password (535) and asks for an app password (534); a
    // token from Online Accounts it refuses only after the mailer has asked for a new one.
    const int refusal = mMailer ? mMailer->outcomeReply().code : 0;
    if (outcomeName == QLatin1String(kMailerAuthenticationFailed)) {
        if (!mOnlineAccount.isEmpty())
            message += QLatin1Char(' ') + QString::fromUtf8(kBCOnlineAccountsAdvice);
        else if (refusal == 535 || refusal == 534)
            message += QLatin1Char(' ') + QString::fromUtf8(kBCAppPasswordAdvice);
    }
    QString retry = textOrNone(alert.retry);
    if (alert.name && mMailer) { // an outcome of the table, from this send
        const QString detail = outcomeDetail(*mMailer);
        if (!detail.isEmpty())
            message += QLatin1Char('\n') + detail;
        if (mMailer->outcomeReason() == SmtpEndReason::NoReplyToMessage)
            retry = QLatin1String(kRetryAfterAsking);
    }
    if (outcomeName == QLatin1String(kMailerMessageSent))
        prepProgressSheetWithText(QStringLiteral("Message Sent. Finishing Up..."));
    hideProgressSheet();
    // The button texts are used as written, without the host's localisation.
    beginAlertSheet(textOrNone(alert.title), message, textOrNone(alert.defaultButton),
                    textOrNone(alert.otherButton), hostWindow(), this, "mailerSheetWasDismissed",
                    retry);
}

void TessaroController::mailerSheetWasDismissed(QMessageBox*, int returnCode,
                                                const QString& contextInfo) {
    if (contextInfo == QLatin1String(kRetryAfterAsking) && returnCode == 1) {
        // A second send could deliver the message twice: the person decides, the safe way first.
        beginAlertSheet(QStringLiteral("Try Again?"),
                        QStringLiteral("The server may already have accepted the message. If you "
                                       "send it again, the recipients may get it twice."),
                        QStringLiteral("Quit"), QStringLiteral("Try Again"), hostWindow(), this,
                        "retryConfirmationWasDismissed");
        return;
    }
    if (contextInfo != QLatin1String("NO") && returnCode == 1) {
        mExportManager->exportController()->enableControls();
        return;
    }
    mExportManager->exportController()->cancel(this);
}

void TessaroController::retryConfirmationWasDismissed(QMessageBox*, int returnCode,
                                                      const QString&) {
    // Return code 0: the other button, Try Again.
    if (returnCode == 0)
        mExportManager->exportController()->enableControls();
    else
        mExportManager->exportController()->cancel(this);
}
