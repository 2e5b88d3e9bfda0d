// libFuzzer target for the GBK conversion: bytes as a page gives them (decoding) and text as
// the form gives it (encoding). Either direction is exact or refused, so whatever converts
// must convert back to what it came from.
#include "FuzzCheck.h"
#include "engines/Charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzInput(data, size);

    const std::optional<QString> text = Gbk::decode(bytes);
    if (text) {
        FUZZ_CHECK(text->isValidUtf16());
        FUZZ_CHECK(!text->contains(QChar::ReplacementCharacter));
        FUZZ_CHECK(Gbk::encode(*text) == bytes);

        // GBK has no shift state: two pieces that decode on their own decode together as the
        // two texts one after the other.
        const QByteArray head = bytes.left(bytes.size() / 2);
        const QByteArray tail = bytes.mid(bytes.size() / 2);
        const std::optional<QString> headText = Gbk::decode(head);
        const std::optional<QString> tailText = Gbk::decode(tail);
        if (headText && tailText)
            FUZZ_CHECK(*headText + *tailText == *text);
    }

    // The same bytes as UTF-8, as a word typed in the form.
    const QString word = QString::fromUtf8(bytes);
    if (const std::optional<QByteArray> encoded = Gbk::encode(word))
        FUZZ_CHECK(Gbk::decode(*encoded) == word);
    return 0;
}
