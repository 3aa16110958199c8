#pragma once

#include "feed/ContactsFeed.h"

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Each page request gives up after this long without progress; there is no retry.
inline constexpr int kContactsFeedTimeoutMs = 60000;
// Next links followed per fetch: 27 pages in all. Further pages are dropped silently.
inline constexpr int kContactsFeedMaxNextLinks = 26;

// The address of a contacts feed request: the feed and its query parameters.
class ContactsQuery {
public:
    explicit ContactsQuery(const QUrl& feedUrl) : mFeedUrl(feedUrl) {}

    // The signed-in user's contacts feed in the given projection on the feed host (scheme, host
    // and port of hostUrl).
    static QUrl contactsFeedUrl(const QUrl& hostUrl, const QString& projection);

    void setShouldShowDeleted(bool flag) { mShowDeleted = flag; }
    void setMaxResults(int count) { mMaxResults = count; }

    // The feed address with the parameters that differ from their defaults, each name and value
    // percent-encoded as name=value, sorted by name ignoring case and joined with "&".
    QUrl url() const;

private:
    QUrl mFeedUrl;
    bool mShowDeleted = false; // the default: left out of the address
    int mMaxResults = -1;      // unset: left out
};

class ContactsFeedClient;

// The handle of one running fetch. It belongs to its client.
class ContactsFeedTicket : public QObject {
    Q_OBJECT
public:
    ~ContactsFeedTicket() override;

    QUrl firstUrl() const { return mFirstUrl; }
    int pagesRequested() const { return mPagesRequested; }
    bool isFinished() const { return mFinished; }
    // For log lines: what was fetched and how far it got. Never holds the token.
    QString description() const;

private:
    friend class ContactsFeedClient;
    ContactsFeedTicket(ContactsFeedClient* client, const QUrl& firstUrl, QObject* delegate,
                       const char* didFinish, const char* didFail);

    void requestPage(const QUrl& url);
    void pageDataArrived();
    void pageFinished();
    void succeed();
    void failWith(int httpStatus, const QString& description);
    void dropReply();

    ContactsFeedClient* mClient;
    QUrl mFirstUrl;
    QUrl mPageUrl;
    QPointer<QObject> mDelegate;
    QByteArray mDidFinish;
    QByteArray mDidFail;
    QPointer<QNetworkReply> mReply;
    std::unique_ptr<ContactsFeedParser> mParser;
    std::shared_ptr<ContactsFeed> mFeed;
    int mPagesRequested = 0;
    bool mFinished = false;
};

// A Google Data contacts feed client on QNetworkAccessManager. Make a fresh one per fetch: it
// has its own cookie store, which carries cookies from one page to the next pages of that fetch
// and nowhere else, and no cache.
class ContactsFeedClient : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kProductName = "TessaroFeed";
    static constexpr const char* kProductVersion = "1.0";

    explicit ContactsFeedClient(QObject* parent = nullptr);
    // A fetch still running ends without calling its delegate.
    ~ContactsFeedClient() override;

    // The application's identification, first part of the User-Agent header.
    void setUserAgent(const QString& applicationIdentifier) {
        mApplicationIdentifier = applicationIdentifier;
    }
    void setShouldFollowNextLinks(bool flag) { mFollowNextLinks = flag; }
    void setServiceVersion(const QString& version) { mServiceVersion = version; }
    // The ClientLogin token; empty: no Authorization header. A token goes only over HTTPS.
    void setAuthorizationToken(const QString& token) { mToken = token; }

    // Starts fetching the query's feed and returns at once. Exactly one of the delegate's
    // methods arrives later from the event loop:
    //   didFinish(ContactsFeedTicket*, std::shared_ptr<ContactsFeed>) with every page merged,
    //       or no feed when the reply was empty;
    //   didFail(ContactsFeedTicket*, ContactsFeedError).
    ContactsFeedTicket* fetchFeed(const ContactsQuery& query, QObject* delegate,
                                  const char* didFinish, const char* didFail);

    // "<application> TessaroFeed/1.0 Linux/x.y.z (gzip)"
    QString userAgent() const;
    // "Linux/%d.%d.%d" from the kernel's release.
    static QString systemToken();

private:
    friend class ContactsFeedTicket;
    QNetworkRequest requestForUrl(const QUrl& url) const;

    QNetworkAccessManager* mManager;
    QString mApplicationIdentifier;
    QString mServiceVersion;
    QString mToken;
    bool mFollowNextLinks = false;
};
