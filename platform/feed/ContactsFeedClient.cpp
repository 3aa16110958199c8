/*
 * Fetches a contacts feed page by page and reports the outcome to a delegate by method name.
 * fetchFeed() makes a ticket and starts requestPage(); arriving bytes go to that page's parser,
 * and pageFinished() either requests the next page or ends in succeed() or failWith(). Entries
 * gather in the ticket's mFeed until then. Both endings queue their call, so the delegate hears
 * nothing before control is back in its event loop, even when fetchFeed() refuses at once.
 */
#include "feed/ContactsFeedClient.h"

#include "core/Settings.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QUrlQuery>

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

int portOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1StringView("https")  ? 443
                    : scheme == QLatin1StringView("http") ? 80
                                                          : -1);
}

// The token may only ever reach the host the fetch began with.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

// Encodes "&" and "=" too, so a name or value cannot break up the query it is joined into.
QString percentEncoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// --- ContactsQuery ------------------------------------------------------------------------------

QUrl ContactsQuery::contactsFeedUrl(const QUrl& hostUrl, const QString& projection) {
    // Takes over only scheme, host and port; a path, query or user name in hostUrl is dropped.
    QUrl url;
    url.setScheme(hostUrl.scheme());
    url.setHost(hostUrl.host());
    url.setPort(hostUrl.port());
    url.setPath(QStringLiteral("/m8/feeds/contacts/default/") + projection);
    return url;
}

QUrl ContactsQuery::url() const {
    std::vector<std::pair<QString, QString>> parameters;
    // A negative limit leaves the parameter out, while 0 is still sent.
    if (mMaxResults >= 0)
        parameters.emplace_back(QStringLiteral("max-results"), QString::number(mMaxResults));
    if (mShowDeleted)
        parameters.emplace_back(QStringLiteral("showdeleted"), QStringLiteral("true"));
    // Sorting by name frees the query from the order of the tests above. A limit of 100 with
    // deleted entries gives max-results=100&showdeleted=true.
    std::stable_sort(parameters.begin(), parameters.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    QStringList pieces;
    for (const auto& [name, value] : parameters)
        pieces << QStringLiteral("%1=%2").arg(percentEncoded(name), percentEncoded(value));

    QUrl url = mFeedUrl;
    // Replaces any query of mFeedUrl; the null string removes it altogether, leaving no trailing
    // "?".
    url.setQuery(pieces.isEmpty() ? QString() : pieces.join(QLatin1Char('&')));
    return url;
}

// --- ContactsFeedTicket -------------------------------------------------------------------------

ContactsFeedTicket::ContactsFeedTicket(ContactsFeedClient* client, const QUrl& firstUrl,
                                       QObject* delegate, const char* didFinish,
                                       const char* didFail)
    : QObject(client), mClient(client), mFirstUrl(firstUrl), mDelegate(delegate),
      mDidFinish(didFinish), mDidFail(didFail) {}

ContactsFeedTicket::~ContactsFeedTicket() {
    dropReply();
}

// toDisplayString() leaves out a password in the URL. The last page is named only when it differs
// from the first.
QString ContactsFeedTicket::description() const {
    return QStringLiteral("contacts feed fetch of %1, %2 page(s) requested%3")
        .arg(mFirstUrl.toDisplayString())
        .arg(mPagesRequested)
        .arg(mPageUrl.isValid() && mPageUrl != mFirstUrl
                 ? QStringLiteral(", last page %1").arg(mPageUrl.toDisplayString())
                 : QString());
}

void ContactsFeedTicket::dropReply() {
    if (!mReply)
        return;
    // The order matters: abort() emits finished(), and with the signals still connected and mReply
    // set, pageFinished() would report a dropped fetch as a failure.
    QNetworkReply* reply = mReply;
    mReply = nullptr;
    reply->disconnect(this);
    reply->abort();
    delete reply;
}

void ContactsFeedTicket::requestPage(const QUrl& url) {
    mPageUrl = url;
    ++mPagesRequested;
    // Each page is an XML document of its own and needs a fresh parser.
    mParser = std::make_unique<ContactsFeedParser>();
    QNetworkReply* reply = mClient->mManager->get(mClient->requestForUrl(url));
    mReply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &ContactsFeedTicket::pageDataArrived);
    connect(reply, &QNetworkReply::finished, this, &ContactsFeedTicket::pageFinished);
}

