/*
 * Runs one SMTP exchange over TLS, either a login check or the sending of one message, and tells a
 * delegate how it goes and how it ends. mState says which reply is due: readReplies gathers a
 * reply, handleReply looks the state up in kSteps, and the matching row's method writes the next
 * command. The delegate drives the steps between: startTLS after ConnectionEstablished, then
 * authenticate or sendMessage after Ready. mEnded marks the exchange as over, so later socket
 * signals only complete the closing. connectToServer raises mGeneration, which makes events still
 * queued from an earlier exchange lapse.
 */
#include "smtp/SmtpClient.h"

#include "core/Settings.h"

#include <QHostAddress>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// An envelope address goes between angle brackets on a command line; control characters and
// brackets would let it end the line or the path and add commands or parameters of its own.
bool isSafeEnvelopeAddress(const QByteArray& address) {
    if (address.isEmpty())
        return false;
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '<' || c == '>')
            return false;
    }
    return true;
}

// Checked before connecting. An empty sender is refused like an empty recipient, and one bad
// recipient refuses the whole message.
bool isSendable(const SmtpMessage& message) {
    if (message.data.isEmpty() || message.recipients.isEmpty())
        return false;
    if (!isSafeEnvelopeAddress(message.sender))
        return false;
    for (const QByteArray& recipient : message.recipients) {
        if (!isSafeEnvelopeAddress(recipient))
            return false;
    }
    return true;
}

// SASL mechanism names (RFC 4422 3.1): upper-case letters, digits, hyphen and underscore.
bool isMechanismName(const QString& name) {
    // parseEhlo upper-cases the word first, so a server's lower-case spelling still passes.
    if (name.isEmpty() || name.size() > 20)
        return false;
    for (const QChar c : name) {
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
              c == QLatin1Char('_')))
            return false;
    }
    return true;
}

// AUTH LOGIN's prompts are base64 (RFC 4954 4); anything else means we are not speaking LOGIN.
bool isBase64Challenge(const SmtpReply& reply) {
    // A prompt is a single line; its decoded text is not looked at, so the order user, then
    // password is taken for granted.
    if (reply.lines.size() != 1)
        return false;
    return QByteArray::fromBase64Encoding(reply.lines.first().toLatin1(),
                                          QByteArray::AbortOnBase64DecodingErrors)
               .decodingStatus == QByteArray::Base64DecodingStatus::Ok;
}

// XOAUTH2's initial response (Google's description of the mechanism): the fields end in ^A, so
// a value holding ^A, or a line break, would change what the server reads.
std::optional<QByteArray> xoauth2InitialResponse(const QByteArray& user, const QByteArray& token) {
    for (const QByteArray& value : {user, token}) {
        if (value.isEmpty() || value.contains('\r') || value.contains('\n') ||
            value.contains('\0') || value.contains('\x01'))
            return std::nullopt;
    }
    // The first "\x01" is a literal of its own because "\x01a" would be read as the single
    // character 0x1a. For user U and token T the text before base64 is user=U^Aauth=Bearer T^A^A.
    return ("user=" + user +
            "\x01"
            "auth=Bearer " +
            token + "\x01\x01")
        .toBase64();
}

