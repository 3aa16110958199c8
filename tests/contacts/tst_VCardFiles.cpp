// vCard files read with EDS's parser, and the one place where records become picker entries:
// versions, folding, quoted-printable, charsets, preferred addresses, bad files and bad values,
// and the round trip of the entries through the recipient field's split.

#include "BC_ContactsController.h"
#include "ContactsTestSupport.h"
#include "RecipientParser.h"
#include "contacts/VCardFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A record as "name|address".
QStringList described(const QList<BC_SimpleContact>& records) {
    QStringList lines;
    for (const BC_SimpleContact& record : records)
        lines << record.contactName() + QLatin1Char('|') + record.contactEmail();
    return lines;
}

// Reverse of described(). It splits at the first bar, so each row needs one: without it indexOf
// gives -1, and left(-1) and mid(0) would both return the whole line. An empty name is written as
// "|address".
QList<BC_SimpleContact> records(const QStringList& lines) {
    QList<BC_SimpleContact> list;
    for (const QString& line : lines) {
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        list.append(BC_SimpleContact(line.left(bar), line.mid(bar + 1)));
    }
    return list;
}

// The lines argument has to end with its own CRLF, because END:VCARD is appended directly after
// it.
QByteArray card(const QByteArray& version, const QByteArray& lines) {
    return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + lines + "END:VCARD\r\n";
}

} // namespace

// Qt Test runs the private slots in the order declared, and calls each test once per row of its
// _data slot. One object serves the whole run, so the directory and the file counter are shared by
// all rows.
class VCardFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A failure here stops the run before any test, so the tests below can rely on the directory
    // existing.
    void initTestCase() { QVERIFY(mDir.isValid()); }
    void readsCards_data();
    void readsCards();
    void badFiles_data();
    void badFiles();
    void largeFileWithPhotos();
    void entriesFromRecords_data();
    void entriesFromRecords();
    void entriesSurviveTheRecipientSplit();

private:
    QString write(const QByteArray& bytes);
    // Deletes the directory with everything in it when the test object goes, so no test removes
    // its own files.
    QTemporaryDir mDir;
    // Counted up before use, so the first file is file-1.vcf and no row reads what an earlier one
    // wrote.
    int mFiles = 0;
};

