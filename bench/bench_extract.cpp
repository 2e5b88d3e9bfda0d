// Extraction of one result page (block, links, GBK decoding) through the scraper's own code
// path, for pages of several sizes and for a page that makes a backtracking matcher go
// quadratic. Prints pages per second; asserts nothing.

#include "FakeEngine.h"
#include "ReferenceScrapers.h"
#include "engines/PagePattern.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

namespace {

const QStringList phrases{
    QStringLiteral("手机报价"), QStringLiteral("智能手机"), QStringLiteral("手机 壳"),
    QStringLiteral("phone case"), QStringLiteral("手机报价大全"), QStringLiteral("二手手机"),
    QStringLiteral("手机品牌排行"), QStringLiteral("手机游戏"), QStringLiteral("手机电影"),
    QStringLiteral("手机铃声")};

// A result page padded with result markup (anchors included) on both sides of the block.
QByteArray pageOfSize(qsizetype bytes)
{
    const QByteArray core = FakeEngine::baiduPage(phrases);
    const QByteArray unit = "<div class=\"result\"><h3><a href=\"http://www.example.com/x.html\" "
                            "target=\"_blank\">title</a></h3><div class=\"abs\">abstract text "
                            "of one result, long enough to look real</div></div>\n";
    QByteArray padding;
    while (padding.size() + core.size() < bytes)
        padding += unit;
    const qsizetype half = padding.size() / 2;
    return padding.left(half) + core + padding.mid(half);
}

QByteArray backtrackingPage()
{
    QByteArray page = "<html><div id=\"rs\"><table><tr>";
    while (page.size() < 1024 * 1024)
        page += "<a href=\"";
    page += "</tr></table></div></html>";
    return page;
}

// Runs the extraction for at least half a second and returns pages per second.
double pagesPerSecond(const QByteArray& page, const PagePattern& block, const PagePattern& link,
                      qsizetype& found)
{
    QElapsedTimer clock;
    clock.start();
    qint64 runs = 0;
    do {
        found = ReferenceScrapers::extractPhrases(page, block, link).size();
        ++runs;
    } while (clock.nsecsElapsed() < 500'000'000);
    return static_cast<double>(runs) * 1e9 / static_cast<double>(clock.nsecsElapsed());
}

} // namespace

int main()
{
    const PagePattern& block = ReferenceScrapers::baiduBlockPattern();
    const PagePattern& link = ReferenceScrapers::baiduLinkPattern();
    const PagePattern plainBlock(R"re(id="rs".*?</div>)re", PagePattern::Jit::Off);
    const PagePattern plainLink(R"re(<a href="(s?.*?)">([^<]*)</a>)re", PagePattern::Jit::Off);

    struct Case
    {
        const char* name;
        QByteArray page;
    };
    const Case cases[] = {{"page ~100 KB", pageOfSize(100 * 1024)},
                          {"page ~500 KB", pageOfSize(500 * 1024)},
                          {"page ~2 MB", pageOfSize(2 * 1024 * 1024)},
                          {"backtracking 1 MB", backtrackingPage()}};

    std::printf("JIT in use: %s\n", block.usesJit() && link.usesJit() ? "yes" : "no");
    std::printf("%-20s %10s %8s %16s %16s\n", "page", "bytes", "phrases", "pages/s (scraper)",
                "pages/s (no JIT)");
    for (const Case& c : cases) {
        qsizetype found = 0;
        qsizetype foundPlain = 0;
        const double rate = pagesPerSecond(c.page, block, link, found);
        const double ratePlain = pagesPerSecond(c.page, plainBlock, plainLink, foundPlain);
        std::printf("%-20s %10lld %8lld %16.1f %16.1f%s\n", c.name,
                    static_cast<long long>(c.page.size()), static_cast<long long>(found), rate,
                    ratePlain, found == foundPlain ? "" : "  (no-JIT run stopped at its limit)");
    }
    return 0;
}