// The first envelope address whose local part is not ASCII: only SMTPUTF8 (RFC 6531) carries it.
// (A domain outside ASCII arrives here already in its ASCII form.)
const QByteArray* addressNeedingSmtpUtf8(const SmtpMessage& message) {
    // The result points into the message, so it holds only while the message is unchanged. The
    // sender is looked at before the recipients.
    const auto needsIt = [](const QByteArray& address) {
        const QByteArray local = address.left(address.lastIndexOf('@'));
        return std::any_of(local.begin(), local.end(),
                           [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    if (needsIt(message.sender))
        return &message.sender;
    for (const QByteArray& recipient : message.recipients) {
        if (needsIt(recipient))
            return &recipient;
    }
    return nullptr;
}

} // namespace

// Each state that waits for a reply: the code that carries on, the event of any other reply,
// and what follows. A state may have more than one row: the first whose code matches carries
// on, and the first row's event ends the exchange on any other reply. A refusal ends the
// exchange with QUIT.
const SmtpClient::Step SmtpClient::kSteps[] = {
    {State::Greeting, 220, SmtpEventKind::MessageNotSent, &SmtpClient::sendEhlo},
    {State::Ehlo, kAnyPositive, SmtpEventKind::MessageNotSent, &SmtpClient::ehloAnswered},
    {State::AuthStart, 334, SmtpEventKind::AuthenticationFailed, &SmtpClient::sendUser},
    {State::AuthUser, 334, SmtpEventKind::AuthenticationFailed, &SmtpClient::sendPassword},
    {State::AuthPassword, kAnyPositive, SmtpEventKind::AuthenticationFailed,
     &SmtpClient::loginAccepted},
    {State::AuthXoauth2, kAnyPositive, SmtpEventKind::AuthenticationFailed,
     &SmtpClient::loginAccepted},
    // Gmail refuses a token with a 334 of base64 JSON and wants an empty line before its 535.
    {State::AuthXoauth2, 334, SmtpEventKind::AuthenticationFailed, &SmtpClient::answerXoauth2Error},
    {State::AuthXoauth2Error, kNoCode, SmtpEventKind::AuthenticationFailed, nullptr},
    {State::MailFrom, kAnyPositive, SmtpEventKind::MessageNotSent, &SmtpClient::sendNextRecipient},
    {State::RcptTo, kAnyPositive, SmtpEventKind::MessageNotSent, &SmtpClient::sendNextRecipient},
    {State::DataCommand, 354, SmtpEventKind::MessageNotSent, &SmtpClient::startUpload},
    {State::DataEnd, kAnyPositive, SmtpEventKind::MessageNotSent, &SmtpClient::messageAccepted,
     kSmtpDataEndTimeOutMs},
};

// An event ends the exchange exactly when it has a notification name, so giving a progress event a
// name below would turn it into a terminal one.
bool isTerminalSmtpEvent(SmtpEventKind kind) {
    return !smtpNotificationName(kind).isEmpty();
}

QString smtpNotificationName(SmtpEventKind kind) {
    switch (kind) {
    case SmtpEventKind::AuthenticationFailed:
        return QLatin1String(kMailerAuthenticationFailed);
    case SmtpEventKind::MessageSent:
        return QLatin1String(kMailerMessageSent);
    case SmtpEventKind::MessageNotSent:
        return QLatin1String(kMailerMessageNotSent);
    case SmtpEventKind::ConnectionLost:
        return QLatin1String(kMailerConnectionLost);
    case SmtpEventKind::ConnectionTerminated:
        return QLatin1String(kMailerConnectionTerminated);
    case SmtpEventKind::ConnectionTimedOut:
        return QLatin1String(kMailerConnectionTimedOut);
    case SmtpEventKind::RequestCancelled:
        return QLatin1String(kMailerRequestCancelled);
    default:
        return QString();
    }
}

SmtpClient::SmtpClient(const QString& host, quint16 port, QObject* parent)
    : QObject(parent), mHost(host), mPort(port),
      mTimeOutMs(tessaro::scaledMilliseconds(kSmtpTimeOutMs)) {
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, &SmtpClient::onTimeOut);
    connect(&mSocket, &QSslSocket::connected, this, &SmtpClient::onConnected);
    connect(&mSocket, &QSslSocket::encrypted, this, &SmtpClient::onEncrypted);
    connect(&mSocket, &QSslSocket::readyRead, this, &SmtpClient::onReadyRead);
    // Both write signals lead to one slot: bytes first leave the plain buffer for the TLS layer
    // and later leave the encrypted buffer for the network, and either counts as progress.
    connect(&mSocket, &QSslSocket::bytesWritten, this, &SmtpClient::onBytesWritten);
    connect(&mSocket, &QSslSocket::encryptedBytesWritten, this, &SmtpClient::onBytesWritten);
    connect(&mSocket, &QSslSocket::disconnected, this, &SmtpClient::onDisconnected);
    connect(&mSocket, &QSslSocket::errorOccurred, this, &SmtpClient::onError);
}

// The signals are cut before the abort; otherwise its disconnected signal would run
// onDisconnected, and closed() would be emitted from an object being destroyed.
SmtpClient::~SmtpClient() {
    mDelegate = nullptr;
    mEnded = true;
    mSocket.disconnect(this);
    mSocket.abort();
}

// The value is used as given, while the constructor scales its default. A wait already running
// starts over with the full new limit.
void SmtpClient::setAllTimeOuts(int milliseconds) {
    mTimeOutMs = milliseconds;
    if (mTimer.isActive())
        restartTimer();
}

// sendNextRecipient and pumpUpload keep positions into this message between replies, so it must
// not be replaced while an exchange is sending it.
void SmtpClient::setMessage(SmtpMessage message) {
    mMessage = std::move(message);
}

bool SmtpClient::isConnected() const {
    return mSocket.state() == QAbstractSocket::ConnectedState;
}

// --- Operations ---------------------------------------------------------------------------------

void SmtpClient::connectToServer(SmtpExchange exchange) {
    // Queued events compare the generation they captured with this one, so those of the previous
    // exchange are dropped from here on.
    ++mGeneration;
    mTimer.stop();
    // The old socket goes before the fields are reset. With mEnded already back to false, its
    // disconnected signal would count as a lost connection of the new exchange.
    if (mSocket.state() != QAbstractSocket::UnconnectedState)
        mSocket.abort();
    mExchange = exchange;
    mState = State::Closed;
    mEnded = false;
    mAwaitingReply = false;
    mReader.clear();
    mReply = SmtpReply();
    // What the server offers is valid for one connection only, so nothing learnt from an earlier
    // EHLO is carried over.
    mMechanisms.clear();
    mSizeOffered = false;
    mSizeLimit = 0;
    mSmtpUtf8Offered = false;
    mMessageUploaded = false;
    mNextRecipient = 0;
    mUploadOffset = 0;
    mAtLineStart = true;
    mPrevByte = 0;

    // No connection is opened for a message that cannot be sent. The event is queued, so the
    // delegate hears of it after this call has returned.
    if (exchange == SmtpExchange::Send && !isSendable(mMessage)) {
        finishLater(SmtpEventKind::MessageNotSent);
        return;
    }
    mState = State::Connecting;
    // The configuration has to be in place before the handshake that startTLS begins.
    mSocket.setSslConfiguration(tessaro::sslConfiguration());
    restartTimer();
    mSocket.connectToHost(mHost, mPort);
}

void SmtpClient::startTLS() {
    // Works only between ConnectionEstablished and the handshake; at other times the call does
    // nothing. The server's greeting is expected after the handshake, not before it.
    if (mEnded || mState != State::Connected || mSocket.mode() != QSslSocket::UnencryptedMode)
        return;
    restartTimer();
    mSocket.startClientEncryption();
}

void SmtpClient::authenticate(const QString& user, const QString& password,
                              const QString& mechanism) {
    // Accepted only once EHLO has been answered and no login has begun. The mechanism is not
    // compared with the ones the server offered; that choice is the caller's.
    if (mEnded || mState != State::Ready)
        return;
    if (mechanism.compare(QLatin1String("xoauth2"), Qt::CaseInsensitive) == 0) {
        QByteArray token = password.toUtf8();
        const std::optional<QByteArray> response = xoauth2InitialResponse(user.toUtf8(), token);
        // This copy is overwritten before the result is looked at, so a refused token is wiped as
        // well.
        token.fill('\0');
        if (!response) {
            finishLater(SmtpEventKind::AuthenticationFailed);
            return;
        }
        mState = State::AuthXoauth2;
        writeCommand("AUTH XOAUTH2 " + *response);
        return;
    }
    if (mechanism.compare(QLatin1String("login"), Qt::CaseInsensitive) != 0) {
        finishLater(SmtpEventKind::AuthenticationFailed);
        return;
    }
    // Both are kept because AUTH LOGIN sends them one at a time, each in answer to a prompt:
    // sendUser, then sendPassword.
    mUser = user.toUtf8();
    mPassword = password.toUtf8();
    mState = State::AuthStart;
    writeCommand("AUTH LOGIN");
}

void SmtpClient::sendMessage() {
    // Ready is allowed beside Authenticated, so a message can go to a server that wants no login.
    if (mEnded || mExchange != SmtpExchange::Send ||
        (mState != State::Authenticated && mState != State::Ready))
        return;
    // The size is counted before dot-stuffing, as the SIZE extension defines it. A limit of 0
    // means none is known; with a limit of 1000, 1000 bytes go out and 1001 are refused here.
    const qint64 size = mMessage.data.size();
    if (mSizeLimit > 0 && size > mSizeLimit) {
        // The server said it would refuse it; do not upload it first.
        finishLater(SmtpEventKind::MessageNotSent, SmtpEndReason::MessageTooLarge);
        return;
    }
    const QByteArray* unicodeAddress = addressNeedingSmtpUtf8(mMessage);
    if (unicodeAddress && !mSmtpUtf8Offered) {
        // Sent raw, a strict server would refuse the whole message only after its upload.
        finishLater(SmtpEventKind::MessageNotSent, SmtpEndReason::AddressNeedsSmtpUtf8,
                    QString::fromUtf8(*unicodeAddress));
        return;
    }
    QByteArray line = "MAIL FROM:<" + mMessage.sender + '>';
    // SIZE and SMTPUTF8 are parameters of extensions, so they are added only where the EHLO reply
    // listed them. A 2048-byte message gives SIZE=2048.
    if (mSizeOffered)
        line += " SIZE=" + QByteArray::number(size);
    if (unicodeAddress)
        line += " SMTPUTF8";
    mState = State::MailFrom;
    writeCommand(line);
}

void SmtpClient::cancel() {
    if (mEnded)
        return;
    // Set before the abort, so that the disconnected signal it causes is not reported as a lost
    // connection.
    mEnded = true;
    mTimer.stop();
    // Nothing more reaches the server: an unfinished message is never completed.
    mSocket.abort();
    // An abort while still connecting may bring no disconnected signal. If one came, this second
    // call does nothing.
    markClosed();
    const quint64 generation = mGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // Lapses when a new exchange was started before the event loop got here.
            if (generation != mGeneration || !mDelegate)
                return;
            mDelegate->smtpClientEvent({SmtpEventKind::RequestCancelled,
                                        smtpNotificationName(SmtpEventKind::RequestCancelled),
                                        QByteArray()});
        },
        Qt::QueuedConnection);
}

