/*
 * Cuts a recipient field into entries at separator commas, then reads an entry into mailboxes.
 * ICU's regex search runs first under a time limit; where it stops short, a right-to-left pass
 * over the remaining text finds the other separators by the same rule, and one function cuts the
 * pieces for both. Trimmed, distinct pieces become the entries. mailboxesOfEntry() cuts an entry
 * again, outside quotes, comments and angle brackets, and has each piece checked as an address
 * with an optional name. No state is kept between calls.
 */
#include "RecipientParser.h"

#include <QSet>

#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace tessaro::recipients {

namespace {

// unique_ptr calls this for a non-null handle, so each early return of the scan closes the regex.
struct RegexCloser {
    void operator()(URegularExpression* regex) const { uregex_close(regex); }
};
using Regex = std::unique_ptr<URegularExpression, RegexCloser>;

// Separator commas (UTF-16 offsets) found by ICU, up to the first search that failed.
struct IcuScan {
    std::vector<qsizetype> separators;
    bool complete = false;  // every search answered
    qsizetype resumeAt = 0; // where the failed search began
};

IcuScan scanWithIcu(const QString& text, int32_t timeLimit) {
    IcuScan scan;
    // ICU takes the length as int32_t. A longer text returns an incomplete scan with resumeAt 0,
    // which leaves the whole of it to the linear reading.
    if (text.size() > std::numeric_limits<int32_t>::max())
        return scan;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    Regex regex(
        uregex_open(reinterpret_cast<const UChar*>(kSplitPattern), -1, 0, &parseError, &status));
    if (U_FAILURE(status))
        return scan;
    // ICU keeps a pointer to these characters and makes no copy, so text must stay unchanged until
    // the scan ends.
    uregex_setText(regex.get(), reinterpret_cast<const UChar*>(text.constData()),
                   int32_t(text.size()), &status);
    if (timeLimit > 0)
        uregex_setTimeLimit(regex.get(), timeLimit, &status);
    if (U_FAILURE(status))
        return scan;
    for (;;) {
        const bool found = uregex_findNext(regex.get(), &status);
        if (U_FAILURE(status)) // U_REGEX_TIME_OUT, or the backtrack stack ran out
            return scan;
        if (!found) {
            scan.complete = true;
            return scan;
        }
        const int32_t start = uregex_start(regex.get(), 0, &status);
        const int32_t end = uregex_end(regex.get(), 0, &status);
        if (U_FAILURE(status))
            return scan;
        scan.separators.push_back(start);
        // Moves on only after both offsets were read, so separators holds exactly the matches
        // before resumeAt.
        scan.resumeAt = end;
    }
}

// The rule without backtracking. The lookahead after a comma asks whether the text from there
// can be tiled by units (one character that is neither '"' nor ','; or x ',' y with x and y not
// '"') and then meets '"'. Read from the right, that is one boolean per character.
// ICU matches code points, so the text is read as code points; offsets stay UTF-16.
std::vector<qsizetype> linearSeparators(const QString& text, qsizetype from) {
    std::vector<char32_t> points;
    std::vector<qsizetype> offsets;
    points.reserve(size_t(text.size() - from));
    offsets.reserve(size_t(text.size() - from));
    const auto* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype length = text.size();
    for (qsizetype i = from; i < length;) {
        offsets.push_back(i);
        char32_t point = units[i++];
        // A surrogate pair becomes one point with the offset of its first half. Counted as two, it
        // would shift how the units tile the text and give other separators than ICU.
        if (U16_IS_LEAD(point) && i < length && U16_IS_TRAIL(units[i]))
            point = U16_GET_SUPPLEMENTARY(point, units[i++]);
        points.push_back(point);
    }

    const size_t count = points.size();
    // reaches[i]: from i, one or more units and then a '"'.
    std::vector<uint8_t> reaches(count + 3, 0);
    // What has to follow a unit: a '"' at once, or a further unit that gets to one. The end of the
    // text is neither.
    auto quoteOrMore = [&](size_t j) { return j < count && (points[j] == U'"' || reaches[j]); };
    // Goes from the right because an entry depends on those one and three places further on. In
    // "b, c",d with its quotes, c and the blank reach the closing quote, so the comma at 2
    // separates nothing; d reaches none, so the comma at 6 separates.
    for (size_t k = count; k-- > 0;) {
        const char32_t c = points[k];
        bool ok = c != U'"' && c != U',' && quoteOrMore(k + 1);
        // The three-character unit: x may itself be a comma, since the pattern bars only '"'
        // there.
        if (!ok && c != U'"' && k + 2 < count && points[k + 1] == U',' && points[k + 2] != U'"')
            ok = quoteOrMore(k + 3);
        reaches[k] = ok;
    }

    std::vector<qsizetype> separators;
    for (size_t k = 0; k < count; ++k) {
        // For a comma at the very end, k + 1 is count, a spare entry that stays 0, so that comma
        // separates.
        if (points[k] == U',' && !reaches[k + 1])
            separators.push_back(offsets[k]);
    }
    return separators;
}

// Needs the separators in ascending order; n of them give n + 1 pieces. "a,,b" with 1 and 2 gives
// "a", "" and "b".
QStringList piecesBetween(const QString& text, const std::vector<qsizetype>& separators) {
    QStringList pieces;
    if (text.isEmpty())
        return pieces;
    pieces.reserve(qsizetype(separators.size()) + 1);
    qsizetype start = 0;
    for (const qsizetype separator : separators) {
        pieces << text.mid(start, separator - start);
        start = separator + 1;
    }
    pieces << text.mid(start);
    return pieces;
}

bool isWhitespaceOrNewline(char16_t c) {
    // U+2028 and U+2029 have categories of their own, not the space separator one, hence their
    // separate tests.
    return c == u'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           u_charType(c) == U_SPACE_SEPARATOR;
}

} // namespace

