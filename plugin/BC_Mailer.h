#pragma once

#include "MailerArguments.h"
#include "goa/OnlineAccounts.h"
#include "smtp/SmtpClient.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <optional>

// The outcome the mailer reports itself when a send has gone quiet.
inline constexpr const char* kDeadManTimerFired = "DEADMAN_TIMER_FIRED";
// The SMTP client's connect, read and write time-outs.
inline constexpr quint32 kMailerTimeOutSeconds = 30;
// The dead-man interval: this long without a block written, the send is given up.
inline constexpr int kDeadManIntervalMs = 30000;

// One mailer per send: composes the message and runs one SMTP exchange for it, reporting each
// block written and one outcome to its delegate through two callbacks, method names that the
// delegate's meta-object resolves (each taking one argument: QByteArray for the blocks, QString
// for the outcome name).
class BC_Mailer : public QObject, public SmtpClientDelegate {
    Q_OBJECT
public:
    BC_Mailer(); // reports to nobody
    BC_Mailer(QObject* delegate, const char* operationCompleteCallback,
              const char* dataSentCallback);
    ~BC_Mailer() override;

    // Signs in with AUTH XOAUTH2 and an access token of this Online Accounts address in place
    // of the record's password: fetched right before connecting, and once more, on a new
    // connection, when the server refuses it. Set before sendEmail.
    void useOnlineAccount(const QString& address) { mOnlineAccount = address; }
    // Composes the message and starts the exchange; returns before anything is sent.
    void sendEmail(const MailerArguments& args);
    // Stops the send in progress; request cancelled follows.
    void cancelRequest();
    void setAllTimeOuts(quint32 seconds);
    SmtpClient* smtpObject() const { return mSMTP.get(); }
    const std::optional<MailerArguments>& mailerArgs() const { return mMailerArgs; }
    void setMailerArgs(const MailerArguments& args) { mMailerArgs = args; }

    // Calls the delegate's method with the object, synchronously, if there is a delegate, it
    // answers the selector with a parameter of the object's type, and the mailer is not silenced.
    void safePerformSelector(const QByteArray& selector, const QVariant& object);
    void cancelAndNilOutDeadManTimer();

    // The SMTP client's events.
    void smtpClientEvent(const SmtpEvent& event) override;

    // Read-only views for tests and tools.
    quint64 bytesSent() const { return mBytesSent; }
    int32_t sendStatus() const { return mSendStatus; }
    bool userDebugFlag() const { return mUserDebugFlag; }
    bool shouldSilenceNotifications() const { return mShouldSilenceNotifications; }
    bool useBcc() const { return mUseBcc; }
    bool deadManTimerArmed() const { return mDeadManTimer && mDeadManTimer->isActive(); }
    // The server's reply that ended the send, if one did; set before the outcome is forwarded.
    const SmtpReply& outcomeReply() const { return mOutcomeReply; }
    // Why the send ended, where the outcome alone does not say; set with outcomeReply().
    SmtpEndReason outcomeReason() const { return mOutcomeReason; }
    const QString& outcomeReasonDetail() const { return mOutcomeReasonDetail; }

Q_SIGNALS:
    // The whole message is out and the server is accepting it; its reply may take minutes, and
    // the dead-man timer no longer runs.
    void awaitingAcceptance();

private Q_SLOTS:
    void deadManTimerFired();

private:
    void gracefulSMTPTearDown();
    // Online Accounts: a token first, then the connection; a failure ends the send.
    void connectWithAccessToken();
    void accessTokenFetched(const tessaro::OnlineAccessToken& result);
    void debugLog(const QString& line) const;
    // The event table's "stop the timer; forward; silence", then close when asked. False when
    // the mailer is gone after the forward.
    bool endWith(const SmtpEvent& event, bool closeConnection);

    std::unique_ptr<SmtpClient> mSMTP;
    std::optional<MailerArguments> mMailerArgs;
    QPointer<QTimer> mDeadManTimer;
    QPointer<QObject> mDelegate;
    QByteArray mOperationCompleteCallback;
    QByteArray mDataSentCallback;
    quint64 mBytesSent = 0;
    int32_t mSendStatus = 0;
    bool mUserDebugFlag = false;
    bool mShouldSilenceNotifications = false;
    bool mUseBcc = false;
    SmtpReply mOutcomeReply;
    QString mOnlineAccount;
    std::unique_ptr<tessaro::OnlineAccounts> mTokenSource;
    QByteArray mAccessToken; // held from its fetch until AUTH has taken it
    bool mTokenRenewed = false;
    SmtpEndReason mOutcomeReason = SmtpEndReason::None;
    QString mOutcomeReasonDetail;
};