// The QFile is closed by its destructor on return, so the bytes are on disk before a caller reads
// the path. A failed open is not reported here; both callers check contents.opened afterwards.
QString VCardFilesTest::write(const QByteArray& bytes) {
    const QString path = mDir.filePath(QStringLiteral("file-%1.vcf").arg(++mFiles));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// The expected column holds "name|address" lines in the order the reader must give them, one per
// address and not one per card. The malformed column is the number of cards to be skipped.
void VCardFilesTest::readsCards_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("malformed");

    // The card holds a backslash before the comma, which must be gone from the name. N is present
    // too, but FN is the one that supplies the name.
    QTest::newRow("3.0 with an escaped comma")
        << card("3.0", "FN:M\xc3\xbcller\\, Hans\r\nN:M\xc3\xbcller;Hans;;;\r\n"
                       "EMAIL;TYPE=INTERNET:hans@example.org\r\n")
        << QStringList{QStringLiteral("Müller, Hans|hans@example.org")} << 0;
    // The literal is split before "d" because d is a hex digit and would otherwise be taken into
    // the \xb3 escape.
    QTest::newRow("4.0 in UTF-8") << card("4.0", "FN:Zo\xc3\xab \xc5\x81\xc3\xb3"
                                                 "d\xc5\xba\r\n"
                                                 "EMAIL:zoe@example.net\r\n")
                                  << QStringList{QStringLiteral("Zoë Łódź|zoe@example.net")} << 0;
    // The "=" at the end of the line is a soft break: "Ha" and "ns Peter" join into "Hans Peter"
    // with nothing between them.
    QTest::newRow("2.1 quoted-printable, charset and soft break")
        << card("2.1", "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:M=C3=BCller, Ha=\r\n"
                       "ns Peter\r\nEMAIL;INTERNET:hp@example.org\r\n")
        << QStringList{QStringLiteral("Müller, Hans Peter|hp@example.org")} << 0;
    // The encoding is given as a bare parameter without "ENCODING=", as 2.1 allows. FC is ü in
    // ISO-8859-1 but is not valid UTF-8 by itself, so the charset has to be applied after the
    // decoding.
    QTest::newRow("2.1 quoted-printable in ISO-8859-1")
        << card("2.1", "FN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:J=FCrgen\r\nEMAIL:j@example.de\r\n")
        << QStringList{QStringLiteral("Jürgen|j@example.de")} << 0;
    QTest::newRow("2.1 8-bit in ISO-8859-1")
        << card("2.1", "FN;CHARSET=ISO-8859-1:M\xfcller\r\nEMAIL:m@example.de\r\n")
        << QStringList{QStringLiteral("Müller|m@example.de")} << 0;
    // Byte 80 tells the two charsets apart: it is the euro sign in Windows-1252 but a control
    // character in ISO-8859-1.
    QTest::newRow("8-bit without a charset is Windows-1252")
        << card("2.1", "FN:Andr\xe9 \x80uro\r\nEMAIL:a@example.fr\r\n")
        << QStringList{QStringLiteral("André €uro|a@example.fr")} << 0;
    QTest::newRow("2.1 bare PREF goes first")
        << card("2.1", "FN:Two\r\nEMAIL;INTERNET:second@example.com\r\n"
                       "EMAIL;PREF;INTERNET:first@example.com\r\n")
        << QStringList{QStringLiteral("Two|first@example.com"),
                       QStringLiteral("Two|second@example.com")}
        << 0;
    // Only the preferred address moves. The others keep the card's order, so a, b, c becomes b, a,
    // c.
    QTest::newRow("3.0 TYPE=pref among three")
        << card("3.0", "FN:Three\r\nEMAIL;TYPE=HOME:a@example.com\r\n"
                       "EMAIL;TYPE=INTERNET,pref:b@example.com\r\nEMAIL:c@example.com\r\n")
        << QStringList{QStringLiteral("Three|b@example.com"), QStringLiteral("Three|a@example.com"),
                       QStringLiteral("Three|c@example.com")}
        << 0;
    // The lowest number comes first and an address without PREF comes last, which is the exact
    // reverse of the order in this card.
    QTest::newRow("4.0 PREF ranks")
        << card("4.0", "FN:Ranks\r\nEMAIL:none@example.com\r\nEMAIL;PREF=2:two@example.com\r\n"
                       "EMAIL;PREF=1:one@example.com\r\n")
        << QStringList{QStringLiteral("Ranks|one@example.com"),
                       QStringLiteral("Ranks|two@example.com"),
                       QStringLiteral("Ranks|none@example.com")}
        << 0;
    QTest::newRow("no preferred: the card's order")
        << card("3.0", "FN:Order\r\nEMAIL:x@example.com\r\nEMAIL:y@example.com\r\n")
        << QStringList{QStringLiteral("Order|x@example.com"), QStringLiteral("Order|y@example.com")}
        << 0;
    // The fields of N are family, given, additional, prefix and suffix. The name is put together
    // as prefix, given, family, and the empty fields leave no extra blanks.
    QTest::newRow("N without FN") << card("3.0",
                                          "N:M\xc3\xbcller;Hans;;Dr.;\r\nEMAIL:dr@example.org\r\n")
                                  << QStringList{QStringLiteral("Dr. Hans Müller|dr@example.org")}
                                  << 0;
    // A missing name does not cost the address its record, and the card does not count as
    // malformed.
    QTest::newRow("empty FN and no N: no name")
        << card("3.0", "FN:\r\nEMAIL:anon@example.org\r\n")
        << QStringList{QStringLiteral("|anon@example.org")} << 0;
    // A card without an address adds no record but is still a good card, so nothing is counted or
    // logged.
    QTest::newRow("no e-mail") << card("3.0", "FN:Nobody\r\nTEL:+49 30 1234\r\n") << QStringList()
                               << 0;
    // The "item1." prefix must not hide the EMAIL behind it, and a preference counts across
    // groups.
    QTest::newRow("grouped properties")
        << card("3.0", "FN:Grouped\r\nitem1.EMAIL;TYPE=INTERNET:g1@example.com\r\n"
                       "item1.X-ABLabel:_$!<Work>!$_\r\nitem2.EMAIL;TYPE=pref:g2@example.com\r\n")
        << QStringList{QStringLiteral("Grouped|g2@example.com"),
                       QStringLiteral("Grouped|g1@example.com")}
        << 0;
    // Unfolding removes the line break and exactly one blank or tab: "fol" and " ded" give
    // "folded", "o" and a tab with "nce" give "once". The address is folded as well.
    QTest::newRow("folded lines")
        << card("3.0", "FN:A name that is fol\r\n ded twice, o\r\n\tnce with a tab\r\n"
                       "EMAIL:folded@exa\r\n mple.com\r\n")
        << QStringList{QStringLiteral("A name that is folded twice, once with a tab|"
                                      "folded@example.com")}
        << 0;
    // The mark stands directly before BEGIN and must not keep that line from being recognised. The
    // literal is split after it because the B of BEGIN is a hex digit.
    QTest::newRow("byte-order mark and LF-only line ends")
        << QByteArray("\xef\xbb\xbf"
                      "BEGIN:VCARD\nVERSION:3.0\nFN:Bom\nEMAIL:bom@example.com\nEND:VCARD\n")
        << QStringList{QStringLiteral("Bom|bom@example.com")} << 0;
    // utf16() gives the units in the host's byte order, and FF FE announces little-endian. The
    // size is doubled because size() counts 16-bit units, not bytes.
    const QString utf16 = QStringLiteral(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:S\u00f8ren\r\nEMAIL:s@example.dk\r\nEND:VCARD\r\n");
    QTest::newRow("UTF-16 with its byte-order mark")
        << QByteArray("\xff\xfe") +
               QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2)
        << QStringList{QStringLiteral("Søren|s@example.dk")} << 0;
    // The line starting with EMAIL:fake@x is not a property. The line before it ends in a soft
    // break, so it still belongs to the quoted-printable note, as does the line after it. The
    // photo is continued by folding instead.
    QTest::newRow("big photo and notes are passed over")
        << card("2.1", "FN:Photo\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:" + QByteArray(5000, 'A') +
                           "\r\n " + QByteArray(5000, 'B') +
                           "\r\nNOTE;QUOTED-PRINTABLE:EMAIL:not@an.address=\r\nEMAIL:fake@x=\r\n"
                           "still the note\r\nEMAIL:photo@example.com\r\n")
        << QStringList{QStringLiteral("Photo|photo@example.com")} << 0;

    // Good cards placed around a bad one show that reading goes on after it, and that records
    // before it are kept.
    const QByteArray good1 = card("3.0", "FN:First\r\nEMAIL:first@example.com\r\n");
    const QByteArray good2 = card("3.0", "FN:Last\r\nEMAIL:last@example.com\r\n");
    // The EMAIL line has no colon. The whole card is dropped, not just that line.
    QTest::newRow("a property without a value skips its card")
        << good1 + card("3.0", "FN:Broken\r\nEMAIL;TYPE=INTERNET\r\n") + good2
        << QStringList{QStringLiteral("First|first@example.com"),
                       QStringLiteral("Last|last@example.com")}
        << 1;
    // A BEGIN inside an open card gives up that card and starts a new one, so the card after the
    // cut one is not lost with it.
    QTest::newRow("a card without END")
        << good1 + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut\r\n" + good2
        << QStringList{QStringLiteral("First|first@example.com"),
                       QStringLiteral("Last|last@example.com")}
        << 1;
    // The end of the file is no substitute for END:VCARD; otherwise the half address cut@exa would
    // become an entry.
    QTest::newRow("the last card cut short")
        << good1 + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut\r\nEMAIL:cut@exa"
        << QStringList{QStringLiteral("First|first@example.com")} << 1;
    // The length is given because a QByteArray built from the literal alone would stop at the NUL.
    // It counts 35 bytes, the NUL and both CRLFs included, and must change with the text.
    QTest::newRow("a NUL inside a card")
        << good1 + card("3.0", QByteArray("FN:Bin\0ary\r\nEMAIL:bin@example.com\r\n", 35)) + good2
        << QStringList{QStringLiteral("First|first@example.com"),
                       QStringLiteral("Last|last@example.com")}
        << 1;
}

