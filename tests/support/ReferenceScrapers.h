#pragma once

// The extraction of the two GBK result-page engines ("baidu" and "soso") as it stood before
// engines were data, kept as a reference that the tests, fuzz targets and benchmarks check
// the data-driven engines against. Header only, so that the fuzz build (which builds no test
// support) can use it too.

#include "engines/Charset.h"
#include "engines/Engine.h"
#include "engines/PagePattern.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <optional>

namespace ReferenceScrapers {

// The User-Agent the original scrapers sent, and that the "baidu" and "soso" definitions
// keep.
inline constexpr char userAgent[] =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 Firefox/3.5.6";

// On the raw page: the first match of `blockPattern`, then group 2 of every match of
// `linkPattern` inside it, decoded from GBK, phrases that are not valid GBK left out.
inline QStringList extractPhrases(const QByteArray& page, const PagePattern& blockPattern,
                                  const PagePattern& linkPattern)
{
    QStringList phrases;
    const std::optional<QByteArrayView> block = blockPattern.firstMatch(page);
    if (!block)
        return phrases;
    linkPattern.forEachMatch(*block, [&phrases](const PagePattern::Groups& groups) {
        if (groups.size() < 3)
            return;
        const QByteArrayView phrase = groups[2];
        if (std::optional<QString> text = Gbk::decode(phrase.toByteArray()))
            phrases.append(*std::move(text));
    });
    return phrases;
}

inline const PagePattern& baiduBlockPattern()
{
    static const PagePattern pattern(R"re(id="rs".*?</div>)re");
    return pattern;
}

inline const PagePattern& baiduLinkPattern()
{
    static const PagePattern pattern(R"re(<a href="(s?.*?)">([^<]*)</a>)re");
    return pattern;
}

inline const PagePattern& sosoBlockPattern()
{
    static const PagePattern pattern(R"re(id="rel".*?</div>)re");
    return pattern;
}

inline const PagePattern& sosoLinkPattern()
{
    static const PagePattern pattern(R"re(href="(/q?.*?)">([^<]*)</a>)re");
    return pattern;
}

// The query value for a word's GBK bytes: its pieces between single blanks, each with every
// byte but ASCII letters, digits and "-._~" as %XX, joined with "+". Empty pieces stay, so
// "a  b" gives "a++b". Splitting the GBK bytes at 0x20 is the same as splitting the text at
// U+0020: no GBK trail byte is below 0x40.
inline QByteArray queryValue(const QByteArray& gbkWord)
{
    return queryValueOfBytes(gbkWord);
}

} // namespace ReferenceScrapers