void SmtpClient::close() {
    // The delegate gets no event for a close it asked for; closed() still tells when the
    // connection is gone.
    if (!mEnded) {
        mEnded = true;
        mTimer.stop();
    }
    shutDown(true);
}

// --- Socket -----------------------------------------------------------------------------------

void SmtpClient::onConnected() {
    if (mEnded || mState != State::Connecting)
        return;
    mState = State::Connected;
    restartTimer(); // the delegate starts TLS; until then the connect time-out runs
    raise(SmtpEventKind::ConnectionEstablished);
}

void SmtpClient::onEncrypted() {
    if (mEnded)
        return;
    mState = State::Greeting;
    // The greeting is a reply to no command, so the flag is set by hand; without it readReplies
    // would take the greeting for one nobody asked for.
    mAwaitingReply = true;
    restartTimer();
    // The greeting may have been decrypted along with the end of the handshake, so the buffer is
    // looked at without waiting for another readyRead.
    readReplies();
}

void SmtpClient::onReadyRead() {
    if (mEnded) {
        // Nothing more is reported. After QUIT, the server's reply ends the session.
        const QByteArray farewell = mSocket.readAll();
        if (mState == State::Quitting && farewell.contains('\n'))
            mSocket.disconnectFromHost();
        return;
    }
    // Before the handshake nothing is read: nothing travels in the clear.
    if (!mSocket.isEncrypted())
        return;
    readReplies();
}

