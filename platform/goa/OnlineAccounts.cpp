#include "goa/OnlineAccounts.h"

#include <QEventLoop>
#include <QTimer>

#include <optional>

#include <string.h>

// GLib names a struct field "signals", which Qt defines as a keyword. libgoa asks its users to
// say they know that its interface may change between versions.
#pragma push_macro("signals")
#undef signals
#define GOA_API_IS_SUBJECT_TO_CHANGE
#include <goa/goa.h>
#pragma pop_macro("signals")

namespace tessaro {

// One listing or one token fetch: a chain of GLib callbacks that owns the request and ends it.
// The owner hears of it once, from the chain's end or from the deadline, whichever comes first;
// a chain that ends after the deadline (or after its owner is gone) reports to nobody.
struct OnlineAccounts::Request {
    enum class Kind { List, Fetch };

    Request(Kind k, const QString& a) : kind(k), address(a) {}
    ~Request() {
        g_clear_object(&object);
        g_clear_object(&client);
        g_object_unref(cancellable);
    }

    // Leaves the owner: from here on nothing is reported.
    OnlineAccounts* detach() {
        OnlineAccounts* was = owner;
        if (owner)
            owner->mRunning.removeOne(this);
        owner = nullptr;
        deadline.stop();
        return was;
    }

    void report(const QList<OnlineMailAccount>& accounts) {
        if (OnlineAccounts* to = detach())
            Q_EMIT to->mailAccountsListed(accounts);
    }
    void report(const OnlineAccessToken& result) {
        if (OnlineAccounts* to = detach())
            Q_EMIT to->accessTokenFetched(result);
    }
    void reportFailure(OnlineAccessToken::Status status, const QString& detail = QString()) {
        OnlineAccessToken result;
        result.status = status;
        result.detail = detail;
        report(result);
    }
    // The chain ends here; a request that is no longer wanted ends the same way.
    void end() { delete this; }

    const Kind kind;
    const QString address;
    OnlineAccounts* owner = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    GoaClient* client = nullptr;
    GoaObject* object = nullptr; // the account whose token is fetched
    QTimer deadline;
};

namespace {

using Request = OnlineAccounts::Request;

std::optional<OnlineMailAccount> qualifyingMailAccount(GoaObject* object) {
    GoaAccount* account = goa_object_peek_account(object);
    GoaMail* mail = goa_object_peek_mail(object);
    if (!account || !mail || !goa_object_peek_oauth2_based(object))
        return std::nullopt;
    if (g_strcmp0(goa_account_get_provider_type(account), "google") != 0)
        return std::nullopt;
    if (goa_account_get_mail_disabled(account))
        return std::nullopt;
    const QString address = QString::fromUtf8(goa_mail_get_email_address(mail));
    if (address.isEmpty())
        return std::nullopt;
    return OnlineMailAccount{address, bool(goa_account_get_attention_needed(account))};
}

// The error's own text, without the D-Bus error name GDBus puts in front of it.
QString errorText(GError* error) {
    g_dbus_error_strip_remote_error(error);
    return QString::fromUtf8(error->message);
}

bool isGoneAccount(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

// A call that failed: the account went away meanwhile, or the service refused.
void reportCallFailure(Request* r, GError* error) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        r->reportFailure(isGoneAccount(error) ? OnlineAccessToken::Status::NoSuchAccount
                                              : OnlineAccessToken::Status::CredentialsFailed,
                         errorText(error));
    }
    g_error_free(error);
    r->end();
}

void onAccessToken(GObject*, GAsyncResult* result, gpointer data) {
    auto* r = static_cast<Request*>(data);
    gchar* token = nullptr;
    GError* error = nullptr;
    if (!goa_oauth2_based_call_get_access_token_finish(goa_object_peek_oauth2_based(r->object),
                                                       &token, nullptr, result, &error)) {
        reportCallFailure(r, error);
        return;
    }
    OnlineAccessToken fetched;
    fetched.status = OnlineAccessToken::Status::Ok;
    fetched.token = QByteArray(token);
    // Leave no copy of the token behind in freed memory.
    explicit_bzero(token, strlen(token));
    g_free(token);
    if (fetched.token.isEmpty())
        r->reportFailure(OnlineAccessToken::Status::CredentialsFailed,
                         QStringLiteral("Online Accounts gave an empty access token"));
    else
        r->report(fetched);
    r->end();
}

void onCredentialsEnsured(GObject*, GAsyncResult* result, gpointer data) {
    auto* r = static_cast<Request*>(data);
    GError* error = nullptr;
    if (!goa_account_call_ensure_credentials_finish(goa_object_peek_account(r->object), nullptr,
                                                    result, &error)) {
        reportCallFailure(r, error);
        return;
    }
    if (!r->owner) {
        r->end();
        return;
    }
    goa_oauth2_based_call_get_access_token(goa_object_peek_oauth2_based(r->object), r->cancellable,
                                           onAccessToken, r);
}

void fetchFrom(Request* r, GList* objects) {
    for (GList* item = objects; item; item = item->next) {
        auto* object = GOA_OBJECT(item->data);
        const std::optional<OnlineMailAccount> account = qualifyingMailAccount(object);
        if (!account || account->address.compare(r->address, Qt::CaseInsensitive) != 0)
            continue;
        if (account->attentionNeeded) {
            r->reportFailure(OnlineAccessToken::Status::AttentionNeeded);
            r->end();
            return;
        }
        r->object = GOA_OBJECT(g_object_ref(object));
        goa_account_call_ensure_credentials(goa_object_peek_account(object), r->cancellable,
                                            onCredentialsEnsured, r);
        return;
    }
    r->reportFailure(OnlineAccessToken::Status::NoSuchAccount);
    r->end();
}

void onClient(GObject*, GAsyncResult* result, gpointer data) {
    auto* r = static_cast<Request*>(data);
    GError* error = nullptr;
    r->client = goa_client_new_finish(result, &error);
    if (!r->client) {
        // No session bus, or no answer before the deadline cancelled us.
        if (r->kind == Request::Kind::List)
            r->report(QList<OnlineMailAccount>());
        else
            r->reportFailure(OnlineAccessToken::Status::NotAnswered, errorText(error));
        g_error_free(error);
        r->end();
        return;
    }
    if (!r->owner) {
        r->end();
        return;
    }
    GList* objects = goa_client_get_accounts(r->client);
    if (r->kind == Request::Kind::List) {
        QList<OnlineMailAccount> accounts;
        for (GList* item = objects; item; item = item->next) {
            if (const std::optional<OnlineMailAccount> account =
                    qualifyingMailAccount(GOA_OBJECT(item->data)))
                accounts << *account;
        }
        r->report(accounts);
        r->end();
    } else {
        fetchFrom(r, objects);
    }
    g_list_free_full(objects, g_object_unref);
}

} // namespace

