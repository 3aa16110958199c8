#include "BC_Framework/BC_Framework.h"

#include "core/Settings.h"
#include "core/SystemLog.h"
#include "goa/OnlineAccounts.h"
#include "smtp/SmtpClient.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// The whole sign-in request or SMTP exchange, from the first byte sent to the last received.
constexpr int kSignInTimeoutMs = 30000;

const QString kClientLoginPath = QStringLiteral("/accounts/ClientLogin");
const QString kUnlockCaptchaPath = QStringLiteral("/accounts/DisplayUnlockCaptcha");

const QString kBlankMessage = QStringLiteral("Username or Password was blank");
const QString kSuccessMessage = QStringLiteral("Authentication Successful...");
const QString kAppPasswordRequiredMessage =
    QStringLiteral("This Google account must sign in with an app password.");
const QString kNetworkFailureMessage = QStringLiteral("Could not reach") + QLatin1Char(' ') +
                                       QStringLiteral("Google.com") +
                                       QStringLiteral(". Please check your Internet Connection");

QString communicationError(const QString& description) {
    return QStringLiteral("Communication Error: %1").arg(description);
}

struct ErrorCode {
    const char* code;
    const char* message;
};

// Tested in this order, each as a substring of the "Error=" line.
constexpr ErrorCode kErrorCodes[] = {
    {"BadAuthentication", "Please Check your Username and Password and try again."},
    {"NotVerified", "This account has not been verified. You will need to access your Google "
                    "account directly to resolve this"},
    {"TermsNotAgreed", "You have not agreed to Google terms of use. You will need to access your "
                       "Google account directly to resolve this"},
    {"CaptchaRequired", "Google is requiring a CAPTCHA response to continue. Please complete the "
                        "CAPTCHA challenge in your browser, and try authenticating again"},
    {"Unknown", "An Unknown error has occurred; the request contained invalid input or was "
                "malformed."},
    {"AccountDeleted", "This user account previously has been deleted."},
    {"AccountDisabled", "This user account has been disabled."},
    {"ServiceDisabled",
     "Your access to the specified service has been disabled. Please try again later."},
    {"ServiceUnavailable", "The service is not available; please try again later."},
};

// Failures in which no answer could be had from the accounts host: its name did not resolve,
// no connection could be made or kept, TLS did not complete, or it did not answer in time.
bool isReachabilityFailure(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // our own time-out aborts the reply
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// The errors by which Qt passes on an HTTP status of the 4xx and 5xx ranges.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    return (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

bool isPrintableAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7e; });
}

QUrl accountsUrlWithPath(const QString& path) {
    QUrl url = tessaro::accountsUrl();
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// Form values: every byte outside the unreserved set percent-encoded, so that no value can add
// or change a field; text outside ASCII goes as its UTF-8 bytes (for ASCII text the same as the
// ASCII encoding).
QString formValue(const QString& text) {
    return urlEncodeWithCFSEncoding_BC(text, kCFStringEncodingUTF8).value_or(QString());
}

QString onlineAccountFailureMessage(tessaro::OnlineAccessToken::Status status,
                                    const QString& address) {
    using Status = tessaro::OnlineAccessToken::Status;
    switch (status) {
    case Status::NoSuchAccount:
        return QStringLiteral("Online Accounts has no Google mail account %1. Add it in Settings "
                              "\u2192 Online Accounts, or sign in with a password.")
            .arg(address);
    case Status::NotAnswered:
        return QStringLiteral("Online Accounts did not answer. Please try again, or sign in with "
                              "a password.");
    default:
        return QString::fromUtf8(kBCOnlineAccountsAdvice);
    }
}

QString badAuthenticationMessage() {
    return QString::fromLatin1(kErrorCodes[0].message);
}

QString withAppPasswordAdvice(const QString& message) {
    return message + QLatin1Char(' ') + QString::fromUtf8(kBCAppPasswordAdvice);
}

// Characters that no password holds and that could end a line of a text protocol.
bool holdsLineBreakOrNul(const QString& password) {
    return password.contains(QLatin1Char('\r')) || password.contains(QLatin1Char('\n')) ||
           password.contains(QChar(0));
}

struct ClientLoginAnswer {
    BC_AuthenticationResult result;
    int httpStatus = 0; // 0: no HTTP answer
};

ClientLoginAnswer postClientLogin(const QString& account, const QString& password,
                                  const QString& source);

// One AUTH at the SMTP server, driven as the client's delegate, in a loop of its own: LOGIN with
// a password, or XOAUTH2 with an access token in its place.
class SmtpLoginCheck : public SmtpClientDelegate {
public:
    SmtpLoginCheck(const QString& account, const QString& password,
                   const QString& mechanism = QStringLiteral("login"))
        : mClient(tessaro::smtpHost(), tessaro::smtpPort()), mAccount(account), mPassword(password),
          mMechanism(mechanism) {}

    BC_AuthenticationResult run();
    void smtpClientEvent(const SmtpEvent& event) override;
    // The server refused the password or token itself (535), not the exchange.
    bool refused() const {
        return mEnd && mEnd->kind == SmtpEventKind::AuthenticationFailed && mEnd->reply.code == 535;
    }

private:
    BC_AuthenticationResult verdict() const;

    SmtpClient mClient;
    QString mAccount;
    QString mPassword;
    QString mMechanism;
    bool mSignedIn = false;
    std::optional<SmtpEvent> mEnd; // the terminal event, if one came
};

} // namespace