void SmtpClient::onBytesWritten() {
    if (mEnded)
        return;
    // Each write that makes progress renews the limit, so a long upload over a slow line does not
    // time out while bytes still move.
    if (mAwaitingReply || mState == State::Uploading)
        restartTimer();
    if (mState == State::Uploading)
        pumpUpload();
    else if (mState == State::DataEnd && !mMessageUploaded && !hasUnwrittenBytes()) {
        // Set once, when the end of the message has left both buffers. endReason uses it to tell
        // whether the server may already have the whole message.
        mMessageUploaded = true;
        // Not from inside the socket's signal: a delegate that closes or cancels on it would
        // pull the TLS session out from under the socket's own write.
        const quint64 generation = mGeneration;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // If the server's answer was handled first, the state has moved on and the upload
                // is no longer announced.
                if (generation == mGeneration && mState == State::DataEnd)
                    raise(SmtpEventKind::MessageUploaded);
            },
            Qt::QueuedConnection);
    }
}

void SmtpClient::onDisconnected() {
    // The expected end of a closing connection. Otherwise the server hung up in mid-exchange,
    // which is treated like the socket error of that name; whichever signal comes first ends the
    // exchange and the other finds mEnded set.
    if (mEnded) {
        mTimer.stop();
        markClosed();
        return;
    }
    onError(QAbstractSocket::RemoteHostClosedError);
}