QStringList splitAtSeparatorCommas(const QString& text, bool* fellBack, int32_t timeLimit) {
    IcuScan scan = scanWithIcu(text, timeLimit);
    if (fellBack)
        *fellBack = !scan.complete;
    if (!scan.complete) {
        // The lookahead reads only forwards, so starting after the last separator found gives the
        // same answers as reading from 0, and the appended offsets stay in ascending order.
        const std::vector<qsizetype> rest = linearSeparators(text, scan.resumeAt);
        scan.separators.insert(scan.separators.end(), rest.begin(), rest.end());
    }
    return piecesBetween(text, scan.separators);
}

std::optional<QStringList> splitWithIcu(const QString& text, int32_t timeLimit) {
    const IcuScan scan = scanWithIcu(text, timeLimit);
    // Separators found before the failure are discarded, as they would leave the rest of the text
    // uncut.
    if (!scan.complete)
        return std::nullopt;
    return piecesBetween(text, scan.separators);
}

QStringList splitLinear(const QString& text) {
    return piecesBetween(text, linearSeparators(text, 0));
}

QString trimmedRecipient(const QString& piece) {
    qsizetype begin = 0;
    qsizetype end = piece.size();
    while (begin < end && isWhitespaceOrNewline(piece.at(begin).unicode()))
        ++begin;
    while (end > begin && isWhitespaceOrNewline(piece.at(end - 1).unicode()))
        --end;
    return piece.mid(begin, end - begin);
}

QStringList recipientsFromText(const QString& text) {
    QStringList recipients;
    QSet<QString> seen;
    for (const QString& piece : splitAtSeparatorCommas(text)) {
        QString entry = trimmedRecipient(piece);
        // The comparison is exact, so two spellings that differ in case both stay.
        if (entry.isEmpty() || seen.contains(entry))
            continue;
        // Inserted before the move below, which may leave entry empty.
        seen.insert(entry);
        recipients << std::move(entry);
    }
    return recipients;
}

} // namespace tessaro::recipients

// --- The mailboxes of an entry
// --------------------------------------------------------------------