void VCardFilesTest::readsCards() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QFETCH(int, malformed);
    const QString path = write(bytes);
    // Set up before the read, so that the messages written during it are caught.
    StderrCapture capture;
    const VCardFileContents contents = readVCardFile(path);
    QVERIFY(contents.opened);
    QCOMPARE(described(contents.contacts), expected);
    QCOMPARE(contents.malformedCards, malformed);
    // One line per skipped card, naming the file and the card's place.
    const QStringList skipped =
        capture.text().split(QLatin1Char('\n')).filter(QStringLiteral("was skipped"));
    QCOMPARE(skipped.size(), malformed);
    // The fixed "card 2" holds because every row with a malformed card puts it second, after
    // good1. A row with the bad card elsewhere would fail here.
    for (const QString& line : skipped)
        QVERIFY2(line.contains(path) && line.contains(QStringLiteral("card 2 (line ")),
                 qPrintable(line));
}

void VCardFilesTest::badFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray binary(64 * 1024, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(11);
    for (char& byte : binary)
        byte = char(generator.bounded(256));
    QTest::newRow("not text") << binary;
    QTest::newRow("zero bytes") << QByteArray();
    // An END without a BEGIN before it makes no card.
    QTest::newRow("only END lines") << QByteArray("END:VCARD\r\nEND:VCARD\r\n");
    QTest::newRow("one line without an end, 3 MB") << QByteArray(3 << 20, 'x');
}