void SmtpClient::onError(QAbstractSocket::SocketError error) {
    if (mEnded)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // A last reply (say a 421) may still wait in the buffer.
        if (mSocket.isEncrypted() && mSocket.bytesAvailable() > 0)
            readReplies();
        // The buffered reply may have ended the exchange with a more exact event, such as
        // ConnectionTerminated for a 421.
        if (mEnded)
            return;
        finish(mState == State::Quitting ? SmtpEventKind::ConnectionTerminated
                                         : SmtpEventKind::ConnectionLost,
               false);
        return;
    }
    // Refused connections, failed name look-ups and failed handshakes arrive here too; endReason
    // singles out a rejected certificate.
    finish(SmtpEventKind::ConnectionLost, false);
}

void SmtpClient::onTimeOut() {
    if (mEnded) {
        // A polite close that the server never completed.
        mSocket.abort();
        markClosed();
        return;
    }
    // No QUIT to a server that has stopped answering.
    finish(SmtpEventKind::ConnectionTimedOut, false);
}

void SmtpClient::restartTimer() {
    mTimer.start(currentTimeOut());
}

// A state's own reply limit, as DataEnd has, counts only once our bytes are out. onBytesWritten
// restarts the timer, so the change from write limit to reply limit happens as the last bytes
// leave.
int SmtpClient::currentTimeOut() const {
    // While our bytes still go out, it is the write that may stall.
    if (!mAwaitingReply || hasUnwrittenBytes())
        return mTimeOutMs;
    for (const Step& step : kSteps) {
        if (step.state == mState && step.replyTimeOutMs > 0)
            return tessaro::scaledMilliseconds(step.replyTimeOutMs);
    }
    return mTimeOutMs;
}

bool SmtpClient::hasUnwrittenBytes() const {
    // Plain bytes not yet encrypted and encrypted bytes not yet sent are separate counts; one
    // alone can be 0 while data still waits in the other.
    return mSocket.bytesToWrite() + mSocket.encryptedBytesToWrite() > 0;
}

// --- Replies ----------------------------------------------------------------------------------

void SmtpClient::readReplies() {
    while (!mEnded) {
        if (!mSocket.canReadLine()) {
            // Without this a server that sends no line end could make the buffer grow without
            // bound.
            if (mSocket.bytesAvailable() > kSmtpMaxReplyLineBytes)
                protocolError();
            return;
        }
        QByteArray line = mSocket.readLine(kSmtpMaxReplyLineBytes + 1);
        // A line over the limit comes back without its newline, which shows that it was cut.
        if (!line.endsWith('\n')) {
            protocolError();
            return;
        }
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        const SmtpReplyReader::Result result = mReader.takeLine(line);
        if (result == SmtpReplyReader::Result::Malformed) {
            protocolError();
            return;
        }
        // A reply of several lines, as EHLO usually gets, is complete only at its last line.
        if (result == SmtpReplyReader::Result::NeedMore)
            continue;

        mReply = mReader.reply();
        if (mReply.code == 421) {
            // The server is closing the session, whatever we were waiting for.
            finish(SmtpEventKind::ConnectionTerminated, false, mReply);
            return;
        }
        // We never pipeline: a reply nobody asked for, or more than one, means we lost step.
        if ((!mAwaitingReply && mState != State::Uploading) || mSocket.bytesAvailable() > 0) {
            protocolError(mReply);
            return;
        }
        // Cleared before the handler runs: the handler may write a command that sets it again, and
        // a refusal sends QUIT only when no reply is outstanding.
        mAwaitingReply = false;
        mTimer.stop();
        handleReply();
    }
}

void SmtpClient::handleReply() {
    // The final dot has not been sent, so the server cannot take what it has for a complete
    // message once the connection is aborted.
    if (mState == State::Uploading) {
        // An early refusal: the rest must not arrive as a message, so no QUIT in the data.
        finish(SmtpEventKind::MessageNotSent, false, mReply);
        return;
    }
    const Step* first = nullptr;
    // In AuthXoauth2 a 334 falls through the first row and is taken by the second, while a 535
    // fits neither and ends with the first row's AuthenticationFailed.
    for (const Step& step : kSteps) {
        if (step.state != mState)
            continue;
        if (!first)
            first = &step;
        const bool accepted =
            step.expected == kAnyPositive ? mReply.isPositive() : mReply.code == step.expected;
        // The AuthXoauth2Error row has no method to call, so it depends on kNoCode being equal to
        // no reply code.
        if (accepted) {
            (this->*step.onAccepted)();
            return;
        }
    }
    if (first)
        finish(first->onRefusal, true, mReply);
    else
        protocolError(mReply);
}

