// The recipient field's split: the rule's cases, trimming and repeats, and ICU against the
// linear reading on random texts. Then the mailboxes read in each entry, and the envelope
// address rule.

#include "RecipientParser.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace tessaro::recipients;

// Tests the way from a field's text to addresses. splitWithIcu and splitLinear are two readings of
// one separator rule and are held against each other; splitAtSeparatorCommas starts with ICU and
// falls back to the linear reading when its limit runs out. recipientsFromText trims the pieces
// and drops empty and repeated ones, mailboxesOfEntry reads the addresses within one entry, and
// isEnvelopeAddress judges a single address.
class RecipientSplitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recipients_data();
    void recipients();
    void pieces_data();
    void pieces();
    void trimmingSet_data();
    void trimmingSet();
    void listIsRefilledInOrder();
    void icuAgreesWithLinearReading();
    void fallbackPartwayGivesSamePieces();
    void doubledCommasFallBackAndStillSplit();
    void mailboxesOfEntry_data();
    void mailboxesOfEntry();
    void envelopeAddress_data();
    void envelopeAddress();
};

void RecipientSplitTest::recipients_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty field") << QString() << QStringList{};
    QTest::newRow("only blanks and commas") << QStringLiteral(" , , ") << QStringList{};
    QTest::newRow("comma and blank") << QStringLiteral("ab, cd") << QStringList{"ab", "cd"};
    QTest::newRow("doubled and trailing comma")
        << QStringLiteral("ab,,cd,") << QStringList{"ab", "cd"};
    QTest::newRow("leading comma") << QStringLiteral(",ab") << QStringList{"ab"};
    // Repeats are compared with their case: the second "ab" goes, "AB" stays as a recipient of its
    // own.
    QTest::newRow("repeat dropped, case kept")
        << QStringLiteral("ab,ab,AB") << QStringList{"ab", "AB"};
    QTest::newRow("quoted name with comma") << QStringLiteral("\"Doe, John\" <jd@example.com>")
                                            << QStringList{"\"Doe, John\" <jd@example.com>"};
    QTest::newRow("picker form, three")
        << QStringLiteral("\"Doe, John\" <jd@example.com>,\"Roe\" <r@example.com>,<z@example.com>")
        << QStringList{"\"Doe, John\" <jd@example.com>", "\"Roe\" <r@example.com>",
                       "<z@example.com>"};
    // The blank between the comma and the quote keeps the field in one piece. Such an entry is not
    // lost: mailboxesOfEntry reads several addresses from one entry, as its row with two mailboxes
    // shows.
    QTest::newRow("comma blank quote is no separator")
        << QStringLiteral("<a@example.com>, \"Roe\" <r@example.com>")
        << QStringList{"<a@example.com>, \"Roe\" <r@example.com>"};
    // The same text without the blank gives two entries. Together with the row above it pins down
    // that one character.
    QTest::newRow("comma quote is a separator")
        << QStringLiteral("<a@example.com>,\"Roe\" <r@example.com>")
        << QStringList{"<a@example.com>", "\"Roe\" <r@example.com>"};
    QTest::newRow("words then quoted word")
        << QStringLiteral("ab, cd \"ef\"") << QStringList{"ab, cd \"ef\""};
    QTest::newRow("line break trimmed") << QStringLiteral("ab,\ncd") << QStringList{"ab", "cd"};
    QTest::newRow("inner blanks kept") << QStringLiteral("  a  b  ,c") << QStringList{"a  b", "c"};
    // The unpaired quote at the end holds back both commas, so the whole text stays one recipient.
    QTest::newRow("unit bridges a comma") << QStringLiteral("x,a,b\"") << QStringList{"x,a,b\""};
    // ICU reads code points: an emoji is one unit, so the text after the first comma cannot be
    // tiled and that comma separates (read as UTF-16 units it would not).
    QTest::newRow("code points, not UTF-16 units")
        << QStringLiteral("x,a,\U0001F600,b\"") << QStringList{"x", "a,\U0001F600,b\""};
    QTest::newRow("no separator in whole text") << QStringLiteral("abc") << QStringList{"abc"};
}

// Checks the cleaned list first and then the raw pieces. The two readings are compared before
// trimming, so a difference in blanks or empty pieces would show even where the cleaned lists
// agree.
void RecipientSplitTest::recipients() {
    QFETCH(QString, field);
    QFETCH(QStringList, expected);
    QCOMPARE(recipientsFromText(field), expected);
    // The same pieces with ICU unbounded and with the linear reading.
    const std::optional<QStringList> icu = splitWithIcu(field, 0);
    QVERIFY(icu.has_value());
    QCOMPARE(splitLinear(field), *icu);
}