QString ungroupedAppPassword(const QString& password) {
    static const QRegularExpression grouped(
        QStringLiteral("^[A-Za-z]{4} [A-Za-z]{4} [A-Za-z]{4} [A-Za-z]{4}$"));
    if (!grouped.match(password).hasMatch())
        return password;
    QString ungrouped = password;
    return ungrouped.remove(QLatin1Char(' '));
}

BC_AuthenticationResult BC_PluginCore::authenticateUser(const QString& user, const QString& domain,
                                                        const QString& pass,
                                                        bool saveAuthentication) {
    const QString account = user + QStringLiteral("@") + domain; // as typed, nothing trimmed
    if (user.isEmpty() || pass.isEmpty())
        return {false, kBlankMessage, QString()};
    if (holdsLineBreakOrNul(pass))
        return {false, badAuthenticationMessage(), QString()};
    const QString password = ungroupedAppPassword(pass);

    BC_AuthenticationResult result;
    switch (tessaro::signInMethod()) {
    case tessaro::SignInMethod::ClientLogin:
        result = authenticateWithGoogleClientLogin(account, password);
        break;
    case tessaro::SignInMethod::Smtp:
        result = authenticateWithSmtp(account, password);
        break;
    case tessaro::SignInMethod::Auto: {
        // Google's accounts host has answered ClientLogin with 404 since the service ended.
        const ClientLoginAnswer answer =
            postClientLogin(account, password, versionStringInGoogleFormat());
        result = answer.httpStatus == 404 || answer.httpStatus == 410
                     ? authenticateWithSmtp(account, password)
                     : answer.result;
        break;
    }
    }

    if (saveAuthentication && result.success) {
        const BC_KeychainResult stored = GetUserNameAndPasswordKeychain(mBaseID);
        if (stored.status == kBCKeychainItemNotFound) {
            StoreCredentialsInKeychain(password, account, mBaseID);
        } else if (stored.status == kBCKeychainSuccess) {
            if (stored.password != password || stored.account != account)
                ChangeUserNameAndPasswordKeychain(password, account, mBaseID);
        }
        // Any other status: the store cannot be used now; leave it alone.
    }
    return result;
}

BC_AuthenticationResult BC_PluginCore::authenticateWithGoogleClientLogin(const QString& account,
                                                                         const QString& password) {
    return postClientLogin(account, password, versionStringInGoogleFormat()).result;
}

BC_AuthenticationResult BC_PluginCore::authenticateWithSmtp(const QString& account,
                                                            const QString& password) {
    return SmtpLoginCheck(account, password).run();
}

BC_AuthenticationResult BC_PluginCore::authenticateOnlineAccount(const QString& address) {
    using Status = tessaro::OnlineAccessToken::Status;
    const int timeLimit = tessaro::scaledMilliseconds(tessaro::kOnlineAccountsTimeLimitMs);
    BC_AuthenticationResult result;
    // A token may have run out since Online Accounts last renewed it: one refusal asks it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const tessaro::OnlineAccessToken fetched =
            tessaro::fetchAccessTokenAndWait(address, timeLimit);
        if (fetched.status != Status::Ok) {
            if (!fetched.detail.isEmpty())
                tessaro::logLine(QStringLiteral("Tessaro: Online Accounts: %1: %2")
                                     .arg(address, fetched.detail));
            return {false, onlineAccountFailureMessage(fetched.status, address), QString()};
        }
        SmtpLoginCheck check(address, QString::fromUtf8(fetched.token), QStringLiteral("xoauth2"));
        result = check.run();
        if (result.success || !check.refused())
            break;
    }
    return result;
}

