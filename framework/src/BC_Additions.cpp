/*
 * Percent-encodes text for URLs, builds link-styled text and searches variant lists for strings.
 * Encoding takes two steps: the text first becomes bytes in the requested encoding, then each byte
 * is copied or escaped, so a character that does not fit yields no result rather than a damaged
 * one.
 */
#include "BC_Framework/BC_Framework.h"

#include <QStringConverter>
#include <QStringEncoder>

namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The bytes of text in a Core Foundation encoding, or nothing when a character has no form in it.
std::optional<QByteArray> encodedBytes(const QString& text, uint32_t encoding) {
    switch (encoding) {
    // Code points up to 0x7f have the same bytes in Latin-1, so toLatin1 is exact once the loop
    // has passed.
    case kCFStringEncodingASCII: {
        for (const QChar c : text) {
            if (c.unicode() > 0x7f)
                return std::nullopt;
        }
        return text.toLatin1();
    }
    // The range check must come first: toLatin1 reports no error for characters above 0xff.
    case kCFStringEncodingISOLatin1: {
        for (const QChar c : text) {
            if (c.unicode() > 0xff)
                return std::nullopt;
        }
        return text.toLatin1();
    }
    case kCFStringEncodingUTF8: {
        // Stateless makes a high surrogate at the very end count as an error instead of being held
        // back for a next call.
        QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QByteArray bytes = encoder.encode(text);
        if (encoder.hasError())
            return std::nullopt; // a lone surrogate has no UTF-8 form
        return bytes;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> urlEncodeWithCFSEncoding_BC(const QString& text, uint32_t encoding) {
    const std::optional<QByteArray> bytes = encodedBytes(text, encoding);
    if (!bytes)
        return std::nullopt;
    static const char hex[] = "0123456789ABCDEF";
    QString result;
    // Worst case: every byte becomes three characters.
    result.reserve(bytes->size() * 3);
    for (const char c : *bytes) {
        if (isUnreserved(c)) {
            result += QLatin1Char(c);
        } else {
            // char may be signed, and a negative value would index outside the table. Byte 0xE9
            // gives hex[14] and hex[9], so "%E9"; é in UTF-8 is two bytes and gives "%C3%A9".
            const auto byte = uint8_t(c);
            result += QLatin1Char('%');
            result += QLatin1Char(hex[byte >> 4]);
            result += QLatin1Char(hex[byte & 0x0f]);
        }
    }
    return result;
}

std::optional<QString> urlEncode_BC(const QString& text) {
    return urlEncodeWithCFSEncoding_BC(text, kCFStringEncodingASCII);
}

BC_AttributedString attributedStringToMimicHyperLinkWithSize(const QString& text, int32_t size) {
    BC_AttributedString attributed;
    attributed.text = text;
    attributed.font = QFont(); // the application's system font
    attributed.font.setPointSizeF(double(size));
    attributed.foregroundColor = QColor(Qt::blue);
    attributed.underlineStyle = 1;
    return attributed;
}

BC_AttributedString attributedStringToMimicHyperLink(const QString& text) {
    return attributedStringToMimicHyperLinkWithSize(text, 9);
}

bool isString_BC(const QVariant& object) {
    // Tests the stored type, not convertibility: a number or QByteArray does not count.
    return object.typeId() == QMetaType::QString;
}

std::optional<QString> getFirstStringObjectContainingString(const QVariantList& list,
                                                            const QString& search) {
    // Walks the whole list: the last match wins.
    std::optional<QString> found;
    // Every string contains the empty string, so without this the last string would match.
    if (search.isEmpty())
        return found;
    for (const QVariant& element : list) {
        if (isString_BC(element) && element.toString().contains(search, Qt::CaseSensitive))
            found = element.toString();
    }
    return found;
}