// The server's side of the dialogue is unknown now: no QUIT into it, the connection just ends.
void SmtpClient::protocolError(const SmtpReply& reply) {
    finish(SmtpEventKind::MessageNotSent, false, reply);
}

void SmtpClient::sendEhlo() {
    mState = State::Ehlo;
    writeCommand("EHLO " + ehloDomain());
}

void SmtpClient::ehloAnswered() {
    // Parsed, and the state set, before the event: the delegate may call authenticate or
    // sendMessage from inside it, and both need Ready and the server's offers.
    parseEhlo();
    mState = State::Ready;
    raise(SmtpEventKind::Ready);
}

void SmtpClient::sendUser() {
    if (!isBase64Challenge(mReply)) {
        protocolError(mReply);
        return;
    }
    mState = State::AuthUser;
    writeCommand(mUser.toBase64());
}

void SmtpClient::sendPassword() {
    if (!isBase64Challenge(mReply)) {
        protocolError(mReply);
        return;
    }
    mState = State::AuthPassword;
    writeCommand(mPassword.toBase64());
    // clear() alone would release the memory with the password still in it.
    mPassword.fill('\0');
    mPassword.clear();
}

void SmtpClient::loginAccepted() {
    mState = State::Authenticated;
    // After false the client may have been deleted, so no member may be touched.
    if (!raise(SmtpEventKind::AuthenticationCompleted))
        return;
    if (mExchange == SmtpExchange::LoginOnly)
        close();
}

void SmtpClient::answerXoauth2Error() {
    // The row for this state accepts nothing, so the server's next reply ends the login as failed.
    mState = State::AuthXoauth2Error;
    writeCommand(QByteArray());
}

void SmtpClient::startUpload() {
    // No reply is due during the upload, so the timer now limits stalled writes. The message's
    // first byte counts as a line start, so a leading dot there is doubled too.
    mState = State::Uploading;
    mUploadOffset = 0;
    mAtLineStart = true;
    mPrevByte = 0;
    restartTimer();
    pumpUpload();
}

void SmtpClient::messageAccepted() {
    // The reply has been taken and none is outstanding, so the session can end with QUIT.
    finish(SmtpEventKind::MessageSent, true, mReply);
}

void SmtpClient::parseEhlo() {
    for (qsizetype i = 1; i < mReply.lines.size(); ++i) {
        const QString text = mReply.lines.at(i).trimmed();
        QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        QString keyword = words.takeFirst().toUpper();
        if (keyword.startsWith(QLatin1String("AUTH="))) { // the pre-standard form
            // "AUTH=LOGIN PLAIN" becomes the keyword AUTH with the words LOGIN and PLAIN, and then
            // takes the same path as "AUTH LOGIN PLAIN".
            words.prepend(keyword.mid(5));
            keyword = QStringLiteral("AUTH");
        }
        if (keyword == QLatin1String("AUTH")) {
            for (const QString& word : words) {
                const QString mechanism = word.toUpper();
                // A server may list both forms, so repeated names are dropped.
                if (isMechanismName(mechanism) && !mMechanisms.contains(mechanism))
                    mMechanisms << mechanism;
            }
        } else if (keyword == QLatin1String("SMTPUTF8")) {
            mSmtpUtf8Offered = true;
        } else if (keyword == QLatin1String("SIZE")) {
            mSizeOffered = true;
            bool ok = false;
            // "SIZE 1000" sets the limit 1000. "SIZE", "SIZE 0" and an unreadable number leave it
            // at 0, yet the extension still counts as offered.
            const qint64 limit = words.isEmpty() ? 0 : words.first().toLongLong(&ok);
            mSizeLimit = ok && limit > 0 ? limit : 0;
        }
    }
}

