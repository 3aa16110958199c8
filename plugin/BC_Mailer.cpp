#include "BC_Mailer.h"

#include "MimeMessageBuilder.h"
#include "core/Settings.h"
#include "core/SystemLog.h"

#include <QMetaMethod>

namespace {

// The delegate's method of this name taking one argument of this type, if it has one.
std::optional<QMetaMethod> resolveSelector(const QObject* delegate, const QByteArray& selector,
                                           QMetaType argumentType) {
    if (!delegate || selector.isEmpty())
        return std::nullopt;
    const QMetaObject* meta = delegate->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() == selector && method.parameterCount() == 1 &&
            method.parameterMetaType(0) == argumentType)
            return method;
    }
    return std::nullopt;
}

QString describeMechanisms(const QStringList& mechanisms) {
    return QLatin1Char('(') + mechanisms.join(QLatin1String(", ")) + QLatin1Char(')');
}

} // namespace

BC_Mailer::BC_Mailer() : BC_Mailer(nullptr, nullptr, nullptr) {}

BC_Mailer::BC_Mailer(QObject* delegate, const char* operationCompleteCallback,
                     const char* dataSentCallback)
    : mDelegate(delegate), mOperationCompleteCallback(operationCompleteCallback),
      mDataSentCallback(dataSentCallback) {}

BC_Mailer::~BC_Mailer() {
    // Nothing reaches the delegate any more, not even what closing the connection brings.
    mShouldSilenceNotifications = true;
    mOperationCompleteCallback.clear();
    mDataSentCallback.clear();
    cancelAndNilOutDeadManTimer();
    gracefulSMTPTearDown();
}

void BC_Mailer::sendEmail(const MailerArguments& args) {
    mBytesSent = 0;
    mSendStatus = 0;
    mShouldSilenceNotifications = false;
    mOutcomeReply = SmtpReply();
    mOutcomeReason = SmtpEndReason::None;
    mOutcomeReasonDetail.clear();
    setMailerArgs(args);
    for (const QString& flag : args.flags) {
        if (flag == QLatin1String(kMailerFlagDebug))
            mUserDebugFlag = true;
        if (flag == QLatin1String(kMailerFlagBcc))
            mUseBcc = true;
    }

    ComposedMessage composed = composeMessage(args, mUseBcc);
    if (!composed.ok()) // the client refuses the empty message: message not sent, no connection
        tessaro::logLine(QStringLiteral("Tessaro: message not sent: ") + composed.error);

    if (!mSMTP)
        mSMTP = std::make_unique<SmtpClient>(tessaro::smtpHost(), tessaro::smtpPort());
    mSMTP->setDelegate(this);
    setAllTimeOuts(kMailerTimeOutSeconds);
    mSMTP->setMessage(std::move(composed.message));

    debugLog(QStringLiteral("Sending message"));
    debugLog(QStringLiteral("Msg Data Length:%1").arg(int32_t(mSMTP->messageSize())));

    cancelAndNilOutDeadManTimer();
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &BC_Mailer::deadManTimerFired);
    timer->start(tessaro::scaledMilliseconds(kDeadManIntervalMs));
    mDeadManTimer = timer;

    mTokenRenewed = false;
    if (mOnlineAccount.isEmpty())
        mSMTP->connectToServer();
    else
        connectWithAccessToken();
}

void BC_Mailer::connectWithAccessToken() {
    mTokenSource = std::make_unique<tessaro::OnlineAccounts>();
    connect(mTokenSource.get(), &tessaro::OnlineAccounts::accessTokenFetched, this,
            &BC_Mailer::accessTokenFetched);
    mTokenSource->fetchAccessToken(
        mOnlineAccount, tessaro::scaledMilliseconds(tessaro::kOnlineAccountsTimeLimitMs));
}

void BC_Mailer::accessTokenFetched(const tessaro::OnlineAccessToken& result) {
    if (mShouldSilenceNotifications || !mSMTP)
        return; // the send ended meanwhile (cancelled, or the dead-man timer)
    if (result.status != tessaro::OnlineAccessToken::Status::Ok) {
        if (!result.detail.isEmpty())
            tessaro::logLine(QStringLiteral("Tessaro: Online Accounts: %1: %2")
                                 .arg(mOnlineAccount, result.detail));
        smtpClientEvent({SmtpEventKind::AuthenticationFailed,
                         smtpNotificationName(SmtpEventKind::AuthenticationFailed), QByteArray()});
        return;
    }
    mAccessToken = result.token;
    mSMTP->connectToServer();
}

void BC_Mailer::cancelRequest() {
    cancelAndNilOutDeadManTimer();
    mTokenSource.reset(); // a token still on its way starts no connection
    if (mSMTP) {
        mSMTP->cancel();
        mSMTP->close();
    }
}

void BC_Mailer::setAllTimeOuts(quint32 seconds) {
    if (mSMTP)
        mSMTP->setAllTimeOuts(tessaro::scaledMilliseconds(int(seconds) * 1000));
}

void BC_Mailer::safePerformSelector(const QByteArray& selector, const QVariant& object) {
    if (!mDelegate)
        return;
    const std::optional<QMetaMethod> method =
        resolveSelector(mDelegate, selector, object.metaType());
    if (!method)
        return;
    if (mShouldSilenceNotifications)
        return;
    method->invoke(mDelegate, Qt::DirectConnection,
                   QGenericArgument(object.metaType().name(), object.constData()));
}

void BC_Mailer::cancelAndNilOutDeadManTimer() {
    if (!mDeadManTimer)
        return;
    mDeadManTimer->stop();
    mDeadManTimer->deleteLater();
    mDeadManTimer = nullptr;
}

