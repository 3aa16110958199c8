// The framework's small utilities: percent-encoding, the hyperlink look, the line finder, the
// string test, the list filter, the core object's identity and version strings, and the simple
// contact record.

#include <BC_Framework/BC_Framework.h>

#include <QApplication>
#include <QtTest>

using OptionalText = std::optional<QString>;
// Lets QtTest carry an optional text in a data column. An empty optional stands for no result,
// which the tests keep apart from a result that is an empty text.
Q_DECLARE_METATYPE(OptionalText)

class AdditionsTest : public QObject {
    Q_OBJECT
private slots:
    void urlEncode_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<uint>("encoding");
        QTest::addColumn<OptionalText>("expected");
        // The constants are copied into uint variables because a value streamed into a row must
        // have exactly the type its column was declared with.
        const uint ascii = kCFStringEncodingASCII;
        const uint utf8 = kCFStringEncodingUTF8;
        const uint latin1 = kCFStringEncodingISOLatin1;
        // Empty input is a success with empty text, not a failure.
        QTest::newRow("empty") << "" << ascii << OptionalText(QString(""));
        QTest::newRow("unreserved") << "abcXYZ019-._~" << ascii << OptionalText("abcXYZ019-._~");
        QTest::newRow("space and ampersand") << "a b&c" << ascii << OptionalText("a%20b%26c");
        // The percent sign itself is encoded, so text that is already encoded gets encoded again:
        // "%20" would become "%2520".
        QTest::newRow("percent") << "100%" << ascii << OptionalText("100%25");
        QTest::newRow("form and path characters")
            << "x=1/y?z#w" << ascii << OptionalText("x%3D1%2Fy%3Fz%23w");
        QTest::newRow("every reserved character")
            << "!*'();:@&=+$,/?%#[]" << ascii
            << OptionalText("%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
        QTest::newRow("controls") << "\t\n\x7f" << ascii << OptionalText("%09%0A%7F");
        // One character that the encoding lacks makes the whole result empty; it is not dropped or
        // replaced while the rest goes through.
        QTest::newRow("outside ascii") << QStringLiteral("pässword") << ascii << OptionalText();
        QTest::newRow("utf-8 two bytes") << QStringLiteral("é") << utf8 << OptionalText("%C3%A9");
        // The emoji is a surrogate pair in the QString but one code point, U+1F600, so it must
        // come out as one sequence of four bytes and not as two of three.
        QTest::newRow("utf-8 four bytes")
            << QStringLiteral("a😀") << utf8 << OptionalText("a%F0%9F%98%80");
        // Half of a surrogate pair has no valid UTF-8 form, so the call must give no result. This
        // row has a high half with nothing after it, the next a low half between ordinary letters.
        QTest::newRow("utf-8 lone surrogate at the end")
            << QString(QChar(0xd800)) << utf8 << OptionalText();
        QTest::newRow("utf-8 lone surrogate inside")
            << (QStringLiteral("a") + QChar(0xdc00) + QStringLiteral("b")) << utf8
            << OptionalText();
        // The encoding decides the bytes: é is the single byte E9 here but C3 A9 in the UTF-8 row
        // above.
        QTest::newRow("latin-1") << QStringLiteral("é ü") << latin1 << OptionalText("%E9%20%FC");
        QTest::newRow("latin-1 without the character")
            << QStringLiteral("€") << latin1 << OptionalText();
    }
    void urlEncode() {
        QFETCH(QString, input);
        QFETCH(uint, encoding);
        QFETCH(OptionalText, expected);
        QCOMPARE(urlEncodeWithCFSEncoding_BC(input, encoding), expected);
        // The shorter function takes no encoding and must agree with the ASCII results, including
        // the rows that have none.
        if (encoding == kCFStringEncodingASCII)
            QCOMPARE(urlEncode_BC(input), expected);
    }