QByteArray SmtpClient::ehloDomain() const {
    // An address literal: says nothing about this machine that the server cannot see.
    const QHostAddress local = mSocket.localAddress();
    bool isV4 = false;
    // This also succeeds for an IPv4-mapped IPv6 address, which is then written in the plain IPv4
    // form.
    const quint32 v4 = local.toIPv4Address(&isV4);
    if (isV4)
        return '[' + QHostAddress(v4).toString().toLatin1() + ']';
    QString text = local.toString();
    // A scope such as %eth0 means something only on this machine and is no part of an address
    // literal, so it is cut off.
    text = text.left(text.indexOf(QLatin1Char('%')) < 0 ? text.size()
                                                        : text.indexOf(QLatin1Char('%')));
    return "[IPv6:" + text.toLatin1() + ']';
}

// Callers set mState first, since the reply is matched against it and the timer may take its limit
// from it. The line must hold no line break of its own.
void SmtpClient::writeCommand(const QByteArray& line) {
    mSocket.write(line + "\r\n");
    mAwaitingReply = true;
    restartTimer();
}

void SmtpClient::sendNextRecipient() {
    // Runs after MAIL FROM is accepted and again after each accepted recipient: two recipients
    // give RCPT, RCPT, DATA. A refused recipient ends the exchange through kSteps, so DATA is sent
    // only when all were accepted.
    if (mNextRecipient < mMessage.recipients.size()) {
        const QByteArray& recipient = mMessage.recipients.at(mNextRecipient++);
        mState = State::RcptTo;
        writeCommand("RCPT TO:<" + recipient + '>');
        return;
    }
    mState = State::DataCommand;
    writeCommand("DATA");
}

// --- Upload -----------------------------------------------------------------------------------

void SmtpClient::pumpUpload() {
    const QByteArray& data = mMessage.data;
    while (mState == State::Uploading && !mEnded) {
        // Stops here to keep the whole message from piling up in the socket's buffers;
        // onBytesWritten calls again once some of it has left.
        if (mSocket.bytesToWrite() + mSocket.encryptedBytesToWrite() >= kSmtpUploadHighWaterBytes)
            return;
        if (mUploadOffset >= data.size()) {
            // RFC 5321 4.1.1.4: the end is CRLF "." CRLF, the first CRLF ending the last line.
            mSocket.write(data.endsWith("\r\n") ? QByteArray(".\r\n") : QByteArray("\r\n.\r\n"));
            mState = State::DataEnd;
            mAwaitingReply = true;
            restartTimer();
            return;
        }
        // The offset is below the size here, so a block has at least one byte and p[length - 1]
        // below is valid.
        const qsizetype length = qMin(kSmtpUploadBlockBytes, data.size() - mUploadOffset);
        const char* p = data.constData() + mUploadOffset;
        // Dot-stuffing (RFC 5321 4.5.2): a line that begins with "." gets one more.
        QByteArray block;
        // Room for 64 added dots; a block with more of them just grows.
        block.reserve(length + 64);
        qsizetype i = 0;
        // Each pass copies up to and including one newline. "A\r\n.B\r\n" is copied as "A\r\n",
        // then the dot is found at a line start and doubled, giving "A\r\n..B\r\n".
        while (i < length) {
            if (mAtLineStart && p[i] == '.')
                block.append('.');
            const void* found = std::memchr(p + i, '\n', size_t(length - i));
            const qsizetype end = found ? (static_cast<const char*>(found) - p) + 1 : length;
            block.append(p + i, end - i);
            if (found) {
                // When the newline is the first byte of a block, the byte before it was in the
                // previous block and is kept in mPrevByte. A newline without a carriage return
                // does not start a new line.
                const char before = end >= 2 ? p[end - 2] : mPrevByte;
                mAtLineStart = before == '\r';
            } else {
                // The line runs on into the next block, so a dot at the start of that block is
                // ordinary text.
                mAtLineStart = false;
            }
            i = end;
        }
        mPrevByte = p[length - 1];
        // Moved on before the write and the event, so the position is already right for whatever
        // either of them sets off.
        mUploadOffset += length;
        mSocket.write(block);
        // The delegate may cancel, close or delete the client in this event; then the loop must
        // not touch it again.
        if (!raise(SmtpEventKind::DataSent, block))
            return;
    }
}

// --- Events -----------------------------------------------------------------------------------