void BC_Mailer::deadManTimerFired() {
    debugLog(QStringLiteral("DeadManTimer Fired."));
    if (const std::optional<QMetaMethod> method = resolveSelector(
            mDelegate, mOperationCompleteCallback, QMetaType::fromType<QString>())) {
        // Delivered on a later pass of the event loop, never from inside the timer's call.
        method->invoke(mDelegate, Qt::QueuedConnection,
                       Q_ARG(QString, QString::fromLatin1(kDeadManTimerFired)));
    }
    // This is the send's one outcome: the exchange stops here, so nothing it might still do
    // (deliver the message, or end in a second outcome) follows the failure the user is shown.
    mShouldSilenceNotifications = true;
    mTokenSource.reset();
    if (mSMTP) {
        mSMTP->cancel();
        mSMTP->close();
    }
}

void BC_Mailer::gracefulSMTPTearDown() {
    if (mSMTP && mSMTP->isConnected())
        mSMTP->close();
    mSMTP.reset();
}

void BC_Mailer::debugLog(const QString& line) const {
    if (mUserDebugFlag)
        tessaro::logLine(line);
}

bool BC_Mailer::endWith(const SmtpEvent& event, bool closeConnection) {
    cancelAndNilOutDeadManTimer();
    if (!mShouldSilenceNotifications) {
        mOutcomeReply = event.reply;
        mOutcomeReason = event.reason;
        mOutcomeReasonDetail = event.reasonDetail;
    }
    QPointer<BC_Mailer> self(this);
    safePerformSelector(mOperationCompleteCallback, QVariant(event.notificationName));
    if (!self)
        return false;
    mShouldSilenceNotifications = true;
    if (closeConnection && mSMTP)
        mSMTP->close();
    return true;
}

void BC_Mailer::smtpClientEvent(const SmtpEvent& event) {
    const QString user = mMailerArgs ? mMailerArgs->senderAddress : QString();
    const QString password = mMailerArgs ? mMailerArgs->password : QString();

    switch (event.kind) {
    case SmtpEventKind::ConnectionEstablished:
        debugLog(QStringLiteral("Connected to SMTP Server"));
        debugLog(QStringLiteral("Now starting SSL..."));
        if (mSMTP)
            mSMTP->startTLS();
        return;
    case SmtpEventKind::Ready:
        debugLog(QStringLiteral("SSL handshaking completed."));
        debugLog(
            QStringLiteral("Available authentication mechanisms: %1")
                .arg(describeMechanisms(mSMTP ? mSMTP->supportedMechanisms() : QStringList())));
        // LOGIN whatever the server lists (the list is only logged), or XOAUTH2 with the token
        // of an Online Accounts sign-in.
        if (mSMTP && mOnlineAccount.isEmpty()) {
            mSMTP->authenticate(user, password, QStringLiteral("login"));
        } else if (mSMTP) {
            mSMTP->authenticate(user, QString::fromUtf8(mAccessToken), QStringLiteral("xoauth2"));
            mAccessToken.fill('\0');
            mAccessToken.clear();
        }
        return;
    case SmtpEventKind::AuthenticationCompleted:
        debugLog(QStringLiteral("Authentication completed! Sending the message."));
        if (mSMTP)
            mSMTP->sendMessage();
        return;
    case SmtpEventKind::AuthenticationFailed:
        // A token that has run out: Online Accounts renews it when asked once more, and the
        // next try goes on a new connection, once the client has ended this one.
        if (!mOnlineAccount.isEmpty() && !mTokenRenewed && event.reply.code == 535) {
            mTokenRenewed = true;
            if (mDeadManTimer)
                mDeadManTimer->start(tessaro::scaledMilliseconds(kDeadManIntervalMs));
            connectWithAccessToken();
            return;
        }
        debugLog(QStringLiteral("Authentication failed! Closing the connection."));
        endWith(event, true);
        return;
    case SmtpEventKind::MessageSent:
        debugLog(QStringLiteral("Sent! Closing the connection."));
        endWith(event, true);
        return;
    case SmtpEventKind::MessageNotSent:
        debugLog(QStringLiteral("Message Not Sent."));
        endWith(event, false);
        return;
    case SmtpEventKind::ConnectionLost:
        debugLog(QStringLiteral("Connection Server Lost."));
        endWith(event, false);
        return;
    case SmtpEventKind::ConnectionTerminated:
        debugLog(QStringLiteral("Connection Terminated."));
        endWith(event, false);
        return;
    case SmtpEventKind::ConnectionTimedOut:
        debugLog(QStringLiteral("Connection Timed out."));
        endWith(event, false);
        return;
    case SmtpEventKind::TransactionResetCompleted:
        debugLog(QStringLiteral("Sending the message over the same connection."));
        if (mSMTP)
            mSMTP->sendMessage();
        return;
    case SmtpEventKind::DataSent: {
        mBytesSent += quint32(event.block.size());
        if (mDeadManTimer && mDeadManTimer->isActive())
            mDeadManTimer->start(tessaro::scaledMilliseconds(kDeadManIntervalMs));
        // Only blocks of even length reach the delegate. The rule is deliberate, not a slip: the
        // progress bar advances by those blocks alone.
        if (event.block.size() % 2 == 0)
            safePerformSelector(mDataSentCallback, QVariant(event.block));
        return;
    }
    case SmtpEventKind::MessageUploaded:
        // The server takes its time with a whole message (up to the client's final-reply wait);
        // blocks no longer go out to re-arm the timer, and going quiet now is no stall.
        cancelAndNilOutDeadManTimer();
        Q_EMIT awaitingAcceptance();
        return;
    case SmtpEventKind::RequestCancelled:
        // cancelRequest stopped the timer; a cancel does not silence.
        safePerformSelector(mOperationCompleteCallback, QVariant(event.notificationName));
        return;
    }
}