void ContactsFeedTicket::pageDataArrived() {
    // Parsed as it comes, so a page is never held whole.
    if (mReply && mReply->isOpen())
        mParser->addData(mReply->readAll());
}

void ContactsFeedTicket::pageFinished() {
    QNetworkReply* reply = mReply;
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Takes the bytes that no readyRead has handed over yet, so the page's end is not lost.
    if (reply->isOpen())
        mParser->addData(reply->readAll());
    // The reply is still emitting the signal that called this slot, so it is deleted later, not
    // here. With mReply cleared, dropReply() leaves it alone.
    mReply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    // Tested before the network error, because Qt reports a 404 as an error too and the delegate
    // should get the server's own answer. Status 0 means that no HTTP reply came. trimmed()
    // removes the blank left when there is no reason phrase.
    if (status != 0 && (status < 200 || status > 299)) {
        failWith(status,
                 QStringLiteral("the server answered %1 %2").arg(status).arg(reason).trimmed());
        return;
    }
    if (error != QNetworkReply::NoError) {
        // We never cancel a reply we still listen to: a cancel is the transfer time-out.
        const bool timedOut =
            error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
        // A transfer that breaks after its headers keeps their status, so a failure may carry 200.
        failWith(status, timedOut ? QStringLiteral("no answer within the time-out") : errorText);
        return;
    }
    if (!mParser->sawAnyBytes()) {
        // An empty reply is no failure: it ends the feed where it is (no feed at all on the
        // first page).
        succeed();
        return;
    }
    if (!mParser->finish()) {
        failWith(status, QStringLiteral("unreadable feed: %1").arg(mParser->errorString()));
        return;
    }
    if (!mFeed)
        mFeed = std::make_shared<ContactsFeed>();
    mFeed->entries.append(mParser->takeEntries());

    const QString next = mParser->nextLink();
    mParser.reset();
    // mPagesRequested counts the first page too: with a limit of 3, three links are followed and
    // the fetch ends after page 4. Reaching the limit is a success with the entries gathered so
    // far.
    if (next.isEmpty() || !mClient->mFollowNextLinks ||
        mPagesRequested > kContactsFeedMaxNextLinks) {
        succeed();
        return;
    }
    // A relative link such as "?start-index=26" is resolved against the page that held it. The
    // origin is then compared with the first page's, scheme included, so a step from https to http
    // is refused as well.
    const QUrl nextUrl = mPageUrl.resolved(QUrl(next));
    if (!sameOrigin(nextUrl, mFirstUrl)) {
        failWith(0, QStringLiteral("the feed's next link leads to another host: %1")
                        .arg(nextUrl.toDisplayString()));
        return;
    }
    requestPage(nextUrl);
}

// mFeed is null when the first page was empty, so the delegate must be ready for a null pointer.
// The ticket is not deleted here, since the queued call carries its address.
void ContactsFeedTicket::succeed() {
    mFinished = true;
    if (mDelegate) {
        QMetaObject::invokeMethod(mDelegate, mDidFinish.constData(), Qt::QueuedConnection,
                                  Q_ARG(ContactsFeedTicket*, this),
                                  Q_ARG(std::shared_ptr<ContactsFeed>, std::move(mFeed)));
    }
}

// Discards the entries of earlier pages: a fetch that fails on page 3 delivers nothing of the
// first two. fetchFeed() also calls this before any page was requested.
void ContactsFeedTicket::failWith(int httpStatus, const QString& description) {
    mFinished = true;
    mFeed.reset();
    mParser.reset();
    const ContactsFeedError error{httpStatus, description};
    if (mDelegate) {
        QMetaObject::invokeMethod(mDelegate, mDidFail.constData(), Qt::QueuedConnection,
                                  Q_ARG(ContactsFeedTicket*, this),
                                  Q_ARG(ContactsFeedError, error));
    }
}

