/*
 * Assembles the lines of a server's answer into one SmtpReply and interprets the result. takeLine
 * gathers lines in mPending until one has no hyphen after its code, then splits off the enhanced
 * status code and stores the finished reply in mReply. A malformed line discards everything
 * gathered, so the next line starts a new reply. summary and refusesForSize work on the finished
 * fields alone.
 */
#include "smtp/SmtpReply.h"

namespace {

// "ddd", "ddd text" or "ddd-text", first digit 2 to 5, no control characters but tab.
bool isWellFormedReplyLine(const QByteArray& line) {
    if (line.size() < 3 || line[0] < '2' || line[0] > '5')
        return false;
    if (line[1] < '0' || line[1] > '9' || line[2] < '0' || line[2] > '9')
        return false;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return false;
    for (const char c : line) {
        // Where char is signed, UTF-8 bytes would be negative and fail the control character test
        // without this cast.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

bool isDigits(const QString& text, qsizetype from, qsizetype to) {
    if (to <= from || to - from > 3)
        return false;
    for (qsizetype i = from; i < to; ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The length of the enhanced status code (RFC 3463) that begins the text, 0 if none: class
// 2, 4 or 5 as the reply's first digit, then 1-3 digits, ".", 1-3 digits, then a blank or the end.
qsizetype enhancedCodeLength(const QString& text, QChar replyClass) {
    // With class 5, "5.7.1 Denied" has its second dot at 3 and its blank at 5, so the length is 5.
    if (text.size() < 5 || text.at(0) != replyClass || text.at(1) != QLatin1Char('.'))
        return 0;
    const qsizetype secondDot = text.indexOf(QLatin1Char('.'), 2);
    if (secondDot < 0 || !isDigits(text, 2, secondDot))
        return 0;
    qsizetype end = secondDot + 1;
    while (end < text.size() && text.at(end) != QLatin1Char(' '))
        ++end;
    return isDigits(text, secondDot + 1, end) ? end : 0;
}

} // namespace

QString SmtpReply::summary() const {
    QStringList words{QString::number(code)};
    if (!enhancedCode.isEmpty())
        words << enhancedCode;
    for (const QString& line : lines) {
        if (!line.trimmed().isEmpty())
            words << line.trimmed();
    }
    return words.join(QLatin1Char(' '));
}

SmtpReplyReader::Result SmtpReplyReader::takeLine(const QByteArray& line) {
    // The form is checked first, so the three code characters exist when compared with those of
    // the first pending line.
    if (!isWellFormedReplyLine(line) || mPending.size() >= kSmtpMaxReplyLines ||
        (!mPending.isEmpty() && !line.startsWith(mPending.first().left(3)))) {
        clear();
        return Result::Malformed;
    }
    mPending << line;
    // A bare "250" ends the reply just as "250 text" does.
    if (line.size() > 3 && line[3] == '-')
        return Result::NeedMore;

    SmtpReply reply;
    reply.code = line.left(3).toInt();
    const QChar replyClass = QLatin1Char(line[0]);
    for (const QByteArray& raw : std::as_const(mPending)) {
        QString text = QString::fromUtf8(raw.mid(4));
        if (reply.lines.isEmpty()) {
            const qsizetype length = enhancedCodeLength(text, replyClass);
            if (length > 0)
                reply.enhancedCode = text.left(length);
        }
        // Comparing lengths keeps "5.7.10 text" whole when the first line's code was "5.7.1".
        if (!reply.enhancedCode.isEmpty() && text.startsWith(reply.enhancedCode) &&
            enhancedCodeLength(text, replyClass) == reply.enhancedCode.size())
            text = text.mid(reply.enhancedCode.size()).trimmed();
        reply.lines << text;
    }
    mPending.clear();
    mReply = reply;
    return Result::Complete;
}

void SmtpReplyReader::clear() {
    mPending.clear();
}

bool SmtpReply::refusesForSize() const {
    if (code / 100 != 5)
        return false;
    // The subject and detail of the enhanced code; its class is the reply's own.
    const QString subjectAndDetail = enhancedCode.mid(enhancedCode.indexOf(QLatin1Char('.')) + 1);
    // "5.3.4" leaves "3.4" (message too big for the system), "5.2.3" leaves "2.3" (over the length
    // limit).
    if (subjectAndDetail == QLatin1String("3.4") || subjectAndDetail == QLatin1String("2.3"))
        return true;
    // 552 can also mean a full mailbox, so an enhanced code such as 5.2.2 overrules it.
    return code == 552 && enhancedCode.isEmpty();
}
