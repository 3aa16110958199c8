#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// The desktop's Google accounts from GNOME Online Accounts, for sending with SMTP XOAUTH2. An
// account qualifies when its provider type is "google", it has the Mail and OAuth2Based
// interfaces and its mail is not disabled. Every call is asynchronous and bounded by a time
// limit, so a service that does not answer holds nothing up; without a service on the session
// bus there are simply no accounts.
namespace tessaro {

// How long Online Accounts may take to answer, before scaling: the sign-in's time limit.
inline constexpr int kOnlineAccountsTimeLimitMs = 30000;

struct OnlineMailAccount {
    QString address;              // the Mail interface's EmailAddress
    bool attentionNeeded = false; // Online Accounts wants the user to sign in to it again
};

// What asking for an access token came to.
struct OnlineAccessToken {
    enum class Status {
        Ok,
        NoSuchAccount,     // no qualifying account with that address (any more)
        AttentionNeeded,   // the account is marked as needing attention
        CredentialsFailed, // EnsureCredentials or GetAccessToken failed
        NotAnswered,       // no service, or no answer within the time limit
    };
    Status status = Status::NotAnswered;
    QByteArray token; // Ok only. A secret: never logged, shown, stored or passed on a command line
    QString detail;   // the service's error text, for the log
};

class OnlineAccounts : public QObject {
    Q_OBJECT
public:
    explicit OnlineAccounts(QObject* parent = nullptr);
    // Cancels what is running; nothing is reported afterwards.
    ~OnlineAccounts() override;

    // mailAccountsListed follows once, on a later pass of the event loop: the qualifying
    // accounts in the service's order, or none when there is no service or it did not answer
    // within timeLimitMs.
    void listMailAccounts(int timeLimitMs);
    // EnsureCredentials, then GetAccessToken, for the qualifying account with this address;
    // accessTokenFetched follows once, on a later pass of the event loop.
    void fetchAccessToken(const QString& address, int timeLimitMs);

    struct Request;

Q_SIGNALS:
    void mailAccountsListed(const QList<tessaro::OnlineMailAccount>& accounts);
    void accessTokenFetched(const tessaro::OnlineAccessToken& result);

private:
    friend struct Request;
    void start(std::unique_ptr<Request> request, int timeLimitMs);
    QList<Request*> mRunning;
};

// The calls above, waited for: the event loop turns meanwhile without user input, as it does
// during a sign-in.
QList<OnlineMailAccount> listMailAccountsAndWait(int timeLimitMs);
OnlineAccessToken fetchAccessTokenAndWait(const QString& address, int timeLimitMs);

} // namespace tessaro

Q_DECLARE_METATYPE(tessaro::OnlineMailAccount)
Q_DECLARE_METATYPE(tessaro::OnlineAccessToken)
