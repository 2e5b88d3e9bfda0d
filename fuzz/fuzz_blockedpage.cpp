// libFuzzer target for telling a verification page from a page without related searches:
// the first line of the input is the final address, the rest the page.
#include "FuzzCheck.h"
#include "engines/BlockedPage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArray finalUrl = lineEnd < 0 ? input : input.left(lineEnd);
    const QByteArray page = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);

    // The title is a piece of the page, behind its "<title" and no longer than the cap.
    const QByteArrayView title = BlockedPage::titleOf(page);
    if (!title.isEmpty()) {
        FUZZ_CHECK(title.data() > page.constData() + 6);
        FUZZ_CHECK(title.data() + title.size() <= page.constData() + page.size());
        FUZZ_CHECK(title.size() <= 64 * 1024);
    }

    const bool blocked = BlockedPage::isVerificationPage(QStringLiteral("www.baidu.com"), finalUrl, page);
    // The engine's own address with a plain path and no title sign is never a block.
    if (!title.contains("\xE9\xAA\x8C") && !title.contains("\xE8\xAE\xBF") &&
        !title.contains("\xB0\xB2") && !title.contains("\xD1\xE9") && !title.contains("\xB7\xC3"))
        FUZZ_CHECK(!BlockedPage::isVerificationPage(QStringLiteral("www.baidu.com"),
                                                    "http://www.baidu.com/s?wd=x", page));
    (void)blocked;
    return 0;
}
