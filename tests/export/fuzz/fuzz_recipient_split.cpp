// libFuzzer target: ICU's split without a time limit, the linear reading and the bounded split
// must give the same pieces for every text.

#include "RecipientParser.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tessaro::recipients;

namespace {

// Short enough that ICU's backtracking always finishes.
constexpr size_t kMaxCharacters = 32;

QString textFrom(const uint8_t* data, size_t size) {
    QString text;
    if (size == 0)
        return text;
    if (data[0] & 1) {
        // Any UTF-16 code units, lone surrogates included.
        for (size_t i = 1; i + 1 < size && size_t(text.size()) < kMaxCharacters; i += 2)
            text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
        return text;
    }
    static const char16_t alphabet[] = u"a,\" @<>\n\r\u2028";
    for (size_t i = 1; i < size && size_t(text.size()) < kMaxCharacters; ++i)
        text += QChar(alphabet[data[i] % (std::size(alphabet) - 1)]);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = textFrom(data, size);
    const std::optional<QStringList> icu = splitWithIcu(text, 0);
    if (!icu)
        return 0; // ICU gave up (it does not on texts this short)
    if (splitLinear(text) != *icu || splitAtSeparatorCommas(text) != *icu ||
        splitAtSeparatorCommas(text, nullptr, 1) != *icu) {
        std::fprintf(stderr, "split mismatch for: %s\n", qPrintable(text));
        std::abort();
    }
    return 0;
}