// Raw pieces, neither trimmed nor dropped. A text with n separators gives n + 1 pieces, so a lone
// comma gives two empty ones; the exception is the empty text, which gives none.
void RecipientSplitTest::pieces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty text, no piece") << QString() << QStringList{};
    QTest::newRow("only a comma") << QStringLiteral(",") << QStringList{"", ""};
    QTest::newRow("one piece") << QStringLiteral(" a ") << QStringList{" a "};
    QTest::newRow("empty first and last") << QStringLiteral(",a,") << QStringList{"", "a", ""};
    QTest::newRow("adjacent separators") << QStringLiteral("a,,b") << QStringList{"a", "", "b"};
    // The first comma separates and the second does not, so it stays at the front of the last
    // piece.
    QTest::newRow("second of doubled commas before a quote")
        << QStringLiteral("ab,,ab\"") << QStringList{"ab", ",ab\""};
    QTest::newRow("quoted comma stays")
        << QStringLiteral("\"a,b\",c") << QStringList{"\"a,b\"", "c"};
}

// Both ways to the pieces are checked against the same list, so a wrong rule shared by both would
// still be found.
void RecipientSplitTest::pieces() {
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(splitAtSeparatorCommas(text), expected);
    QCOMPARE(splitLinear(text), expected);
}

// The white space that trimming takes from both ends goes well beyond the ASCII blanks; blanks
// inside the piece stay, as in "a b".
void RecipientSplitTest::trimmingSet_data() {
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tab, CR, LF, VT, FF") << QStringLiteral("\t\r\n\v\fab\f\v\n\r\t") << "ab";
    QTest::newRow("no-break space, NEL") << QStringLiteral("\u00A0ab\u0085") << "ab";
    QTest::newRow("line and paragraph separators") << QStringLiteral("\u2028ab\u2029") << "ab";
    QTest::newRow("ideographic and thin spaces") << QStringLiteral("\u3000a b\u2009") << "a b";
    // Unicode classes U+200B as a format character and not as white space, so it stays part of the
    // text.
    QTest::newRow("zero-width space is not white space")
        << QStringLiteral("\u200Bab") << QStringLiteral("\u200Bab");
    // Nothing is left of such a piece, and recipientsFromText drops empty pieces.
    QTest::newRow("all white") << QStringLiteral(" \u00A0\n") << QString();
}

void RecipientSplitTest::trimmingSet() {
    QFETCH(QString, piece);
    QFETCH(QString, expected);
    QCOMPARE(trimmedRecipient(piece), expected);
}

// Five pieces trim to b@x, a@x, b@x, a@x and c@x, of which three remain. Comparing before trimming
// would keep " a@x " and "\n a@x" as two different recipients.
void RecipientSplitTest::listIsRefilledInOrder() {
    // Repeats after trimming count as repeats; the first occurrence decides the order.
    QCOMPARE(recipientsFromText(QStringLiteral("b@x, a@x ,b@x,\n a@x,c@x")),
             (QStringList{"b@x", "a@x", "c@x"}));
}

namespace {

// Texts over the characters that matter to the pattern.
QString randomText(QRandomGenerator& random, int maxLength) {
    // The array also holds the terminating NUL, hence the size minus 1 when a character is drawn
    // from it.
    static const char16_t alphabet[] = u"a,\" @<>\n\r\u2028";
    // bounded() excludes its upper limit, so the 1 added makes maxLength itself possible. Length 0
    // gives an empty text, which belongs to the cases worth testing.
    const int length = int(random.bounded(maxLength + 1));
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(alphabet[random.bounded(int(std::size(alphabet) - 1))]);
    return text;
}

} // namespace

void RecipientSplitTest::icuAgreesWithLinearReading() {
    // A fixed seed gives the same 20000 texts in each run, so a disagreement can be reproduced.
    QRandomGenerator random(20240917);
    for (int round = 0; round < 20000; ++round) {
        // Short enough for the backtracking to finish.
        const QString text = randomText(random, 24);
        const std::optional<QStringList> icu = splitWithIcu(text, 0);
        QVERIFY2(icu.has_value(), qPrintable(text));
        const QStringList linear = splitLinear(text);
        // The text is random, so it is printed with both results before the test fails; without
        // that the failing case would be hard to find.
        if (linear != *icu) {
            qWarning() << "text" << text << "icu" << *icu << "linear" << linear;
            QFAIL("ICU and the linear reading disagree");
        }
        // The public splitter has to agree as well, whether its default limit suffices for the
        // text or not.
        QCOMPARE(splitAtSeparatorCommas(text), *icu);
    }
}