// --- ContactsFeedClient -------------------------------------------------------------------------

ContactsFeedClient::ContactsFeedClient(QObject* parent)
    : QObject(parent), mManager(new QNetworkAccessManager(this)) {
    // Queued calls copy their arguments through the meta-type system; succeed() and failWith()
    // pass these three types.
    qRegisterMetaType<ContactsFeedTicket*>();
    qRegisterMetaType<std::shared_ptr<ContactsFeed>>();
    qRegisterMetaType<ContactsFeedError>();
    mManager->setCookieJar(new QNetworkCookieJar(mManager));
    mManager->setCache(nullptr);
}

// Left to QObject's own clean-up, the manager could go first and take the replies with it before a
// ticket's dropReply() had let go of them.
ContactsFeedClient::~ContactsFeedClient() {
    // Tickets first: their replies belong to the manager.
    for (ContactsFeedTicket* ticket : findChildren<ContactsFeedTicket*>(Qt::FindDirectChildrenOnly))
        delete ticket;
}

// sscanf() stops at the first part that does not fit and leaves the rest 0: "6.8.0-45-generic"
// gives Linux/6.8.0, and so does "6.8-rc1". A failed uname() gives Linux/0.0.0.
QString ContactsFeedClient::systemToken() {
    int major = 0, minor = 0, update = 0;
    struct utsname name {};
    if (uname(&name) == 0)
        std::sscanf(name.release, "%d.%d.%d", &major, &minor, &update);
    return QStringLiteral("Linux/%1.%2.%3").arg(major).arg(minor).arg(update);
}

QString ContactsFeedClient::userAgent() const {
    // One arg() call fills all four places in a single pass, so a "%2" inside the identifier is
    // not replaced in turn.
    return QStringLiteral("%1 %2/%3 %4 (gzip)")
        .arg(mApplicationIdentifier, QLatin1StringView(kProductName),
             QLatin1StringView(kProductVersion), systemToken());
}

QNetworkRequest ContactsFeedClient::requestForUrl(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setSslConfiguration(tessaro::sslConfiguration());
    // Limits the time without any bytes moving, not the length of the whole transfer.
    request.setTransferTimeout(tessaro::scaledMilliseconds(kContactsFeedTimeoutMs));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A redirect to another host would carry the token there.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);

    request.setRawHeader("User-Agent", userAgent().toUtf8());
    // A "v" parameter in the URL already states the version, so the header is then left out.
    if (!mServiceVersion.isEmpty() && !QUrlQuery(url).hasQueryItem(QStringLiteral("v")))
        request.setRawHeader("GData-Version", mServiceVersion.toUtf8());
    request.setRawHeader("Accept", "application/atom+xml, text/xml");
    request.setRawHeader("Content-Type", "application/atom+xml; charset=utf-8");
    request.setRawHeader("Cache-Control", "no-cache");
    if (!mToken.isEmpty())
        request.setRawHeader("Authorization",
                             QStringLiteral("GoogleLogin auth=%1").arg(mToken).toUtf8());
    return request;
}

ContactsFeedTicket* ContactsFeedClient::fetchFeed(const ContactsQuery& query, QObject* delegate,
                                                  const char* didFinish, const char* didFail) {
    const QUrl url = query.url();
    // Made before the check below, so that a refusal reaches the delegate by the same path as any
    // other failure and the caller still gets a ticket.
    auto* ticket = new ContactsFeedTicket(this, url, delegate, didFinish, didFail);
    // Testing the first URL is enough for the later pages: sameOrigin() and the redirect policy
    // hold them to the same scheme. Without a token, plain HTTP is accepted.
    if (!mToken.isEmpty() &&
        url.scheme().compare(QLatin1StringView("https"), Qt::CaseInsensitive) != 0) {
        // The token is a password in all but name: it never travels in the clear.
        ticket->failWith(0, QStringLiteral("refusing to send the account's token over %1, which "
                                           "is not HTTPS")
                                .arg(url.toDisplayString()));
        return ticket;
    }
    ticket->requestPage(url);
    return ticket;
}