namespace tessaro::recipients {

namespace {

// RFC 5321 limits, in UTF-8 bytes.
constexpr qsizetype kMaxLocalPartBytes = 64;
constexpr qsizetype kMaxDomainBytes = 255;
constexpr qsizetype kMaxLabelLength = 63;
// Checked beside the two part limits, which together would let through 64 + 1 + 255 = 320 bytes.
constexpr qsizetype kMaxAddressBytes = 254;

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control; // C0, DEL and C1
}

bool isBlankOrControl(QChar c) {
    return isControl(c) || isWhitespaceOrNewline(c.unicode());
}

bool isAsciiLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// atext, widened by RFC 6531 to every character outside ASCII that is no blank or control.
bool isAtext(QChar c) {
    // Surrogate halves are tested one by one and pass, so characters beyond U+FFFF are accepted.
    if (c.unicode() >= 0x80)
        return !isBlankOrControl(c);
    // strchr() also finds the string's terminating zero, so U+0000 has to be ruled out first.
    return isAsciiLetterOrDigit(c) ||
           (c.unicode() != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", char(c.unicode())));
}

qsizetype utf8Size(QStringView text) {
    return text.toUtf8().size();
}

bool isDotString(QStringView local) {
    if (local.isEmpty())
        return false;
    for (const QStringView atom : local.split(u'.')) {
        // An empty atom means a dot at either end or two in a row: "a..b" splits into "a", "" and
        // "b".
        if (atom.isEmpty() || !std::all_of(atom.begin(), atom.end(), isAtext))
            return false;
    }
    return true;
}

// Length of the quoted string at the start of text, closing quote included; 0 when there is none.
qsizetype quotedStringLength(QStringView text) {
    if (!text.startsWith(u'"'))
        return 0;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"')
            return i + 1;
        // A backslash takes the next character with it, so an escaped '"' does not close the
        // string. That character must be printable ASCII; a backslash at the end leaves the string
        // unclosed.
        if (c == u'\\') {
            if (++i >= text.size())
                return 0;
            const char16_t escaped = text.at(i).unicode();
            if (escaped < 0x20 || escaped > 0x7e)
                return 0;
        } else if (isControl(c)) {
            return 0;
        }
    }
    return 0;
}

bool isDomain(QStringView domain) {
    if (domain.isEmpty() || utf8Size(domain) > kMaxDomainBytes)
        return false;
    if (domain.startsWith(u'[')) { // address literal: dtext between brackets
        // Fewer than three characters leave nothing between the brackets, as in "[]".
        if (domain.size() < 3 || !domain.endsWith(u']'))
            return false;
        for (const QChar c : domain.mid(1, domain.size() - 2)) {
            const char16_t u = c.unicode();
            if (u < 33 || u > 126 || u == '[' || u == '\\' || u == ']')
                return false;
        }
        return true;
    }
    for (const QStringView label : domain.split(u'.')) {
        // The empty-label test also refuses a domain that ends in a dot.
        if (label.isEmpty() || label.size() > kMaxLabelLength || label.startsWith(u'-') ||
            label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const bool ok = c.unicode() >= 0x80 ? !isBlankOrControl(c) && !c.isPunct()
                                                : isAsciiLetterOrDigit(c) || c == u'-';
            if (!ok)
                return false;
        }
    }
    return true;
}

// The display name before "<address>": its words and quoted strings, blanks between them made
// one. Nothing when it holds an "@" or ">" outside quotes.
std::optional<QString> displayName(QStringView text) {
    QString name;
    bool quoted = false;
    bool blank = false;
    // A blank is only remembered, and written when the next word begins; runs shrink to one space,
    // and blanks at either end vanish.
    auto append = [&](QChar c) {
        if (blank && !name.isEmpty())
            name += u' ';
        blank = false;
        name += c;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside quotes blanks, "@" and ">" are kept as typed; only the quotes and the escaping
        // backslashes go.
        if (quoted) {
            if (c == u'\\' && i + 1 < text.size())
                name += text.at(++i);
            else if (c == u'"')
                quoted = false;
            else
                name += c;
            continue;
        }
        if (c == u'"') {
            if (blank && !name.isEmpty())
                name += u' ';
            blank = false;
            quoted = true;
        } else if (isWhitespaceOrNewline(c.unicode())) {
            blank = true;
        } else if (c == u'@' || c == u'>') {
            return std::nullopt; // an address typed into the name would be lost there
        } else {
            append(c);
        }
    }
    return name;
}

// Position of the first c outside quoted strings, from `from`; -1 when there is none.
qsizetype indexOutsideQuotes(QStringView text, QChar wanted, qsizetype from = 0) {
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"') {
            // Hops over the whole quoted string: in "a<b" <x@y> the first five characters are
            // skipped, and the '<' at 6 is found. An unclosed quote ends the search with -1.
            const qsizetype length = quotedStringLength(text.mid(i));
            if (length == 0)
                return -1;
            i += length - 1;
        } else if (c == wanted) {
            return i;
        }
    }
    return -1;
}