void RecipientSplitTest::fallbackPartwayGivesSamePieces() {
    // A limit of one step runs out in the middle of longer texts; ICU's separators so far and
    // the linear reading's for the rest must join up exactly.
    QRandomGenerator random(77);
    int fellBackCount = 0;
    for (int round = 0; round < 300; ++round) {
        QStringList recipients;
        // Between 50 and 449 recipients, long enough for the small limit to run out on the way.
        for (int i = 0, n = 50 + int(random.bounded(400)); i < n; ++i) {
            // arg() replaces both places of %1, so number 7 becomes "N7, x" <n7@x>. The comma
            // within the quotes must not separate.
            recipients << (random.bounded(2) ? QStringLiteral("\"N%1, x\" <n%1@x>").arg(i)
                                             : QStringLiteral("u%1@x").arg(i));
        }
        // With the second joiner a comma is followed by a blank, which before a quoted name is no
        // separator. The pieces are then not the list built above, so the expected value comes
        // from splitLinear.
        const QString text =
            recipients.join(random.bounded(2) ? QStringLiteral(",") : QStringLiteral(", "));
        bool fellBack = false;
        const QStringList bounded = splitAtSeparatorCommas(text, &fellBack, 1);
        // The bool counts as 0 or 1.
        fellBackCount += fellBack;
        QCOMPARE(bounded, splitLinear(text));
    }
    // Without a single fallback the loop would have compared plain ICU results and said nothing
    // about the joint between the two readings.
    QVERIFY(fellBackCount > 0);
}

void RecipientSplitTest::doubledCommasFallBackAndStillSplit() {
    QString text;
    QStringList expected;
    for (int i = 0; i < 200; ++i) {
        text += QStringLiteral("ab,,");
        expected << QStringLiteral("ab");
    }
    bool fellBack = false;
    // Called with the default limit. The doubled commas must exhaust it, which makes this the
    // everyday form of the fallback forced with a limit of 1 above.
    const QStringList pieces = splitAtSeparatorCommas(text, &fellBack);
    QVERIFY(fellBack);
    // 200 times "ab,," holds 400 commas, and as each one separates there are 401 pieces: 200 times
    // "ab" and 201 empty ones.
    QCOMPARE(pieces.size(), 401);
    QCOMPARE(recipientsFromText(text), QStringList{"ab"});
}

using Mailboxes = QList<Mailbox>;

// Rows of entry, validity and the mailboxes as display name and address. The display name comes
// out without its quotes, and is empty when the entry gives none.
void RecipientSplitTest::mailboxesOfEntry_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Mailboxes>("expected");

    const Mailbox a{QString(), "a@example.com"};
    const Mailbox b{QString(), "b@example.com"};
    const Mailbox c{QString(), "c@example.com"};
    QTest::newRow("bare address") << "a@example.com" << true << Mailboxes{a};
    QTest::newRow("angle brackets alone") << "<a@example.com>" << true << Mailboxes{a};
    QTest::newRow("quoted name with a comma")
        << "\"Doe, Jane\" <b@example.com>" << true << Mailboxes{{"Doe, Jane", "b@example.com"}};
    QTest::newRow("entry of two, the second a quoted name")
        << "a@example.com, \"Geheim, Person\" <b@example.com>" << true
        << Mailboxes{a, {"Geheim, Person", "b@example.com"}};
    // Semicolons are separators at this level, whereas the splitters above look for commas.
    QTest::newRow("semicolon separates")
        << "a@example.com; b@example.com" << true << Mailboxes{a, b};
    // The entry falls into a, an empty piece, b, c and another empty piece; the empty ones are
    // skipped and do not make the entry invalid.
    QTest::newRow("mixed separators, empty pieces dropped")
        << "a@example.com;, b@example.com ;c@example.com;" << true << Mailboxes{a, b, c};
    QTest::newRow("unquoted name outside ASCII")
        << "Jürgen Groß <j@example.com>" << true << Mailboxes{{"Jürgen Groß", "j@example.com"}};
    // Words and quoted strings may be mixed. They are joined with one blank each, and an escaped
    // quote loses its backslash.
    QTest::newRow("words and quoted strings, blanks made one")
        << "John  \"J. \\\"JJ\\\"\"   Smith <js@example.com>" << true
        << Mailboxes{{"John J. \"JJ\" Smith", "js@example.com"}};
    QTest::newRow("comment dropped") << "a@example.com (Ann, at work)" << true << Mailboxes{a};
    QTest::newRow("semicolon inside quotes")
        << "\"x; y\" <a@example.com>" << true << Mailboxes{{"x; y", "a@example.com"}};
    // Quotes around a local part belong to the address and are kept, unlike the quotes around a
    // display name.
    QTest::newRow("quoted local part with a blank")
        << "<\"john doe\"@example.com>" << true
        << Mailboxes{{QString(), "\"john doe\"@example.com"}};
    QTest::newRow("address literal")
        << "a@[192.0.2.1]" << true << Mailboxes{{QString(), "a@[192.0.2.1]"}};

    // Adds a row for an entry that must be rejected. Its list stays empty and is not compared,
    // because there is no value to compare it with.
    const auto refused = [](const char* name, const QString& entry) {
        QTest::newRow(name) << entry << false << Mailboxes{};
    };
    refused("words without @ beside an address", "a, b; c@example.com");
    refused("quoted name without angle brackets", "a@example.com, \"Doe, Jane\" jane@example.com");
    refused("address in an unquoted name", "a@example.com b@example.com <c@example.com>");
    refused("blank in the address", "a @example.com");
    // NOTIFY is a parameter of SMTP's RCPT command. Text after the address must not travel along
    // into that command.
    refused("parameter text in the brackets", "<a@example.com NOTIFY=NEVER>");
    refused("parameter after the brackets", "<a@example.com> <NOTIFY=NEVER>");
    refused("text after the brackets", "<a@example.com> Ann");
    // SMTP commands and mail headers end at a line break, so one inside an address or a name would
    // begin a new command or header line.
    refused("CR LF in the address", "a@example.com\r\nRCPT TO:<evil@example.com>");
    refused("LF in a quoted name", "\"Eve\nBcc: x@example.com\" <e@example.com>");
    // The NUL is joined in as a QChar, because written inside a plain literal it would end the
    // string there.
    refused("NUL", QStringLiteral("a@exa") + QChar(0) + "mple.com");
    refused("unclosed quote", "\"Doe <d@example.com>");
    refused("unclosed bracket", "Doe <d@example.com");
    refused("unclosed comment", "d@example.com (note");
    refused("bracket inside brackets", "<a<b@example.com>");
    refused("only separators", ";,;");
    // The "Name: list;" form of mail headers is not supported, so the entry is rejected instead of
    // being read in part.
    refused("group syntax", "Friends: a@example.com, b@example.com;");
}

