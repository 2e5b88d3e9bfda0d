// libFuzzer target for the query value of a search request. The engines read it as a form
// value: "+" is a blank, %XX the byte XX, and "&", "#" or a blank would end it. Reading the
// value that way must give back the word's GBK bytes exactly.
#include "FuzzCheck.h"
#include "ReferenceScrapers.h"
#include "engines/Charset.h"

namespace {

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is never written
}

// The value as a form reader decodes it; nothing when it holds a byte that a form value
// cannot carry as it is, or a broken escape.
std::optional<QByteArray> formDecode(const QByteArray& value)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            if (i + 2 >= value.size())
                return std::nullopt;
            const int high = hexValue(value[i + 1]);
            const int low = hexValue(value[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (isUnreserved(c)) {
            bytes.append(c);
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

void checkWord(const QByteArray& gbkWord)
{
    const QByteArray value = ReferenceScrapers::queryValue(gbkWord);
    FUZZ_CHECK(formDecode(value) == gbkWord);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Any bytes, and the input read as a typed word in its GBK form when it has one, as the
    // scrapers send it.
    const QByteArray bytes = fuzzInput(data, size);
    checkWord(bytes);
    if (const std::optional<QByteArray> gbk = Gbk::encode(QString::fromUtf8(bytes)))
        checkWord(*gbk);
    return 0;
}