bool SmtpClient::raise(SmtpEventKind kind, const QByteArray& block) {
    // Returns whether the caller may go on: false when the exchange is over or the delegate
    // deleted the client. Without a delegate it goes on.
    if (mEnded)
        return false;
    if (!mDelegate)
        return true;
    QPointer<SmtpClient> self(this);
    mDelegate->smtpClientEvent({kind, QString(), block});
    return self && !mEnded;
}

void SmtpClient::finish(SmtpEventKind kind, bool polite, const SmtpReply& reply,
                        SmtpEndReason reason, const QString& reasonDetail) {
    if (mEnded)
        return;
    // Set before the delegate is called, so nothing it does from inside the event can end the
    // exchange a second time.
    mEnded = true;
    mTimer.stop();
    QString detail = reasonDetail;
    if (reason == SmtpEndReason::None)
        reason = endReason(kind, reply, &detail);
    QPointer<SmtpClient> self(this);
    if (mDelegate)
        mDelegate->smtpClientEvent(
            {kind, smtpNotificationName(kind), QByteArray(), reply, reason, detail});
    // The delegate may delete the client in its last event. Otherwise the closing comes after the
    // event, so closed() normally follows it.
    if (!self)
        return;
    shutDown(polite);
}

void SmtpClient::finishLater(SmtpEventKind kind, SmtpEndReason reason,
                             const QString& reasonDetail) {
    const quint64 generation = mGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation, kind, reason, reasonDetail] {
            // Until this runs the exchange is still open, so a cancel, a close or another end in
            // between replaces the queued one.
            if (generation != mGeneration || mEnded)
                return;
            finish(kind, true, {}, reason, reasonDetail);
        },
        Qt::QueuedConnection);
}

SmtpEndReason SmtpClient::endReason(SmtpEventKind kind, const SmtpReply& reply,
                                    QString* reasonDetail) const {
    // Once the whole message is out, a missing answer does not show whether the server accepted
    // it; sending again could deliver it twice.
    const bool mayHaveArrived = mState == State::DataEnd && mMessageUploaded;
    if ((kind == SmtpEventKind::ConnectionTimedOut || kind == SmtpEventKind::ConnectionLost) &&
        mayHaveArrived)
        return SmtpEndReason::NoReplyToMessage;
    // The size can be refused at MAIL FROM, where it is declared, during the upload or after its
    // end. In other states a similar code is not taken for a size refusal.
    const bool transactionStarted =
        mState == State::MailFrom || mState == State::Uploading || mState == State::DataEnd;
    if (kind == SmtpEventKind::MessageNotSent && transactionStarted && reply.refusesForSize())
        return SmtpEndReason::MessageTooLarge;
    const QList<QSslError> sslErrors = mSocket.sslHandshakeErrors();
    // Connected lasts until the handshake completes, so a loss in this state with certificate
    // errors recorded is put down to the certificate.
    if (kind == SmtpEventKind::ConnectionLost && mState == State::Connected &&
        !sslErrors.isEmpty()) {
        *reasonDetail = sslErrors.first().errorString();
        return SmtpEndReason::CertificateRejected;
    }
    return SmtpEndReason::None;
}

void SmtpClient::shutDown(bool polite) {
    // A QUIT already under way is left to finish, so closing twice sends it once.
    if (mState == State::Closed || mState == State::Quitting)
        return;
    if (mSocket.state() == QAbstractSocket::UnconnectedState) {
        markClosed();
        return;
    }
    // QUIT fits only where the server expects a command. With a RCPT reply outstanding, or in the
    // middle of the data, the connection is aborted instead.
    const bool atCommandBoundary = mSocket.isEncrypted() &&
                                   mSocket.state() == QAbstractSocket::ConnectedState &&
                                   !mAwaitingReply && mState != State::Uploading;
    mAwaitingReply = false;
    if (polite && atCommandBoundary) {
        // RFC 5321 3.8: QUIT, and close once the server has answered it.
        mSocket.write("QUIT\r\n");
        mState = State::Quitting;
        // When this runs out, onTimeOut finds mEnded set and aborts without reporting anything.
        mTimer.start(mTimeOutMs); // bounds the farewell
        return;
    }
    mSocket.abort();
    markClosed();
}

void SmtpClient::markClosed() {
    // Closing can get here both from the socket's signal and from the code that aborted it; this
    // check keeps closed() to one per connection.
    if (mState == State::Closed)
        return;
    mState = State::Closed;
    Q_EMIT closed();
}