void RecipientSplitTest::mailboxesOfEntry() {
    QFETCH(QString, entry);
    QFETCH(bool, valid);
    QFETCH(Mailboxes, expected);
    const std::optional<Mailboxes> read = tessaro::recipients::mailboxesOfEntry(entry);
    QCOMPARE(read.has_value(), valid);
    // The value is looked at just for valid rows; reading an empty optional would be undefined
    // behaviour.
    if (valid)
        QCOMPARE(*read, expected);
}

void RecipientSplitTest::envelopeAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "a@example.com" << true;
    QTest::newRow("atext specials") << "a.b+c!#$%&'*/=?^_`{|}~-@example.com" << true;
    QTest::newRow("single-label domain") << "joe@localhost" << true;
    QTest::newRow("UTF-8 local part and domain") << "jürgen@bücher.example" << true;
    QTest::newRow("IPv6 literal") << "a@[IPv6:2001:db8::1]" << true;
    // SMTP allows 64 octets before the @. This row and the next stand on either side of that
    // limit.
    QTest::newRow("64-byte local part") << QString(64, u'l') + "@example.com" << true;
    QTest::newRow("65-byte local part") << QString(65, u'l') + "@example.com" << false;
    // 60 + 1 + 190 + 4 bytes make 255. The local part stays below its own limit of 64, so that is
    // not what rejects the address.
    QTest::newRow("255 bytes in all")
        << QString(60, u'l') + "@" + QString(190, u'd') + ".com" << false;
    QTest::newRow("no @") << "example.com" << false;
    QTest::newRow("empty local part") << "@example.com" << false;
    QTest::newRow("empty domain") << "a@" << false;
    QTest::newRow("two @") << "a@b@example.com" << false;
    // Dots have to stand between non-empty parts: this row and the two after it cover the start, a
    // doubled dot and the end of the domain.
    QTest::newRow("leading dot") << ".a@example.com" << false;
    QTest::newRow("double dot") << "a..b@example.com" << false;
    QTest::newRow("trailing dot in the domain") << "a@example.com." << false;
    QTest::newRow("hyphen ends a label") << "a@example-.com" << false;
    QTest::newRow("angle bracket") << "a@example.com>" << false;
    // Letters outside ASCII are accepted, as in jürgen, but white space outside ASCII is not.
    QTest::newRow("no-break space") << "a\u00A0b@example.com" << false;
    QTest::newRow("tab") << "a\tb@example.com" << false;
    // Quotes permit a blank in the local part, yet not a control character.
    QTest::newRow("quoted local part with a CR") << "\"a\rb\"@example.com" << false;
}

void RecipientSplitTest::envelopeAddress() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(isEnvelopeAddress(address), valid);
}

QTEST_GUILESS_MAIN(RecipientSplitTest)
#include "tst_RecipientSplit.moc"
