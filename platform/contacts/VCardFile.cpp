#include "contacts/VCardFile.h"

#include "contacts/ContactCard.h"
#include "core/SystemLog.h"

#include <libebook-contacts/libebook-contacts.h>

#include <QFile>
#include <QStringDecoder>

#include <cstring>
#include <optional>

namespace {

constexpr qint64 kBlockSize = qint64(1) << 20;
// Longer lines are never a name or an address worth keeping.
constexpr qsizetype kLongestKeptLine = qsizetype(1) << 20;

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() &&
           g_ascii_strncasecmp(text.data(), prefix.data(), gsize(prefix.size())) == 0;
}

bool equalsNoCase(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && startsWithNoCase(a, b);
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Where the value begins: the first colon outside a quoted parameter value; -1 without one.
qsizetype valueColon(QByteArrayView line) {
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

// The property's name without its group: "item1.EMAIL;TYPE=x:…" gives "EMAIL".
QByteArrayView propertyName(QByteArrayView line) {
    qsizetype end = 0;
    while (end < line.size() && line[end] != ':' && line[end] != ';')
        ++end;
    QByteArrayView name = line.first(end);
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
        name = name.sliced(dot + 1);
    return trimmed(name);
}

bool isKeptProperty(QByteArrayView name) {
    return equalsNoCase(name, "EMAIL") || equalsNoCase(name, "FN") || equalsNoCase(name, "N") ||
           equalsNoCase(name, "VERSION");
}

// The parameters of a property line, between its name and its value, split at ';'.
QList<QByteArrayView> parameters(QByteArrayView line, qsizetype colon) {
    QList<QByteArrayView> params;
    QByteArrayView head = line.first(colon);
    qsizetype start = head.indexOf(';');
    while (start >= 0) {
        const qsizetype next = head.indexOf(';', start + 1);
        params << head.sliced(start + 1, (next < 0 ? head.size() : next) - start - 1);
        start = next;
    }
    return params;
}

// Text in the given charset (empty: unknown) as UTF-8. Bytes that are not valid UTF-8 and come
// without a charset are read as Windows-1252, which old address books wrote.
QByteArray toUtf8(QByteArrayView bytes, const QByteArray& charset) {
    const bool validUtf8 = g_utf8_validate(bytes.data(), bytes.size(), nullptr);
    if (charset.isEmpty() || equalsNoCase(charset, "UTF-8")) {
        if (validUtf8)
            return bytes.toByteArray();
    }
    for (const char* from :
         {charset.isEmpty() ? nullptr : charset.constData(), "WINDOWS-1252", "ISO-8859-1"}) {
        if (!from)
            continue;
        gsize written = 0;
        char* converted =
            g_convert(bytes.data(), bytes.size(), "UTF-8", from, nullptr, &written, nullptr);
        if (converted) {
            QByteArray result(converted, qsizetype(written));
            g_free(converted);
            return result;
        }
    }
    return bytes.toByteArray();
}

// Cuts a file into cards and keeps, of each, the lines the picker reads.
class CardReader {
public:
    CardReader(const QString& path, VCardFileContents& contents)
        : mPath(path), mContents(contents) {}

    // A whole line without its line end. overlong: only its first part is given.
    void line(QByteArrayView line, bool overlong);
    void endOfFile();

private:
    void beginCard();
    void endCard();
    void propertyLine(QByteArrayView line, bool overlong);
    void markMalformed(const char* why);
    QByteArray converted(QByteArrayView bytes) const;

    QString mPath;
    VCardFileContents& mContents;
    qint64 mLineNumber = 0;
    bool mInCard = false;
    int mCardNumber = 0;
    qint64 mCardLine = 0;
    QByteArray mText; // the kept lines of the card
    const char* mMalformed = nullptr;
    bool mKeeping = false; // the present property is kept
    bool mQuotedPrintable = false;
    bool mSoftBreak = false; // the last line ended in a quoted-printable soft break
    QByteArray mCharset;     // of the present kept property, when its value is converted
    bool mConvert = false;
};

QByteArray CardReader::converted(QByteArrayView bytes) const {
    return mConvert ? toUtf8(bytes, mCharset) : bytes.toByteArray();
}

void CardReader::line(QByteArrayView line, bool overlong) {
    ++mLineNumber;
    if (!mInCard) {
        // Text outside cards is passed over.
        if (equalsNoCase(trimmed(line), "BEGIN:VCARD"))
            beginCard();
        return;
    }
    if (std::memchr(line.data(), 0, size_t(line.size())))
        markMalformed("it is not text");
    if (mSoftBreak) {
        // Quoted-printable goes on in this line whatever it begins with.
        if (mKeeping) {
            mText.chop(1);
            mText += converted(line);
        }
        mSoftBreak = mQuotedPrintable && line.endsWith('=');
        return;
    }
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // A folded line: EDS's parser unfolds it.
        if (mKeeping) {
            if (overlong) {
                markMalformed("a line is longer than 1 MiB");
            } else {
                mText += "\r\n";
                mText += converted(line);
            }
        }
        mSoftBreak = mQuotedPrintable && line.endsWith('=');
        return;
    }
    if (trimmed(line).isEmpty())
        return;
    propertyLine(line, overlong);
}

void CardReader::propertyLine(QByteArrayView line, bool overlong) {
    const QByteArrayView name = propertyName(line);
    if (equalsNoCase(name, "END")) {
        endCard();
        return;
    }
    if (equalsNoCase(name, "BEGIN")) {
        markMalformed("it has no END:VCARD");
        endCard();
        beginCard();
        return;
    }
    const qsizetype colon = valueColon(line);
    mQuotedPrintable = false;
    mCharset.clear();
    QList<QByteArrayView> params;
    if (colon >= 0) {
        params = parameters(line, colon);
        for (const QByteArrayView param : params) {
            // vCard 2.1 writes the encoding alone or as ENCODING=…
            if (param.toByteArray().toUpper().contains("QUOTED-PRINTABLE"))
                mQuotedPrintable = true;
            else if (startsWithNoCase(param, "CHARSET="))
                mCharset = param.sliced(8).toByteArray().toUpper();
        }
    }
    mKeeping = isKeptProperty(name);
    mSoftBreak = mQuotedPrintable && !overlong && line.endsWith('=');
    if (!mKeeping)
        return;
    if (colon < 0) {
        markMalformed("a property has no value");
        mKeeping = false;
        return;
    }
    if (overlong) {
        markMalformed("a line is longer than 1 MiB");
        mKeeping = false;
        return;
    }
    // EDS decodes quoted-printable in its charset; other 8-bit values become UTF-8 here, and
    // then carry no charset.
    const QByteArrayView value = line.sliced(colon + 1);
    mConvert = !mQuotedPrintable &&
               (!mCharset.isEmpty() || !g_utf8_validate(value.data(), value.size(), nullptr));
    mText += "\r\n";
    if (!mConvert) {
        mText += line;
        return;
    }
    mText +=
        line.first(line.indexOf(';') >= 0 && line.indexOf(';') < colon ? line.indexOf(';') : colon);
    for (const QByteArrayView param : params) {
        if (!startsWithNoCase(param, "CHARSET=")) {
            mText += ';';
            mText += param;
        }
    }
    mText += ':';
    mText += toUtf8(value, mCharset);
}

void CardReader::beginCard() {
    mInCard = true;
    ++mCardNumber;
    mCardLine = mLineNumber;
    mText = "BEGIN:VCARD";
    mMalformed = nullptr;
    mKeeping = false;
    mQuotedPrintable = false;
    mSoftBreak = false;
}

void CardReader::markMalformed(const char* why) {
    if (!mMalformed)
        mMalformed = why;
}

void CardReader::endCard() {
    mInCard = false;
    if (mMalformed) {
        ++mContents.malformedCards;
        tessaro::logLine(QStringLiteral("Contacts: card %1 (line %2) of %3 was skipped: %4.")
                             .arg(mCardNumber)
                             .arg(mCardLine)
                             .arg(mPath, QLatin1String(mMalformed)));
        mText.clear();
        return;
    }
    ++mContents.cards;
    mText += "\r\nEND:VCARD\r\n";
    EContact* contact = e_contact_new_from_vcard(mText.constData());
    mText.clear();
    if (!contact)
        return;
    appendContactRecords(contact, mContents.contacts);
    g_object_unref(contact);
}

void CardReader::endOfFile() {
    if (mInCard) {
        markMalformed("it has no END:VCARD");
        endCard();
    }
}

// Hands the reader whole lines of the bytes it is given piece by piece.
class LineSplitter {
public:
    explicit LineSplitter(CardReader& reader) : mReader(reader) {}

    void add(QByteArrayView bytes) {
        while (!bytes.isEmpty()) {
            const qsizetype end = bytes.indexOf('\n');
            const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
            if (mPending.size() + piece.size() <= kLongestKeptLine) {
                mPending += piece;
            } else {
                // The rest of an overlong line is not needed.
                mPending += piece.first(std::max<qsizetype>(0, kLongestKeptLine - mPending.size()));
                mOverlong = true;
            }
            if (end < 0)
                return;
            emitLine();
            bytes = bytes.sliced(end + 1);
        }
    }
    void finish() {
        if (!mPending.isEmpty())
            emitLine();
        mReader.endOfFile();
    }

private:
    void emitLine() {
        QByteArrayView line(mPending);
        if (line.endsWith('\r'))
            line.chop(1);
        mReader.line(line, mOverlong);
        mPending.clear();
        mOverlong = false;
    }

    CardReader& mReader;
    QByteArray mPending;
    bool mOverlong = false;
};

bool isCancelled(const std::atomic<bool>* cancelled) {
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

// EDS's parser speaks up on stderr about every odd card; the reader logs what matters once.
void quietVCardParser() {
    static const bool installed = [] {
        g_log_set_handler(
            "libebook-contacts", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

VCardFileContents readVCardFile(const QString& path, const std::atomic<bool>* cancelled) {
    quietVCardParser();
    VCardFileContents contents;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return contents;
    contents.opened = true;

    CardReader reader(path, contents);
    LineSplitter lines(reader);
    std::optional<QStringDecoder> utf16; // a file written as UTF-16 is read as UTF-8
    QByteArray block;
    bool first = true;
    while (!isCancelled(cancelled)) {
        block = file.read(kBlockSize);
        if (block.isEmpty())
            break;
        QByteArrayView bytes(block);
        if (first) {
            first = false;
            if (bytes.startsWith("\xEF\xBB\xBF"))
                bytes = bytes.sliced(3);
            else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
                utf16.emplace(QStringConverter::Utf16);
        }
        if (utf16)
            lines.add(QString((*utf16)(bytes)).toUtf8());
        else
            lines.add(bytes);
    }
    if (!isCancelled(cancelled))
        lines.finish();
    return contents;
}
