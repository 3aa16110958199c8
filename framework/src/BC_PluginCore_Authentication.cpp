#include "BC_Framework/BC_Framework.h"

#include "core/Settings.h"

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

// The whole ClientLogin request, from sending to the last reply byte.
constexpr int kClientLoginTimeoutMs = 30000;

const QString kClientLoginPath = QStringLiteral("/accounts/ClientLogin");
const QString kUnlockCaptchaPath = QStringLiteral("/accounts/DisplayUnlockCaptcha");

const QString kBlankMessage = QStringLiteral("Username or Password was blank");
const QString kSuccessMessage = QStringLiteral("Authentication Successful...");
const QString kNetworkFailureMessage = QStringLiteral("Could not reach") + QLatin1Char(' ') +
                                       QStringLiteral("Google.com") +
                                       QStringLiteral(". Please check your Internet Connection");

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

} // namespace

BC_AuthenticationResult BC_PluginCore::authenticateUser(const QString& user, const QString& domain,
                                                        const QString& pass,
                                                        bool saveAuthentication) {
    const QString account = user + QStringLiteral("@") + domain; // as typed, nothing trimmed
    if (user.isEmpty() || pass.isEmpty())
        return {false, kBlankMessage, QString()};

    BC_AuthenticationResult result = authenticateWithGoogleClientLogin(account, pass);

    if (saveAuthentication && result.success) {
        const BC_KeychainResult stored = GetUserNameAndPasswordKeychain(mBaseID);
        if (stored.status == kBCKeychainItemNotFound) {
            StoreCredentialsInKeychain(pass, account, mBaseID);
        } else if (stored.status == kBCKeychainSuccess) {
            if (stored.password != pass || stored.account != account)
                ChangeUserNameAndPasswordKeychain(pass, account, mBaseID);
        }
        // Any other status: the store cannot be used now; leave it alone.
    }
    return result;
}

BC_AuthenticationResult BC_PluginCore::authenticateWithGoogleClientLogin(const QString& account,
                                                                         const QString& password) {
    const QUrl url = accountsUrlWithPath(kClientLoginPath);
    // The form carries the password: it never travels in the clear.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        return {false,
                QStringLiteral("Communication Error: %1 is not HTTPS; the password is not sent "
                               "there.")
                    .arg(url.toDisplayString(QUrl::RemovePath)),
                QString()};
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(tessaro::sslConfiguration());
    // A 307 or 308 re-sends the body, password included: follow redirects on the accounts
    // host's own scheme, host and port only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    const QString body = QStringLiteral("Email=%1&Passwd=%2&service=%3&accountType=HOSTED_OR_GOOGLE"
                                        "&source=%4")
                             .arg(formValue(account), formValue(password), QStringLiteral("cp"),
                                  versionStringInGoogleFormat());

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(request, body.toLatin1());

    // The caller waits for the answer; the window keeps repainting meanwhile but takes no input.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(tessaro::scaledMilliseconds(kClientLoginTimeoutMs));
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
            result.message += QStringLiteral("Communication Error: %1").arg(errorText);
    }
    return result;
}
