/*
 * Turns the bytes of an Atom contacts feed, handed over in pieces of whatever size, into entries
 * holding a title and a primary email address, plus the address of the next page. addData passes
 * each piece to a QXmlStreamReader, and parseAvailable takes the tokens that are complete so far,
 * using mDepth to tell feed, entry and entry child apart. finish is called after the last piece
 * and checks that the root element was closed. The first error is kept and makes later calls to
 * either return false.
 */
#include "feed/ContactsFeed.h"

namespace {

// Depths of the elements we read: <feed> 1, its <entry> and <link> 2, an entry's children 3.
constexpr int kFeedDepth = 1;
constexpr int kEntryDepth = 2;
constexpr int kEntryChildDepth = 3;

// Compares the local name and the namespace URI, so the prefix a document chooses does not matter.
bool isElement(const QXmlStreamReader& reader, const char* ns, QLatin1StringView name) {
    return reader.name() == name && reader.namespaceUri() == QLatin1StringView(ns);
}

} // namespace

ContactsFeedParser::ContactsFeedParser() {
    mReader.setNamespaceProcessing(true);
}

bool ContactsFeedParser::addData(const QByteArray& bytes) {
    if (!mError.isEmpty())
        return false;
    if (bytes.isEmpty())
        return true;
    mSawBytes = true;
    mReader.addData(bytes);
    parseAvailable();
    return mError.isEmpty();
}

bool ContactsFeedParser::finish() {
    if (!mError.isEmpty())
        return false;
    if (!mFeedEnded) {
        // Bytes still waiting for more input were the last: the document is cut short.
        fail(mReader.hasError() && mReader.error() != QXmlStreamReader::PrematureEndOfDocumentError
                 ? mReader.errorString()
                 : QStringLiteral("the reply ends before its Atom feed is complete"));
        return false;
    }
    return true;
}

void ContactsFeedParser::fail(const QString& error) {
    // Later errors would only be consequences of the first, so the first text and position stay.
    if (mError.isEmpty()) {
        mError = QStringLiteral("%1 (line %2, column %3)")
                     .arg(error)
                     .arg(mReader.lineNumber())
                     .arg(mReader.columnNumber());
    }
}

void ContactsFeedParser::parseAvailable() {
    while (!mReader.atEnd()) {
        const QXmlStreamReader::TokenType token = mReader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement:
            ++mDepth;
            if (mDepth == kFeedDepth) {
                if (!isElement(mReader, kAtomNamespace, QLatin1StringView("feed"))) {
                    fail(QStringLiteral("the reply is no Atom feed (root element %1)")
                             .arg(mReader.qualifiedName()));
                    return;
                }
            } else if (mTitleDepth > 0) {
                // Markup inside a title: only its text counts.
            } else if (mDepth == kEntryDepth) {
                // The flags are reset with the entry; left set, they would make the next entry
                // skip its own title and address.
                if (isElement(mReader, kAtomNamespace, QLatin1StringView("entry"))) {
                    mInEntry = true;
                    mHaveTitle = false;
                    mHavePrimary = false;
                    mEntry = ContactsFeedEntry();
                } else if (isElement(mReader, kAtomNamespace, QLatin1StringView("link")) &&
                           mReader.attributes().value(QLatin1StringView("rel")) ==
                               QLatin1StringView("next")) {
                    // toString copies the value, because the attribute views end with the next
                    // readNext. With several next links the last one wins.
                    mNextLink = mReader.attributes().value(QLatin1StringView("href")).toString();
                }
            } else if (mInEntry && mDepth == kEntryChildDepth) {
                if (!mHaveTitle && isElement(mReader, kAtomNamespace, QLatin1StringView("title"))) {
                    mHaveTitle = true;
                    mTitleDepth = mDepth;
                } else if (!mHavePrimary &&
                           isElement(mReader, kGDataNamespace, QLatin1StringView("email"))) {
                    // The first email element whose primary attribute is "true" gives the address;
                    // others in the entry are passed over.
                    const QXmlStreamAttributes attributes = mReader.attributes();
                    if (attributes.value(QLatin1StringView("primary"))
                            .compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0) {
                        mHavePrimary = true;
                        mEntry.primaryEmailAddress =
                            attributes.value(QLatin1StringView("address")).toString();
                    }
                }
            }
            break;
        case QXmlStreamReader::Characters:
            // One text may arrive as several Characters tokens, so it is appended.
            if (mTitleDepth > 0)
                mEntry.title += mReader.text();
            break;
        case QXmlStreamReader::EndElement:
            // Compared before mDepth is lowered, so an end tag sees its start tag's depth. In
            // <title>A<b>B</b></title> the inner end tag is at depth 4, not 3, and the title
            // becomes "AB".
            if (mDepth == mTitleDepth)
                mTitleDepth = 0;
            if (mInEntry && mDepth == kEntryDepth) {
                mInEntry = false;
                mEntries.append(std::move(mEntry));
                mEntry = ContactsFeedEntry();
            }
            if (mDepth == kFeedDepth)
                mFeedEnded = true;
            --mDepth;
            break;
        case QXmlStreamReader::Invalid:
            // Running out of bytes is the normal pause between pieces; the reader resumes after
            // the next addData.
            if (mReader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                fail(mReader.errorString());
            return; // wait for more bytes, or give up
        default:
            break;
        }
    }
}