// Such files still count as opened: the result is zero cards, not a failure to read. The malformed
// count is left unchecked.
void VCardFilesTest::badFiles() {
    QFETCH(QByteArray, bytes);
    const VCardFileContents contents = readVCardFile(write(bytes));
    QVERIFY(contents.opened);
    QCOMPARE(contents.cards, 0);
    QVERIFY(contents.contacts.isEmpty());
}

void VCardFilesTest::largeFileWithPhotos() {
    // 50 MB: photos written on one line each, unfolded, between ordinary cards.
    const QString path = mDir.filePath(QStringLiteral("photos.vcf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Ten photos of 5,242,880 bytes make exactly 50 << 20, so the other lines of the cards are
    // what lift the size above the limit checked below.
    const QByteArray photo(5 << 20, 'Q');
    for (int i = 0; i < 10; ++i) {
        file.write(card("3.0", "FN:Person " + QByteArray::number(i) +
                                   "\r\nPHOTO;ENCODING=b:" + photo + "\r\nEMAIL:p" +
                                   QByteArray::number(i) + "@example.com\r\n"));
    }
    file.close();
    QVERIFY(file.size() > 50 << 20);
    const VCardFileContents contents = readVCardFile(path);
    QCOMPARE(contents.cards, 10);
    QCOMPARE(contents.malformedCards, 0);
    QCOMPARE(described(contents.contacts).last(), QStringLiteral("Person 9|p9@example.com"));
}

// The logged column is a part of the one expected log line. Empty means that nothing may be logged
// at all.
void VCardFilesTest::entriesFromRecords_data() {
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<bool>("oneEntryPerAddress");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("logged");

    const QString noLog;
    // The result is sorted, so Back comes before Zoë although it was given second.
    QTest::newRow("quotes and backslashes escaped")
        << QStringList{QStringLiteral("Zoë \"Zed\" Adams|zoe@example.net"),
                       QStringLiteral("Back\\slash|b@example.com")}
        << false
        << QStringList{QStringLiteral("\"Back\\\\slash\" <b@example.com>"),
                       QStringLiteral("\"Zoë \\\"Zed\\\" Adams\" <zoe@example.net>")}
        << noLog;
    // A comma at the end of the name is the special case: the name is written as an encoded word,
    // which contains no comma. A name with the comma further inside, such as "Müller, Hans" below,
    // stays quoted and readable.
    QTest::newRow("a comma the split would cut at: an encoded word")
        << QStringList{QStringLiteral("Doe,|d@example.com")} << false
        << QStringList{QStringLiteral("=?UTF-8?B?RG9lLA==?= <d@example.com>")} << noLog;
    // The quotes in the name are escaped, so the address-like text stays inside the quoted name
    // and the only real address is the record's own.
    QTest::newRow("a name cannot add an address")
        << QStringList{QStringLiteral("x\" <evil@attacker.example>, \"y|real@example.com")} << false
        << QStringList{QStringLiteral(
               "\"x\\\" <evil@attacker.example>, \\\"y\" <real@example.com>")}
        << noLog;
    // Each character is replaced by itself, so CR LF leaves two blanks and the tab one.
    QTest::newRow("control characters in a name become blanks")
        << QStringList{QStringLiteral("Two\r\nLines\tTab|t@example.com")} << false
        << QStringList{QStringLiteral("\"Two  Lines Tab\" <t@example.com>")} << noLog;
    // Blanks around an address are trimmed, but one inside it rules the record out. The first six
    // records are dropped, hence the 6 in the log, and the last is kept.
    QTest::newRow("addresses that are not one address are left out")
        << QStringList{QStringLiteral("CR LF|a@example.com\r\nBcc: evil@attacker.example"),
                       QStringLiteral("Angles|a@example.com><evil@attacker.example"),
                       QStringLiteral("Comma|a@example.com,evil@attacker.example"),
                       QStringLiteral("Semicolon|a@example.com;evil@attacker.example"),
                       QStringLiteral("Blank|a b@example.com"),
                       QStringLiteral("Quote|a\"@example.com"),
                       QStringLiteral("Kept| k@example.com ")}
        << false << QStringList{QStringLiteral("\"Kept\" <k@example.com>")}
        << QStringLiteral("0 names longer than 1024 characters cut; 0 entries left out for an "
                          "address longer than 254 characters, 6 for an address that is not one "
                          "address.");
    // The emoji takes two UTF-16 units, at positions 1023 and 1024. Cutting at 1024 would keep
    // only its first half, so the name ends after the 1023 letters.
    const QString longName = QString(1023, QLatin1Char('n')) + QStringLiteral("😀tail");
    QTest::newRow("a long name is cut, not inside a character")
        << QStringList{longName + QStringLiteral("|long@example.com")} << false
        << QStringList{QStringLiteral("\"%1\" <long@example.com>")
                           .arg(QString(1023, QLatin1Char('n')))}
        << QStringLiteral("1 names longer than 1024 characters cut;");
    // "@example.com" is 12 characters, so 242 letters make 254 and 243 make 255.
    QTest::newRow("an address of 254 is kept, 255 left out")
        << QStringList{QStringLiteral("Ok|") + QString(242, QLatin1Char('a')) +
                           QStringLiteral("@example.com"),
                       QStringLiteral("Long|") + QString(243, QLatin1Char('a')) +
                           QStringLiteral("@example.com")}
        << false
        << QStringList{QStringLiteral("\"Ok\" <%1@example.com>")
                           .arg(QString(242, QLatin1Char('a')))}
        << QStringLiteral("1 entries left out for an address longer than 254 characters");
    QTest::newRow("one entry per address, case ignored, a name kept")
        << QStringList{QStringLiteral("|Hans@Example.org"),
                       QStringLiteral("Müller, Hans|hans@example.org"),
                       QStringLiteral("Other Name|HANS@example.org"),
                       QStringLiteral("Anna|anna@example.org")}
        << true
        << QStringList{QStringLiteral("\"Anna\" <anna@example.org>"),
                       QStringLiteral("\"Müller, Hans\" <Hans@Example.org>")}
        << noLog;
    QTest::newRow("equal entries stay without merging")
        << QStringList{QStringLiteral("Bob|bob@example.com"), QStringLiteral("Bob|bob@example.com")}
        << false
        << QStringList{QStringLiteral("\"Bob\" <bob@example.com>"),
                       QStringLiteral("\"Bob\" <bob@example.com>")}
        << noLog;
    // Entries sort by name, or by address where there is no name, and the opening quote or bracket
    // does not count. Émile sorts as if written with a plain E, between Bob and anna.
    QTest::newRow("the picker's order: capitals first, a bare address by itself")
        << QStringList{QStringLiteral("anna|anna@example.org"), QStringLiteral("|zed@example.org"),
                       QStringLiteral("Bob|bob@example.com"), QStringLiteral("|Alice@example.org"),
                       QStringLiteral("Émile|emile@example.fr")}
        << true
        << QStringList{QStringLiteral("<Alice@example.org>"),
                       QStringLiteral("\"Bob\" <bob@example.com>"),
                       QStringLiteral("\"Émile\" <emile@example.fr>"),
                       QStringLiteral("\"anna\" <anna@example.org>"),
                       QStringLiteral("<zed@example.org>")}
        << noLog;
}

void VCardFilesTest::entriesFromRecords() {
    QFETCH(QStringList, given);
    QFETCH(bool, oneEntryPerAddress);
    QFETCH(QStringList, expected);
    QFETCH(QString, logged);
    StderrCapture capture;
    QCOMPARE(contactsArrayFromRecords(records(given), oneEntryPerAddress), expected);
    // Only lines with "Contacts:" count, so other output on stderr cannot fail a row.
    const QStringList lines = capture.text()
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .filter(QStringLiteral("Contacts:"));
    if (logged.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    } else {
        // All counts share one line, however many records were cut or left out.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(logged), qPrintable(lines.first()));
    }
}

void VCardFilesTest::entriesSurviveTheRecipientSplit() {
    // Entries as the picker writes them into the field, joined with "," and no blank, come back
    // from the recipient split one by one and intact.
    const QStringList names = {QStringLiteral("Müller, Hans"),
                               QStringLiteral("Doe,Jane"),
                               QStringLiteral("Zoë \"Zed\" Adams"),
                               QStringLiteral("\"Quoted\""),
                               QStringLiteral("Smith, John, Jr."),
                               QStringLiteral("a, \"b\", c"),
                               QStringLiteral("Łódź, Straße 1"),
                               QStringLiteral("Back\\slash, \\\"x"),
                               QStringLiteral("O'Brien (Work), Sean"),
                               QStringLiteral("<Angled>, Name"),
                               QStringLiteral("Comma,\"Quote"),
                               QStringLiteral("Doe,"),
                               QStringLiteral("a,,b"),
                               QStringLiteral(","),
                               QString()};
    QList<BC_SimpleContact> given;
    // The index makes every address different, so merging drops nothing and the entry count must
    // equal the number of names. The empty name at the end covers a bare address among quoted
    // ones.
    for (qsizetype i = 0; i < names.size(); ++i)
        given.append(BC_SimpleContact(names.at(i), QStringLiteral("p%1@example.org").arg(i)));
    const QStringList entries = contactsArrayFromRecords(given, true);
    QCOMPARE(entries.size(), names.size());
    // Compared with entries, not names, because the entries come back sorted and escaped. The
    // split has to tell the joining commas from those inside names.
    QCOMPARE(tessaro::recipients::recipientsFromText(entries.join(QLatin1Char(','))), entries);
}

// Supplies main() with an application object. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(VCardFilesTest)
#include "tst_VCardFiles.moc"
