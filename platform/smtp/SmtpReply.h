#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// RFC 5321 4.5.3.1.5: a reply line is at most 512 octets, CRLF included.
inline constexpr int kSmtpMaxReplyLineBytes = 512;
// A reply of more lines than this is taken for a broken server.
inline constexpr int kSmtpMaxReplyLines = 200;

// One complete server reply.
struct SmtpReply {
    int code = 0;         // 0: no reply
    QString enhancedCode; // RFC 3463 "class.subject.detail", e.g. "5.7.8"; empty if not sent
    QStringList lines;    // each line's text after the code, its separator and the enhanced code

    bool isValid() const { return code != 0; }
    bool isPositive() const { return code / 100 == 2; }
    // A refusal of the message for its size: RFC 1870's 552, or RFC 3463's X.3.4 (too big for
    // the system) and X.2.3 (over the mailbox's limit). A 552 with another enhanced code (say
    // 5.2.2, mailbox full) is not one.
    bool refusesForSize() const;
    // Code, enhanced code and the text of every line on one line, for a person to read.
    QString summary() const;
};

// Reads reply lines one at a time into replies: the one place where reply syntax is known.
class SmtpReplyReader {
public:
    enum class Result {
        NeedMore,  // a continuation line ("ddd-text") was taken
        Complete,  // the reply's last line was taken; reply() holds it
        Malformed, // not a reply line, a code that changed mid-reply, or too many lines
    };

    // One line without its CRLF.
    Result takeLine(const QByteArray& line);
    // The reply that the last Complete finished.
    const SmtpReply& reply() const { return mReply; }
    // Forgets a reply in progress.
    void clear();

private:
    QList<QByteArray> mPending;
    SmtpReply mReply;
};
