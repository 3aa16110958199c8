#pragma once

#include "smtp/SmtpReply.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTimer>

// SMTP submission over implicit TLS (the SMTPS port): TCP first, then the TLS handshake on the
// open connection, and only then the greeting and every command. One exchange per connection:
// greeting, EHLO, AUTH LOGIN, MAIL, RCPT for every recipient, DATA, QUIT. A login-only exchange
// (verifying an account) stops after AUTH: authentication completed ends it, and the client
// sends QUIT by itself.
//
// The client reports what happens as events to its delegate, synchronously from inside the
// socket's signal, except where noted. Each exchange ends in exactly one terminal event (message
// sent or not sent, connection lost, terminated or timed out, authentication failed) or, after
// cancel(), in request cancelled. A close or cancel from our side raises nothing further.

// Names of the notifications that the terminal events and request cancelled carry.
inline constexpr const char* kMailerMessageSent = "MailerMessageSent";
inline constexpr const char* kMailerMessageNotSent = "MailerMessageNotSent";
inline constexpr const char* kMailerConnectionTimedOut = "MailerConnectionTimedOut";
inline constexpr const char* kMailerConnectionLost = "MailerConnectionLost";
inline constexpr const char* kMailerAuthenticationFailed = "MailerAuthenticationFailed";
inline constexpr const char* kMailerConnectionTerminated = "MailerConnectionTerminated";
inline constexpr const char* kMailerRequestCancelled = "MailerRequestCancelled";

// Connect, read and write time-out: 30 seconds each, before scaling.
inline constexpr int kSmtpTimeOutMs = 30000;
// The wait for the reply to the message's final dot, before scaling (RFC 5321 4.5.3.2.6): the
// server may scan or relay the message first. Giving up sooner would make a delivered message
// look failed, and a second try deliver it twice.
inline constexpr int kSmtpDataEndTimeOutMs = 10 * 60 * 1000;
// The message goes out in blocks of at most this many bytes (before dot-stuffing), and only
// while less than the high-water mark waits in the socket, so the upload never holds a second
// copy of the message.
inline constexpr qsizetype kSmtpUploadBlockBytes = 64 * 1024;
inline constexpr qint64 kSmtpUploadHighWaterBytes = 256 * 1024;

// What the client sends: the envelope and the encoded message.
struct SmtpMessage {
    QByteArray sender;            // MAIL FROM address, without angle brackets
    QList<QByteArray> recipients; // RCPT TO addresses, To, Cc and Bcc alike
    QByteArray data;              // the message as it travels: CRLF line ends, not dot-stuffed
};

enum class SmtpEventKind {
    ConnectionEstablished, // TCP is up; the delegate starts TLS
    Ready,                 // TLS is up, the server greeted and answered EHLO
    AuthenticationCompleted,
    AuthenticationFailed, // terminal
    MessageSent,          // terminal
    MessageNotSent,       // terminal
    ConnectionLost,       // terminal: the connection broke, or the server closed it mid-exchange
    ConnectionTerminated, // terminal: the server ended the session (421, or its close after QUIT)
    ConnectionTimedOut,   // terminal
    TransactionResetCompleted, // after a reset; this client offers none, so it never raises it
    DataSent,                  // a block of the message was written
    MessageUploaded,  // the whole message and its final dot are out, and the reply may take
                      // long; raised on a later pass of the event loop
    RequestCancelled, // after cancel(); raised on a later pass of the event loop
};

// Why an exchange ended, where the outcome and the server's reply do not say it alone.
enum class SmtpEndReason {
    None,
    MessageTooLarge,      // over the server's SIZE, or refused for its size (message not sent)
    CertificateRejected,  // the server's certificate failed verification (connection lost)
    AddressNeedsSmtpUtf8, // an envelope address is not ASCII before the @, and the server does
                          // not offer SMTPUTF8 (message not sent, nothing uploaded)
    NoReplyToMessage,     // the whole message went out, and the time-out or the loss came before
                          // its reply: the server may have accepted it
};

struct SmtpEvent {
    SmtpEventKind kind;
    QString notificationName; // terminal events and request cancelled
    QByteArray block;         // data sent: the bytes just written
    SmtpReply reply = {};     // terminal events: the server's reply that ended the exchange, if any
    SmtpEndReason reason = SmtpEndReason::None; // terminal events
    // CertificateRejected: what the verification found; AddressNeedsSmtpUtf8: the address.
    QString reasonDetail = {};
};

enum class SmtpExchange {
    Send,      // the whole dialogue, for the message taken earlier
    LoginOnly, // greeting, EHLO, AUTH, QUIT: nothing else is sent
};

class SmtpClientDelegate {
public:
    virtual ~SmtpClientDelegate() = default;
    virtual void smtpClientEvent(const SmtpEvent& event) = 0;
};

// True when a terminal event or request cancelled.
bool isTerminalSmtpEvent(SmtpEventKind kind);
// The notification name of a terminal event or request cancelled; empty for the others.
QString smtpNotificationName(SmtpEventKind kind);

class SmtpClient : public QObject {
    Q_OBJECT
public:
    SmtpClient(const QString& host, quint16 port, QObject* parent = nullptr);
    ~SmtpClient() override;

    void setDelegate(SmtpClientDelegate* delegate) { mDelegate = delegate; }
    // Connect, read and write time-out, in milliseconds (already scaled). A running time-out
    // starts again with the new value.
    void setAllTimeOuts(int milliseconds);
    int timeOut() const { return mTimeOutMs; }

    // The message to send; kept until the next one.
    void setMessage(SmtpMessage message);
    const SmtpMessage& message() const { return mMessage; }
    qint64 messageSize() const { return mMessage.data.size(); }

