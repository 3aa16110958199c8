#include "RecipientParser.h"

#include <QSet>

#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/utf16.h>

#include <limits>
#include <memory>
#include <vector>

namespace tessaro::recipients {

namespace {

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
    if (text.size() > std::numeric_limits<int32_t>::max())
        return scan;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    Regex regex(
        uregex_open(reinterpret_cast<const UChar*>(kSplitPattern), -1, 0, &parseError, &status));
    if (U_FAILURE(status))
        return scan;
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
        if (U16_IS_LEAD(point) && i < length && U16_IS_TRAIL(units[i]))
            point = U16_GET_SUPPLEMENTARY(point, units[i++]);
        points.push_back(point);
    }

    const size_t count = points.size();
    // reaches[i]: from i, one or more units and then a '"'.
    std::vector<uint8_t> reaches(count + 3, 0);
    auto quoteOrMore = [&](size_t j) { return j < count && (points[j] == U'"' || reaches[j]); };
    for (size_t k = count; k-- > 0;) {
        const char32_t c = points[k];
        bool ok = c != U'"' && c != U',' && quoteOrMore(k + 1);
        if (!ok && c != U'"' && k + 2 < count && points[k + 1] == U',' && points[k + 2] != U'"')
            ok = quoteOrMore(k + 3);
        reaches[k] = ok;
    }

    std::vector<qsizetype> separators;
    for (size_t k = 0; k < count; ++k) {
        if (points[k] == U',' && !reaches[k + 1])
            separators.push_back(offsets[k]);
    }
    return separators;
}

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
    return c == u'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           u_charType(c) == U_SPACE_SEPARATOR;
}

} // namespace

QStringList splitAtSeparatorCommas(const QString& text, bool* fellBack, int32_t timeLimit) {
    IcuScan scan = scanWithIcu(text, timeLimit);
    if (fellBack)
        *fellBack = !scan.complete;
    if (!scan.complete) {
        const std::vector<qsizetype> rest = linearSeparators(text, scan.resumeAt);
        scan.separators.insert(scan.separators.end(), rest.begin(), rest.end());
    }
    return piecesBetween(text, scan.separators);
}

std::optional<QStringList> splitWithIcu(const QString& text, int32_t timeLimit) {
    const IcuScan scan = scanWithIcu(text, timeLimit);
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
        if (entry.isEmpty() || seen.contains(entry))
            continue;
        seen.insert(entry);
        recipients << std::move(entry);
    }
    return recipients;
}

} // namespace tessaro::recipients
