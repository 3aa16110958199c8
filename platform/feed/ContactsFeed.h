#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

#include <memory>

// One contact of the feed: the only two things the plug-in reads of it. A missing title and an
// empty one are the same to every reader, and so are a missing primary address and an empty one.
struct ContactsFeedEntry {
    QString title;
    QString primaryEmailAddress; // address of the first gd:email marked primary="true"
};

// A fetched contacts feed: the entries of every page, in the order of the replies.
struct ContactsFeed {
    QList<ContactsFeedEntry> entries;
};

struct ContactsFeedError {
    int httpStatus = 0; // 0 when no HTTP reply came
    QString description;
};

Q_DECLARE_METATYPE(std::shared_ptr<ContactsFeed>)
Q_DECLARE_METATYPE(ContactsFeedError)

// Streaming reader of one Atom page of the contacts feed. Elements are told apart by namespace
// URI, never by prefix. Bytes may be given in any number of pieces as they arrive.
class ContactsFeedParser {
public:
    static constexpr const char* kAtomNamespace = "http://www.w3.org/2005/Atom";
    static constexpr const char* kGDataNamespace = "http://schemas.google.com/g/2005";

    ContactsFeedParser();

    // Parses what it can of the bytes; false once the page is known to be no Atom feed.
    bool addData(const QByteArray& bytes);
    // After the last piece: true when the bytes formed a whole Atom feed.
    bool finish();

    bool sawAnyBytes() const { return mSawBytes; }
    QString errorString() const { return mError; }
    // The entries read so far; taking them leaves the parser's list empty.
    QList<ContactsFeedEntry> takeEntries() { return std::move(mEntries); }
    // The href of the feed's link rel="next", as written (empty when there is none).
    QString nextLink() const { return mNextLink; }

private:
    void parseAvailable();
    void fail(const QString& error);

    QXmlStreamReader mReader;
    QList<ContactsFeedEntry> mEntries;
    ContactsFeedEntry mEntry;
    QString mNextLink;
    QString mError;
    int mDepth = 0;
    bool mSawBytes = false;
    bool mFeedEnded = false;
    bool mInEntry = false;
    bool mHaveTitle = false;
    bool mHavePrimary = false;
    int mTitleDepth = 0; // depth of the entry's title element while its text is being read
};