    // Starts an exchange and returns at once. To send, a message without data, without
    // recipients, or with an envelope address that could change the command it stands in is not
    // sent: message not sent follows on a later pass of the event loop, and no connection is made.
    void connectToServer(SmtpExchange exchange = SmtpExchange::Send);
    // TLS handshake on the open connection; ready follows.
    void startTLS();
    // What the server's EHLO reply offered.
    QStringList supportedMechanisms() const { return mMechanisms; }
    qint64 serverSizeLimit() const { return mSizeLimit; } // 0: none announced
    bool smtpUtf8Offered() const { return mSmtpUtf8Offered; }
    // "login": AUTH LOGIN with the password. "xoauth2": AUTH XOAUTH2 with the password taken
    // for an OAuth 2.0 access token, in the initial response; a user or token that could break
    // out of it (CR, LF, NUL, ^A) is not sent. Anything else, or such a token, fails on a later
    // pass of the loop with no reply.
    void authenticate(const QString& user, const QString& password, const QString& mechanism);
    // MAIL, RCPT, DATA and the message; data sent, message uploaded, then message sent or not
    // sent, follow. A message over the server's SIZE, or with an address that is not ASCII
    // before the @ when the server offers no SMTPUTF8, is not sent: message not sent follows on
    // a later pass of the event loop, before anything of the transaction goes out.
    void sendMessage();
    // Stops the exchange at once; request cancelled follows on a later pass of the event loop.
    // Does nothing once the exchange has ended.
    void cancel();
    // Ends the exchange from our side: QUIT where a command may be sent, else a plain close.
    void close();
    bool isConnected() const;

    // The last complete reply.
    const SmtpReply& lastReply() const { return mReply; }

Q_SIGNALS:
    // The connection is down after the exchange has ended (our close, theirs, or an abort).
    void closed();

private:
    enum class State {
        Closed, // no connection
        Connecting,
        Connected,
        Greeting,
        Ehlo,
        Ready,
        AuthStart,
        AuthUser,
        AuthPassword,
        AuthXoauth2,      // the initial response sent
        AuthXoauth2Error, // the server's error challenge answered with an empty line
        Authenticated,
        MailFrom,
        RcptTo,
        DataCommand,
        Uploading,
        DataEnd,
        Quitting,
    };
    // What a state waits for from the server and what follows its reply.
    struct Step {
        State state;
        int expected; // the one code that carries on, or kAnyPositive
        SmtpEventKind onRefusal;
        void (SmtpClient::*onAccepted)();
        // A wait of its own for the reply, before scaling, once all we wrote is out; 0: the
        // read time-out.
        int replyTimeOutMs = 0;
    };
    static constexpr int kAnyPositive = -2; // any 2xx
    static constexpr int kNoCode = -3;      // no reply carries on
    static const Step kSteps[];

    void onConnected();
    void onEncrypted();
    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onTimeOut();

    void readReplies();
    void handleReply();
    // Ends the exchange without QUIT; the reply, if any, is the one we could not go on from.
    void protocolError(const SmtpReply& reply = {});

    // What follows an accepted reply, one for each step.
    void sendEhlo();
    void ehloAnswered();
    void sendUser();
    void sendPassword();
    void loginAccepted();
    void answerXoauth2Error();
    void startUpload();
    void messageAccepted();
    void parseEhlo();
    QByteArray ehloDomain() const;
    void writeCommand(const QByteArray& line);
    void sendNextRecipient();
    void pumpUpload();
    void restartTimer();
    // The time-out that applies now: the step's own reply wait, or the read and write time-out.
    int currentTimeOut() const;
    bool hasUnwrittenBytes() const;

    // Raises a non-terminal event; false when the client is gone or the exchange ended meanwhile.
    bool raise(SmtpEventKind kind, const QByteArray& block = QByteArray());
    // Raises a terminal event once, then shuts the connection down. Without a reason given, the
    // reason is read from the state the exchange ended in.
    void finish(SmtpEventKind kind, bool polite, const SmtpReply& reply = {},
                SmtpEndReason reason = SmtpEndReason::None, const QString& reasonDetail = {});
    // A terminal event raised on a later pass of the event loop.
    void finishLater(SmtpEventKind kind, SmtpEndReason reason = SmtpEndReason::None,
                     const QString& reasonDetail = {});
    SmtpEndReason endReason(SmtpEventKind kind, const SmtpReply& reply,
                            QString* reasonDetail) const;
    void shutDown(bool polite);
    void markClosed();

    QString mHost;
    quint16 mPort;
    SmtpClientDelegate* mDelegate = nullptr;
    QSslSocket mSocket;
    QTimer mTimer;
    int mTimeOutMs;

    SmtpMessage mMessage;
    SmtpExchange mExchange = SmtpExchange::Send;
    State mState = State::Closed;
    bool mEnded = false; // a terminal event was raised, or we closed or cancelled
    bool mAwaitingReply = false;
    quint64 mGeneration = 0; // one per exchange; stale queued events are dropped

    SmtpReplyReader mReader;
    SmtpReply mReply;
    QStringList mMechanisms;
    bool mSizeOffered = false;
    qint64 mSizeLimit = 0;
    bool mSmtpUtf8Offered = false;
    bool mMessageUploaded = false; // the final dot has left, and nothing of ours waits to go
    QByteArray mUser;
    QByteArray mPassword;
    qsizetype mNextRecipient = 0;
    qsizetype mUploadOffset = 0;
    bool mAtLineStart = true; // the next byte of the message begins a line
    char mPrevByte = 0;
};