    void hyperLink_data() {
        QTest::addColumn<int>("size");
        // Zero is only this test's marker for calling the function that takes no size; it is not
        // passed on as a font size.
        QTest::newRow("default size") << 0;
        QTest::newRow("14 points") << 14;
    }
    void hyperLink() {
        QFETCH(int, size);
        const BC_AttributedString link =
            size == 0 ? attributedStringToMimicHyperLink(QStringLiteral("Hello"))
                      : attributedStringToMimicHyperLinkWithSize(QStringLiteral("Hello"), size);
        QCOMPARE(link.text, QStringLiteral("Hello"));
        // The function without a size has to settle on 9 points, whatever the application font's
        // size is. Only the family is taken from the application font.
        QCOMPARE(link.font.pointSizeF(), size == 0 ? 9.0 : double(size));
        QCOMPARE(link.font.family(), QApplication::font().family());
        QCOMPARE(link.foregroundColor, QColor(Qt::blue));
        QCOMPARE(link.underlineStyle, 1);
    }

    void lineFinder_data() {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<QString>("search");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("reply lines")
            << QVariantList{"SID=1", "LSID=2", "Auth=3"} << "Auth=" << OptionalText("Auth=3");
        // Despite the function's name, a later match replaces an earlier one. The number between
        // the two is passed over and does not end the search.
        QTest::newRow("the last match wins")
            << QVariantList{"Auth=a", 42, "Auth=b"} << "Auth=" << OptionalText("Auth=b");
        // An empty search finds nothing, although every string contains the empty string, so this
        // case needs handling of its own.
        QTest::newRow("empty search") << QVariantList{"SID=1", "Auth=3"} << "" << OptionalText();
        QTest::newRow("no match") << QVariantList{"SID=1", "LSID=2"} << "Auth=" << OptionalText();
        QTest::newRow("case-sensitive") << QVariantList{"AUTH=1"} << "Auth=" << OptionalText();
        // The text may stand anywhere in the line, and the whole line is returned, not just the
        // part from the match on.
        QTest::newRow("inside a line") << QVariantList{"x Error=BadAuthentication"}
                                       << "Error=" << OptionalText("x Error=BadAuthentication");
        // The entries that are not strings come after the real match on purpose. As the last match
        // wins, the result would change if either of them were converted to text and searched.
        QTest::newRow("non-strings skipped")
            << QVariantList{"Auth=y", QByteArray("Auth=x"), QStringList{"Auth=z"}}
            << "Auth=" << OptionalText("Auth=y");
        QTest::newRow("empty list") << QVariantList{} << "Auth=" << OptionalText();
    }
    void lineFinder() {
        QFETCH(QVariantList, list);
        QFETCH(QString, search);
        QFETCH(OptionalText, expected);
        QCOMPARE(getFirstStringObjectContainingString(list, search), expected);
    }

    // The type held decides, not whether a conversion is possible: 42 and a byte array can both be
    // turned into a QString but are refused. A null QString still counts, while a QVariant holding
    // nothing does not.
    void isString() {
        QVERIFY(isString_BC(QVariant(QStringLiteral("text"))));
        QVERIFY(isString_BC(QVariant(QString())));
        QVERIFY(!isString_BC(QVariant(QByteArray("bytes"))));
        QVERIFY(!isString_BC(QVariant(42)));
        QVERIFY(!isString_BC(QVariant(QStringList{"a"})));
        QVERIFY(!isString_BC(QVariant()));
    }