// One trimmed, non-empty piece without comments: "address" or "name <address>".
std::optional<Mailbox> mailboxOfPiece(const QString& piece) {
    const qsizetype open = indexOutsideQuotes(piece, u'<');
    if (open < 0) {
        if (!isEnvelopeAddress(piece))
            return std::nullopt;
        return Mailbox{QString(), piece};
    }
    const qsizetype close = indexOutsideQuotes(piece, u'>', open + 1);
    // Only blanks may follow the closing bracket; other text there refuses the piece.
    if (close < 0 || !trimmedRecipient(piece.mid(close + 1)).isEmpty())
        return std::nullopt;
    const QString address = trimmedRecipient(piece.mid(open + 1, close - open - 1));
    const std::optional<QString> name = displayName(QStringView(piece).left(open));
    if (!name || !isEnvelopeAddress(address))
        return std::nullopt;
    return Mailbox{*name, address};
}

} // namespace

bool isEnvelopeAddress(const QString& address) {
    if (address.isEmpty() || utf8Size(address) > kMaxAddressBytes)
        return false;
    const QStringView text(address);
    qsizetype at = -1;
    bool localOk = false;
    if (text.startsWith(u'"')) {
        // The length of the quoted string is also the index just after it, where the "@" must
        // stand.
        at = quotedStringLength(text);
        localOk = at >= 2; // the quotes included
    } else {
        // The first "@" ends the local part. In "a@b@c" the domain would be "b@c", which
        // isDomain() refuses.
        at = text.indexOf(u'@');
        localOk = at > 0 && isDotString(text.left(at));
    }
    // A quoted string may be the whole text, so the bound is tested before the character is read.
    if (!localOk || at >= text.size() || text.at(at) != u'@' ||
        utf8Size(text.left(at)) > kMaxLocalPartBytes)
        return false;
    return isDomain(text.mid(at + 1));
}

// Two passes: the first cuts the entry by tracking quotes, angle brackets and comment depth, the
// second reads each piece. "Ann <a@b>; c@d (home)" gives Ann with a@b, and c@d without a name.
std::optional<QList<Mailbox>> mailboxesOfEntry(const QString& entry) {
    // Cut at commas and semicolons outside quotes, comments and angle brackets; comments go.
    QStringList pieces;
    QString current;
    bool quoted = false;
    bool angled = false;
    int comment = 0;
    for (qsizetype i = 0; i < entry.size(); ++i) {
        const QChar c = entry.at(i);
        if (isControl(c) && c != u'\t')
            return std::nullopt;
        // Comments nest, so only the ")" that brings the depth back to 0 ends one. It leaves a
        // space, which keeps the words around it apart: "Ann(x)Lee" becomes "Ann Lee".
        if (comment > 0) {
            if (c == u'\\')
                ++i;
            else if (c == u'(')
                ++comment;
            else if (c == u')' && --comment == 0)
                current += u' ';
            continue;
        }
        if (quoted) {
            current += c;
            // Quotes and backslashes stay in the piece, because mailboxOfPiece() has to recognise
            // the quoted strings again.
            if (c == u'\\' && i + 1 < entry.size())
                current += entry.at(++i);
            else if (c == u'"')
                quoted = false;
            continue;
        }
        if (c == u'(') {
            comment = 1;
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (angled) {
            // Commas between angle brackets do not cut: "<a,b@c>" stays one piece and is refused
            // later as an address, not read as two.
            if (c == u'<')
                return std::nullopt;
            angled = c != u'>';
        } else if (c == u'<') {
            angled = true;
        } else if (c == u',' || c == u';') {
            pieces << std::exchange(current, QString());
            continue;
        }
        current += c;
    }
    // A quote, bracket or comment still open at the end refuses the entry, since it may have
    // hidden a separator.
    if (quoted || angled || comment > 0)
        return std::nullopt;
    pieces << current;

    QList<Mailbox> mailboxes;
    for (const QString& piece : pieces) {
        const QString trimmed = trimmedRecipient(piece);
        // Empty pieces are passed over, so "a@b;" holds one mailbox; an entry of separators alone
        // ends up with none and is refused below.
        if (trimmed.isEmpty())
            continue;
        std::optional<Mailbox> mailbox = mailboxOfPiece(trimmed);
        // Mailboxes already read are dropped too, so the caller never gets part of an entry.
        if (!mailbox)
            return std::nullopt;
        mailboxes << std::move(*mailbox);
    }
    if (mailboxes.isEmpty())
        return std::nullopt;
    return mailboxes;
}

} // namespace tessaro::recipients