namespace {

ClientLoginAnswer postClientLogin(const QString& account, const QString& password,
                                  const QString& source) {
    const QUrl url = accountsUrlWithPath(kClientLoginPath);
    // The form carries the password: it never travels in the clear.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        return {{false,
                 QStringLiteral("Communication Error: %1 is not HTTPS; the password is not sent "
                                "there.")
                     .arg(url.toDisplayString(QUrl::RemovePath)),
                 QString()}};
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(tessaro::sslConfiguration());
    // A 307 or 308 re-sends the body, password included: follow redirects on the accounts
    // host's own scheme, host and port only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    const QString body =
        QStringLiteral("Email=%1&Passwd=%2&service=%3&accountType=HOSTED_OR_GOOGLE"
                       "&source=%4")
            .arg(formValue(account), formValue(password), QStringLiteral("cp"), source);

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(request, body.toLatin1());

    // The caller waits for the answer; the window keeps repainting meanwhile but takes no input.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(tessaro::scaledMilliseconds(kSignInTimeoutMs));
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray bytes = reply->isOpen() ? reply->readAll() : QByteArray();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    delete reply;

    BC_AuthenticationResult result{false, QString(), QString()};

    // Qt reports some HTTP statuses as errors too; those are answers, not transport failures.
    const bool answered = statusAttribute.isValid();
    const bool transportError =
        error != QNetworkReply::NoError && !(answered && isHttpStatusError(error));
    if (answered && !bytes.isEmpty()) {
        QVariantList lines;
        for (const QString& line : QString::fromLatin1(bytes).split(QLatin1Char('\n')))
            lines << line;
        const int status = statusAttribute.toInt();
        if (status == 200) {
            // The token goes into a request header later: it ends at the first line end, and
            // anything but printable ASCII in it makes the reply no sign-in.
            QString tokenLine = getFirstStringObjectContainingString(lines, QStringLiteral("Auth="))
                                    .value_or(QString());
            const qsizetype lineEnd =
                tokenLine.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
            if (lineEnd >= 0)
                tokenLine.truncate(lineEnd);
            if (isPrintableAscii(tokenLine)) {
                result.success = true;
                result.message = kSuccessMessage;
                result.tokenLine = tokenLine;
            }
        } else if (status == 403) {
            const QString errorLine =
                getFirstStringObjectContainingString(lines, QStringLiteral("Error="))
                    .value_or(QString())
                    .trimmed();
            if (!errorLine.isEmpty()) {
                for (const ErrorCode& entry : kErrorCodes) {
                    if (errorLine.contains(QLatin1String(entry.code))) {
                        result.message = QString::fromLatin1(entry.message);
                        if (qstrcmp(entry.code, "CaptchaRequired") == 0)
                            QDesktopServices::openUrl(accountsUrlWithPath(kUnlockCaptchaPath));
                        break;
                    }
                }
            }
        }
    }

    if (transportError) {
        result.success = false;
        result.tokenLine.clear();
        if (isReachabilityFailure(error))
            result.message = kNetworkFailureMessage;
        else
            result.message += communicationError(errorText);
    }
    return {result, answered ? statusAttribute.toInt() : 0};
}

BC_AuthenticationResult SmtpLoginCheck::run() {
    mClient.setDelegate(this);
    const int timeOut = tessaro::scaledMilliseconds(kSignInTimeoutMs);
    mClient.setAllTimeOuts(timeOut);

    // The caller waits for the answer; the window keeps repainting meanwhile but takes no input.
    QEventLoop loop;
    bool closed = false;
    QObject::connect(&mClient, &SmtpClient::closed, &loop, [&] {
        closed = true;
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeOut);
    mClient.connectToServer(SmtpExchange::LoginOnly);
    if (!closed)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    mClient.setDelegate(nullptr);
    return verdict();
}

void SmtpLoginCheck::smtpClientEvent(const SmtpEvent& event) {
    switch (event.kind) {
    case SmtpEventKind::ConnectionEstablished:
        mClient.startTLS();
        return;
    case SmtpEventKind::Ready:
        mClient.authenticate(mAccount, mPassword, mMechanism);
        return;
    case SmtpEventKind::AuthenticationCompleted:
        mSignedIn = true; // the client says QUIT by itself
        return;
    default:
        if (isTerminalSmtpEvent(event.kind) && !mEnd)
            mEnd = event;
        return;
    }
}

BC_AuthenticationResult SmtpLoginCheck::verdict() const {
    if (mSignedIn)
        return {true, kSuccessMessage, QString()};
    if (!mEnd) // the sign-in's time limit ended it
        return {false, kNetworkFailureMessage, QString()};
    const SmtpReply& reply = mEnd->reply;
    switch (mEnd->kind) {
    case SmtpEventKind::AuthenticationFailed:
        // The token is refused, or could not be sent: app passwords are no help here.
        if (mMechanism == QLatin1String("xoauth2"))
            return {false, QString::fromUtf8(kBCOnlineAccountsAdvice), QString()};
        if (reply.code == 535)
            return {false, withAppPasswordAdvice(badAuthenticationMessage()), QString()};
        if (reply.code == 534)
            return {false, withAppPasswordAdvice(kAppPasswordRequiredMessage), QString()};
        break;
    case SmtpEventKind::ConnectionLost:
    case SmtpEventKind::ConnectionTimedOut:
        return {false, kNetworkFailureMessage, QString()};
    default:
        break;
    }
    return {false,
            communicationError(reply.isValid()
                                   ? QStringLiteral("the mail server answered \"%1\"")
                                         .arg(reply.summary().left(kSmtpMaxReplyLineBytes))
                                   : QStringLiteral("the mail server's answer was not understood")),
            QString()};
}

} // namespace