    void filterArray_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        const QStringList fruit{"Apple", "apricot", "Banana", "grape"};
        // Matches may lie inside a word as well as at its start: "AP" finds the middle of "grape"
        // too.
        QTest::newRow("ignoring case") << fruit << "AP" << QStringList{"Apple", "apricot", "grape"};
        // An empty search returns an empty list and not the full one, so a caller that wants
        // everything shown for an empty search field must handle that itself.
        QTest::newRow("empty search") << fruit << "" << QStringList{};
        QTest::newRow("inside") << fruit << "NAN" << QStringList{"Banana"};
        QTest::newRow("none") << fruit << "kiwi" << QStringList{};
        // The result is a filtered copy in the original order, with no sorting and no removal of
        // repeats.
        QTest::newRow("duplicates kept in order")
            << QStringList{"b@x", "a@x", "b@x"} << "@X" << QStringList{"b@x", "a@x", "b@x"};
        // Case is ignored beyond ASCII, so "är" finds "Ärger". Accents still count, which is why
        // "Arm" is left out.
        QTest::newRow("outside ascii") << QStringList{"Ärger", "ärmel", "Arm"}
                                       << QStringLiteral("är") << QStringList{"Ärger", "ärmel"};
    }
    void filterArray() {
        QFETCH(QStringList, list);
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        BC_PluginCore core(QStringLiteral("Tessaro"));
        QCOMPARE(core.filterArray(list, search), expected);
    }

    // The ID and the version string are independent: the version starts empty even when an ID is
    // given, and the ID can be replaced later. A core made without an argument has a default ID.
    void coreIdentity() {
        BC_PluginCore plain;
        QCOMPARE(plain.baseID(), QStringLiteral("BrindleCove.net"));
        BC_PluginCore core(QStringLiteral("Tessaro"));
        QCOMPARE(core.baseID(), QStringLiteral("Tessaro"));
        QCOMPARE(core.versionStringForPlugin(), QString());
        core.setVersionStringForPlugin(QStringLiteral("Tessaro v1.0"));
        QCOMPARE(core.versionStringForPlugin(), QStringLiteral("Tessaro v1.0"));
        core.setBaseID(QStringLiteral("Other"));
        QCOMPARE(core.baseID(), QStringLiteral("Other"));
    }

    void googleVersion_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plug-in version") << "Tessaro v1.0"
                                         << "brindlecove.net-Tessaro-v1.0";
        QTest::newRow("several spaces") << "Tessaro v1.2 beta 3"
                                        << "brindlecove.net-Tessaro-v1.2-beta-3";
        // Every space becomes its own hyphen, with no trimming or merging: two spaces give two
        // hyphens, and the trailing space leaves a hyphen at the end.
        QTest::newRow("runs of spaces") << "Tessaro  v1.0 "
                                        << "brindlecove.net-Tessaro--v1.0-";
        QTest::newRow("tabs stay") << "Tessaro\tv1"
                                   << "brindlecove.net-Tessaro\tv1";
        // The fixed prefix keeps its hyphen even with nothing behind it. The core's ID does not
        // fill the gap, although the test sets one.
        QTest::newRow("no version") << ""
                                    << "brindlecove.net-";
    }
    void googleVersion() {
        QFETCH(QString, version);
        QFETCH(QString, expected);
        BC_PluginCore core(QStringLiteral("Tessaro"));
        core.setVersionStringForPlugin(version);
        QCOMPARE(core.versionStringInGoogleFormat(), expected);
    }

    void simpleContact_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("formatted");
        QTest::newRow("name and address") << "Jane Doe"
                                          << "jane@example.com"
                                          << "\"Jane Doe\" <jane@example.com>";
        // The address stands in for a missing name, so the quoted part is not left empty.
        QTest::newRow("no name") << ""
                                 << "jane@example.com"
                                 << "\"jane@example.com\" <jane@example.com>";
        // The word "blank" appears only when name and address are both missing. The angle brackets
        // stay, with nothing between them.
        QTest::newRow("neither") << ""
                                 << ""
                                 << "\"blank\" <>";
        QTest::newRow("no address") << "Jane"
                                    << ""
                                    << "\"Jane\" <>";
        // Text outside ASCII is kept as it is, in the name and in the domain, with no header or
        // domain encoding applied.
        QTest::newRow("outside ascii") << QStringLiteral("Zoë") << QStringLiteral("zoë@exämple.org")
                                       << QStringLiteral("\"Zoë\" <zoë@exämple.org>");
    }
    void simpleContact() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, formatted);
        const BC_SimpleContact contact(name, email);
        QCOMPARE(contact.contactName(), name);
        QCOMPARE(contact.contactEmail(), email);
        QCOMPARE(contact.fullyFormattedContact(), formatted);
    }

    // The display text is computed when the record is made and when asked to, not on every change.
    void simpleContactRecomputesOnRequest() {
        BC_SimpleContact contact;
        QCOMPARE(contact.fullyFormattedContact(), QStringLiteral("\"blank\" <>"));
        contact.setContactName(QStringLiteral("Jane"));
        contact.setContactEmail(QStringLiteral("jane@example.com"));
        // The setters leave the stored text alone, so it still describes the empty record. Code
        // that changes a contact must ask for the recomputation before it shows the text.
        QCOMPARE(contact.fullyFormattedContact(), QStringLiteral("\"blank\" <>"));
        contact.setFullyFormattedContact();
        QCOMPARE(contact.fullyFormattedContact(), QStringLiteral("\"Jane\" <jane@example.com>"));
    }
};

// This main creates a QApplication, which the hyperlink test needs because it reads the
// application font.
QTEST_MAIN(AdditionsTest)
#include "tst_additions.moc"