OnlineAccounts::OnlineAccounts(QObject* parent) : QObject(parent) {
    qRegisterMetaType<OnlineMailAccount>();
    qRegisterMetaType<OnlineAccessToken>();
}

OnlineAccounts::~OnlineAccounts() {
    // The chains still end, in GLib's callbacks, and free their requests there.
    for (Request* r : QList<Request*>(mRunning)) {
        r->detach();
        g_cancellable_cancel(r->cancellable);
    }
}

void OnlineAccounts::listMailAccounts(int timeLimitMs) {
    start(std::make_unique<Request>(Request::Kind::List, QString()), timeLimitMs);
}

void OnlineAccounts::fetchAccessToken(const QString& address, int timeLimitMs) {
    start(std::make_unique<Request>(Request::Kind::Fetch, address), timeLimitMs);
}

void OnlineAccounts::start(std::unique_ptr<Request> request, int timeLimitMs) {
    Request* r = request.release(); // from here the callback chain owns it
    r->owner = this;
    mRunning << r;
    r->deadline.setSingleShot(true);
    connect(&r->deadline, &QTimer::timeout, this, [r] {
        if (r->kind == Request::Kind::List)
            r->report(QList<OnlineMailAccount>());
        else
            r->reportFailure(OnlineAccessToken::Status::NotAnswered,
                             QStringLiteral("Online Accounts did not answer in time"));
        g_cancellable_cancel(r->cancellable);
    });
    r->deadline.start(timeLimitMs);
    goa_client_new(r->cancellable, onClient, r);
}

QList<OnlineMailAccount> listMailAccountsAndWait(int timeLimitMs) {
    OnlineAccounts accounts;
    QList<OnlineMailAccount> listed;
    QEventLoop loop;
    QObject::connect(&accounts, &OnlineAccounts::mailAccountsListed, &loop,
                     [&](const QList<OnlineMailAccount>& result) {
                         listed = result;
                         loop.quit();
                     });
    accounts.listMailAccounts(timeLimitMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return listed;
}

OnlineAccessToken fetchAccessTokenAndWait(const QString& address, int timeLimitMs) {
    OnlineAccounts accounts;
    OnlineAccessToken fetched;
    QEventLoop loop;
    QObject::connect(&accounts, &OnlineAccounts::accessTokenFetched, &loop,
                     [&](const OnlineAccessToken& result) {
                         fetched = result;
                         loop.quit();
                     });
    accounts.fetchAccessToken(address, timeLimitMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return fetched;
}

} // namespace tessaro
