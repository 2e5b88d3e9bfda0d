// The built-in baidu and soso definitions against the scrapers' own extraction: the same
// phrases from every page the scraper tests and the fuzz seeds use, and the same query value.

#include "FakeEngine.h"
#include "ReferenceScrapers.h"
#include "engines/Charset.h"
#include "engines/Engine.h"
#include "engines/EngineCatalogue.h"
#include "engines/EngineDefinition.h"
#include "engines/Extraction.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

EngineDefinition builtIn(const QString& name)
{
    const Result<QList<EngineDefinition>> engines = builtInEngines();
    if (!engines)
        qFatal("built-in engines: %s", qPrintable(engines.errorString()));
    return *findEngine(*engines, name);
}

QByteArray gbk(const QString& text)
{
    return Gbk::encode(text).value();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

} // namespace

class TstEngineScrapers : public QObject
{
    Q_OBJECT

private slots:
    void samePhrases_data()
    {
        QTest::addColumn<QByteArray>("page");

        // The fake engine's pages for every word of the sample table.
        const QList<QByteArray> lines =
            readFile(QStringLiteral(KWGATHER_TEST_DATA "/engine/sample-words.txt")).split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
            QTest::addRow("baidu page %s", qPrintable(fields.first()))
                << FakeEngine::baiduPage(fields.mid(1));
            QTest::addRow("soso page %s", qPrintable(fields.first()))
                << FakeEngine::sosoPage(fields.mid(1));
        }

        // The fuzz seeds and the fixtures of the definitions.
        const QDir seeds(QStringLiteral(KWGATHER_TEST_DATA "/../../fuzz/corpus/extract"));
        for (const QString& name : seeds.entryList(QDir::Files))
            QTest::addRow("seed %s", qPrintable(name)) << readFile(seeds.filePath(name));
        for (const char* name : {"baidu.html", "soso.html"})
            QTest::addRow("fixture %s", name)
                << readFile(QStringLiteral(KWGATHER_TEST_DATA "/engines/") + QLatin1String(name));

        // The page shapes of the scraper tests.
        const QByteArray head =
            "<html><body><a href=\"s?wd=x\">" + gbk(QStringLiteral("块外")) + "</a>";
        const QByteArray tail =
            "<a href=\"s?wd=y\">" + gbk(QStringLiteral("块后")) + "</a></body></html>";
        const auto baidu = [&](const QByteArray& inside) {
            return head + "<div id=\"rs\"><table><tr>" + inside + "</tr></table></div>" + tail;
        };
        const auto link = [](const QByteArray& phrase) {
            return "<th><a href=\"s?wd=q\">" + phrase + "</a></th>";
        };
        QTest::newRow("no block") << (head + "<div id=\"rsx\"></div>" + tail);
        QTest::newRow("only the first block")
            << (baidu(link(gbk(QStringLiteral("第一")))) + baidu(link("second")));
        QTest::newRow("markup inside an anchor")
            << baidu("<th><a href=\"s?wd=1\"><b>" + gbk(QStringLiteral("粗")) + "</b></a></th>" +
                     link(gbk(QStringLiteral("普通"))) + link("last"));
        QTest::newRow("empty anchor") << baidu(link("") + link("b"));
        QTest::newRow("line break") << baidu(link(gbk(QStringLiteral("上\n下"))));
        QTest::newRow("not gbk") << baidu(link("ok1") + link("\xFF\xFF") + link("\x81") +
                                          link("ok2"));
        QTest::newRow("soso block")
            << QByteArray("<a href=\"/q?w=x\">out</a><div id=\"rel\"><ul><li><a href=\"/q?w=1\">" +
                          gbk(QStringLiteral("搜搜词")) + "</a></li></ul></div>");
        // A GBK lead byte right before a marker: read as GBK text it would swallow the marker's
        // first letter, read as bytes (as the scrapers do) it does not.
        QTest::newRow("lead byte before the baidu block")
            << QByteArray("\x81id=\"rs\"><a href=\"s?wd=1\">one</a></div>");
        QTest::newRow("lead byte before a soso link")
            << QByteArray("<div id=\"rel\">\x81href=\"/q?w=1\">one</a></div>");
        QTest::newRow("lead byte before a quote")
            << QByteArray("<div id=\"rs\"><a href=\"s?wd=1\x81\">\xCA\xD6</a></div>");
    }

    void samePhrases()
    {
        QFETCH(QByteArray, page);
        QCOMPARE(extract(builtIn(QStringLiteral("baidu")), page).phrases,
                 ReferenceScrapers::extractPhrases(page, ReferenceScrapers::baiduBlockPattern(),
                                                   ReferenceScrapers::baiduLinkPattern()));
        QCOMPARE(extract(builtIn(QStringLiteral("soso")), page).phrases,
                 ReferenceScrapers::extractPhrases(page, ReferenceScrapers::sosoBlockPattern(),
                                                   ReferenceScrapers::sosoLinkPattern()));
    }

    void sameUserAgent()
    {
        for (const char* name : {"baidu", "soso"})
            QCOMPARE(builtIn(QLatin1String(name)).userAgent,
                     QByteArray(ReferenceScrapers::userAgent));
    }

    void sameQueryValue_data()
    {
        QTest::addColumn<QString>("word");
        for (const char* word : {"手机", "手机 壳", " a  b ", "a&b#c%d+e", "phone-1.x_~", "\t\x7F"})
            QTest::newRow(word) << QString::fromUtf8(word);
    }

    void sameQueryValue()
    {
        QFETCH(QString, word);
        for (const char* name : {"baidu", "soso"}) {
            const Result<QByteArray> value = queryValue(builtIn(QLatin1String(name)), word);
            QVERIFY(value.ok());
            QCOMPARE(*value, ReferenceScrapers::queryValue(gbk(word)));
        }
    }
};

QTEST_GUILESS_MAIN(TstEngineScrapers)
#include "tst_enginescrapers.moc"
