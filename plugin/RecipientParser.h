#pragma once

#include <QString>
#include <QStringList>

#include <QList>

#include <optional>

// Cutting the recipient field into recipients. A comma separates two recipients unless what
// follows it, up to the next double quote, reads as the inside of a quoted display name.
// Then reading the mailboxes that each recipient entry holds.
namespace tessaro::recipients {

// The recipient-split pattern, as ICU reads it.
inline constexpr const char16_t* kSplitPattern = u",(?!(?:[^\",]|[^\"],[^\"])+\")";

// ICU time limit of the searches, in ICU's match-engine steps (roughly 0.1 ms each; ICU counts
// them over all searches of one text). The pattern backtracks exponentially on runs of doubled
// commas, and a long field without quotes costs it quadratic time; what ICU has not found
// within the limit comes from the linear reading instead.
inline constexpr int32_t kSearchTimeLimit = 10;

// The pieces between the separator commas, empty pieces included; an empty text gives none.
// ICU finds the separators, each search under kSearchTimeLimit; when a search runs out of time
// (or ICU fails in any other way) the remaining separators come from the linear reading.
// fellBack, when given, tells whether that happened. A timeLimit of 0 means no limit.
QStringList splitAtSeparatorCommas(const QString& text, bool* fellBack = nullptr,
                                   int32_t timeLimit = kSearchTimeLimit);

// ICU alone: timeLimit 0 searches without a limit. Nothing when ICU fails or runs out of time.
std::optional<QStringList> splitWithIcu(const QString& text, int32_t timeLimit);

// The same rule read in linear time, without ICU's matcher.
QStringList splitLinear(const QString& text);

// Trims the white-space-and-newline set (Unicode space separators, tab, U+000A to U+000D,
// U+0085, U+2028, U+2029) from both ends.
QString trimmedRecipient(const QString& piece);

// The recipients of a field's text: its pieces trimmed, empty ones and exact repeats dropped,
// in the order first typed.
QStringList recipientsFromText(const QString& text);

// One mailbox of a recipient entry: the display name (quotes and escapes undone; may be empty)
// and the address as SMTP carries it.
struct Mailbox {
    QString name;
    QString address;
    bool operator==(const Mailbox&) const = default;
};

// The mailboxes of one recipient entry, in the order typed. An entry may hold several, each a
// bare address or a display name followed by the address in angle brackets, separated by commas
// or semicolons; comments in parentheses are dropped. Nothing when any part of the entry is no
// such mailbox (or the entry holds none): every address typed is read, or the entry is refused.
std::optional<QList<Mailbox>> mailboxesOfEntry(const QString& entry);

// An address that SMTP carries as it stands (RFC 5321 Mailbox, with RFC 6531's UTF-8): a
// dot-string or quoted local part of at most 64 bytes, "@", a domain of letter-digit-hyphen
// labels or an address literal; at most 254 bytes. No blank outside quotes, no control
// character, no angle bracket or parameter text.
bool isEnvelopeAddress(const QString& address);

} // namespace tessaro::recipients
