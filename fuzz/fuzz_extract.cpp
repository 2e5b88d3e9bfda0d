// libFuzzer target for the page extraction of both engines: the related-search block, the
// phrases of its links and their GBK decoding. What the patterns find is compared with plain
// searches for the markers they look for, so a wrong block or a wrong phrase fails as surely
// as a bad read does; and the built-in definitions of both engines must give the very same
// phrases as the scrapers' own extraction, but for those holding a NUL, which they leave out.
#include "FuzzCheck.h"
#include "ReferenceScrapers.h"
#include "engines/Charset.h"
#include "engines/EngineCatalogue.h"
#include "engines/EngineDefinition.h"
#include "engines/Extraction.h"
#include "engines/PagePattern.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// One engine's patterns and the literal text they start with.
struct Engine
{
    const EngineDefinition& definition;
    const PagePattern& block;
    const PagePattern& link;
    QByteArrayView blockStart; // the block is `<blockStart>.*?</div>`
    QByteArrayView linkStart;  // a link is `<linkStart>.*?">([^<]*)</a>`
};

constexpr QByteArrayView blockEnd = "</div>";

// The block `<start>.*?</div>` (with "." matching line ends) picks: from the first `start` to
// the first "</div>" behind it.
std::optional<QByteArrayView> expectedBlock(QByteArrayView page, QByteArrayView start)
{
    const qsizetype from = page.indexOf(start);
    if (from < 0)
        return std::nullopt;
    const qsizetype end = page.indexOf(blockEnd, from + start.size());
    if (end < 0)
        return std::nullopt;
    return page.sliced(from, end + blockEnd.size() - from);
}

// The phrase bytes (group 2) of every match of `<start>.*?">([^<]*)</a>` in the block, left to
// right, each search going on where the previous match ended. A link is closed at a `">`
// whose text runs up to the next "<" and that "<" opens "</a>"; a match starts at the first
// `start` that has such a close behind it and takes the nearest one.
QList<QByteArrayView> expectedPhraseBytes(QByteArrayView block, QByteArrayView start)
{
    struct Close
    {
        qsizetype quote; // where `">` is
        qsizetype end;   // where "</a>" is
    };
    std::vector<Close> closes;
    for (qsizetype q = block.indexOf("\">"); q >= 0; q = block.indexOf("\">", q + 1)) {
        const qsizetype lt = block.indexOf('<', q + 2);
        if (lt >= 0 && block.sliced(lt).startsWith("</a>"))
            closes.push_back({q, lt});
    }

    QList<QByteArrayView> phrases;
    qsizetype from = 0;
    for (qsizetype s = block.indexOf(start, from); s >= 0; s = block.indexOf(start, from)) {
        const auto close =
            std::lower_bound(closes.begin(), closes.end(), s + start.size(),
                             [](const Close& c, qsizetype position) { return c.quote < position; });
        if (close == closes.end())
            break; // no later start has a close behind it either
        phrases.append(block.sliced(close->quote + 2, close->end - close->quote - 2));
        from = close->end + 4;
    }
    return phrases;
}

void checkEngine(const QByteArray& page, const Engine& engine)
{
    const std::optional<QByteArrayView> block = engine.block.firstMatch(page);
    const std::optional<QByteArrayView> expected = expectedBlock(page, engine.blockStart);
    FUZZ_CHECK(block.has_value() == expected.has_value());
    if (block) {
        // The same span of the page, not merely equal bytes.
        FUZZ_CHECK(block->data() == expected->data() && block->size() == expected->size());
    }

    const QStringList phrases = ReferenceScrapers::extractPhrases(page, engine.block, engine.link);
    const Extraction extraction = extract(engine.definition, page);
    // The definitions leave out a phrase holding a NUL, which no line of a file may hold.
    QStringList withoutNul;
    for (const QString& phrase : phrases) {
        if (!phrase.contains(QChar(0)))
            withoutNul.append(phrase);
    }
    FUZZ_CHECK(extraction.phrases == withoutNul);
    FUZZ_CHECK(extraction.withNul == phrases.size() - withoutNul.size());
    FUZZ_CHECK(extraction.blockFound == block.has_value());
    if (!block) {
        FUZZ_CHECK(phrases.isEmpty());
        return;
    }

    QStringList decoded;
    for (const QByteArrayView bytes : expectedPhraseBytes(*block, engine.linkStart)) {
        const std::optional<QString> text = Gbk::decode(bytes.toByteArray());
        if (!text)
            continue;
        // What is written is what the page said: the phrase goes back to the same GBK bytes.
        FUZZ_CHECK(Gbk::encode(*text) == bytes.toByteArray());
        FUZZ_CHECK(!text->contains(QLatin1Char('<')));
        decoded.append(*text);
    }
    FUZZ_CHECK(phrases == decoded);
}

const EngineDefinition& builtIn(const char* name)
{
    static const QList<EngineDefinition> engines = builtInEngines().value();
    return *std::find_if(engines.begin(), engines.end(), [name](const EngineDefinition& engine) {
        return engine.name == QLatin1String(name);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray page = fuzzInput(data, size);
    checkEngine(page, {builtIn("baidu"), ReferenceScrapers::baiduBlockPattern(),
                       ReferenceScrapers::baiduLinkPattern(), "id=\"rs\"", "<a href=\""});
    // Soso's link pattern is `href="(/q?.*?)">...`: the slash is required, the "q" is not.
    checkEngine(page, {builtIn("soso"), ReferenceScrapers::sosoBlockPattern(),
                       ReferenceScrapers::sosoLinkPattern(), "id=\"rel\"", "href=\"/"});
    return 0;
}
