// The scrapers against the fake engine over loopback, with a real output file and a real
// Berkeley DB store in a temporary working folder.

#include "FakeEngine.h"
#include "Limits.h"
#include "ReferenceScrapers.h"
#include "TempWorkDir.h"
#include "engines/Charset.h"
#include "engines/PagePattern.h"
#include "net/AdAddress.h"
#include "run/MySele.h"
#include "store/OutputFile.h"
#include "store/SeenWordStore.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// The exact User-Agent field every search request must carry; exactRequest, redirects and
// proxyOfTheEnvironment compare it byte for byte against what the engine received.
const QByteArray userAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 Firefox/3.5.6";

// Unwraps the result of Gbk::encode with value() and no check, so the tests pass it only text that
// has a GBK form.
QByteArray gbk(const QString& text) { return Gbk::encode(text).value(); }

// Builds the bytes the output file should hold after the given phrases are written: each phrase as
// UTF-8, any "\n" inside it widened to "\r\n", and every line ended by "\r\n". For example {"a",
// "b"} gives "a\r\nb\r\n", and an empty list gives no bytes at all, which is what a file with
// nothing written holds.
QByteArray utf8Lines(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8().replace("\n", "\r\n") + "\r\n";
    return bytes;
}

// Rebuilds each received header field as "Name: value" in arrival order, so comparing against a
// list checks the set of fields, their spelling and their order at once.
QByteArrayList headerLines(const FakeEngine::Request& request)
{
    QByteArrayList lines;
    for (const auto& [name, value] : request.headers)
        lines << name + ": " + value;
    return lines;
}

// Takes the target out of each request line. A line that does not split into exactly three
// space-separated parts is kept whole, so a malformed line still shows up in the comparison. For
// example "GET /s?wd=ab HTTP/1.1" gives "/s?wd=ab".
QByteArrayList targets(const QList<FakeEngine::Request>& requests)
{
    QByteArrayList list;
    for (const FakeEngine::Request& request : requests) {
        const QList<QByteArray> parts = request.requestLine.split(' ');
        list << (parts.size() == 3 ? parts[1] : request.requestLine);
    }
    return list;
}

// Returns the value of the first field whose name matches in any case; with no match it returns
// empty bytes, which never equals the nonempty User-Agent or Host the tests expect.
QByteArray headerValue(const FakeEngine::Request& request, const QByteArray& name)
{
    for (const auto& [field, value] : request.headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The body is the fake engine's results page listing the phrases; every other Reply field, the
// status included, keeps its default.
FakeEngine::Reply pageReply(const QStringList& phrases)
{
    FakeEngine::Reply reply;
    reply.body = FakeEngine::baiduPage(phrases);
    return reply;
}

// Everything one scraper works on: the output file and the store in a fresh working folder,
// and the log lines it produced.
struct Run
{
    // Declared before the output file and the store, so it is built before them and destroyed
    // after them, and the folder outlives both files kept in it.
    TempWorkDir dir;
    OutputFile output;
    SeenWordStore store;
    // Every line the scraper logs, in order. Tests clear it between queries so that each check
    // sees one query alone.
    QStringList log;

    // The && stops at the first failure, so a file that cannot be opened leaves the store
    // uncreated. Callers wrap this in QVERIFY and stop the test on false.
    bool open()
    {
        return output.open(dir.filePath(QStringLiteral("words.txt"))) &&
               store.create(dir.filePath(QStringLiteral("seen.db")));
    }
    // Reads the output file back by its path, so the checks see what reached the disk.
    QByteArray fileBytes()
    {
        return readAll(dir.filePath(QStringLiteral("words.txt")));
    }
    // Any name other than "soso" or "google" gives the Baidu scraper. The default filter returns 1
    // for every phrase; filterBeforeStore shows that 1 lets a phrase through and 0 rejects it. The
    // logger captures this Run, so the Run must outlive the scraper, as it does in every test here
    // because the scraper is declared after the Run.
    std::unique_ptr<MySele> scraper(const QString& engine,
                                    MySele::Filter filter = [](const QString&) { return 1; })
    {
        LogFunction logger = [this](const QString& line) { log << line; };
        if (engine == QLatin1String("soso"))
            return std::make_unique<MySeleSoso>(&output, logger, &store, std::move(filter));
        if (engine == QLatin1String("google"))
            return std::make_unique<MySeleGoogle>(&output, logger, &store, std::move(filter));
        return std::make_unique<MySeleBaidu>(&output, logger, &store, std::move(filter));
    }
};

// Sets the keyword as GBK bytes and runs one query. numIndex is the running total that the log
// numbering continues from: with 40, the first phrase written is logged as "41 ..." (see
// writesAndNumbers). Returns the scraper's result code, 0 when the query went through.
int gather(MySele& scraper, const QString& word, qint64 numIndex = 0)
{
    scraper.setKeyword(gbk(word));
    return scraper.GatherKeyword(numIndex);
}

// Standard output of the process, captured into a file while the object lives.
class StdoutCapture
{
public:
    // Flushes stdio first so that output buffered earlier still goes to the real standard output.
    // It then keeps a duplicate of descriptor 1 for restoring, and points descriptor 1 at a file
    // in its own temporary folder. The descriptor returned by open is closed right after dup2,
    // because descriptor 1 now refers to the same file.
    StdoutCapture()
    {
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(file.filePath(QStringLiteral("stdout")).toLocal8Bit().constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Restores standard output if text() was never called, so a test that fails early does not
    // leave the process writing into the capture file.
    ~StdoutCapture() { restore(); }
    // Restores standard output before reading, so everything flushed so far is in the file and
    // later output goes back to the terminal. A second call reads the same file again, because
    // restore has nothing left to do.
    QString text()
    {
        restore();
        return QString::fromUtf8(readAll(file.filePath(QStringLiteral("stdout"))));
    }

private:
    // saved set to -1 marks standard output as already restored, which lets both text() and the
    // destructor call this. The flush before dup2 sends the bytes still buffered into the capture
    // file rather than to the real standard output.
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        saved = -1;
    }
    QTemporaryDir file;
    int saved = -1;
};

// One step of a redirect chain: the reply at `path` ("" for the first request, the word).
struct Hop
{
    // Empty means the reply to the query for the word "ab"; otherwise the path that the fake
    // engine answers with this hop.
    QByteArray path;
    int status = 302;
    // Values may contain "{port}", which redirects() replaces with the engine's port before
    // setting the reply.
    QList<std::pair<QByteArray, QByteArray>> headers;
};
using Chain = QList<Hop>;

// A hop whose only header field is Location.
Hop redirect(const QByteArray& path, int status, const QByteArray& location)
{
    return {path, status, {{"Location", location}}};
}

} // namespace

// Lets Chain be a QTest data column, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(Chain)

class TstScrapers : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeEngine> engine;

private slots:
    // Both spellings are set to "*" so that requests to the loopback engine never go through a
    // proxy named in the caller's environment. proxyOfTheEnvironment clears them for one query and
    // then sets them back.
    void initTestCase()
    {
        qputenv("no_proxy", "*");
        qputenv("NO_PROXY", "*");
    }

    // QTest calls this before every test function and every data row, so each run gets a new
    // engine with no recorded requests and no replies set. Both host variables are set again here,
    // which undoes the unreachable address that the "refused" row of requestFailures puts in them.
    // The timeout variable is cleared so the scrapers use their default.
    void init()
    {
        engine = std::make_unique<FakeEngine>();
        QVERIFY(engine->isListening());
        qputenv("KWGATHER_BAIDU_HOST", engine->host().toUtf8());
        qputenv("KWGATHER_SOSO_HOST", engine->host().toUtf8());
        qunsetenv("KWGATHER_HTTP_TIMEOUT");
    }

    // Destroying the engine stops it. The timeout is cleared here too, so a test that set it and
    // then failed does not slow the tests after it.
    void cleanup()
    {
        engine.reset();
        qunsetenv("KWGATHER_HTTP_TIMEOUT");
    }

    // The request as the engine received it: the request line with the query value built
    // from the word, then exactly four header fields in this order.
    void exactRequest_data()
    {
        QTest::addColumn<QString>("engineName");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QByteArray>("target");

        // Taken together, the rows show how the query value is built: each blank becomes "+",
        // reserved characters become uppercase percent-escapes, and letters, digits and "-._~"
        // stay as they are. GBK bytes are escaped byte by byte. Soso uses "/q?w=" where Baidu uses
        // "/s?wd=".
        QTest::newRow("plain") << "baidu" << "ab" << QByteArray("/s?wd=ab");
        QTest::newRow("blank joins with +") << "baidu" << "a b" << QByteArray("/s?wd=a+b");
        QTest::newRow("double blank") << "baidu" << "a  b" << QByteArray("/s?wd=a++b");
        QTest::newRow("leading blank") << "baidu" << " ab" << QByteArray("/s?wd=+ab");
        QTest::newRow("trailing blank") << "baidu" << "ab " << QByteArray("/s?wd=ab+");
        QTest::newRow("ampersand") << "baidu" << "a&b" << QByteArray("/s?wd=a%26b");
        QTest::newRow("hash") << "baidu" << "a#b" << QByteArray("/s?wd=a%23b");
        QTest::newRow("percent") << "baidu" << "a%b" << QByteArray("/s?wd=a%25b");
        QTest::newRow("plus") << "baidu" << "a+b" << QByteArray("/s?wd=a%2Bb");
        QTest::newRow("reserved and unreserved")
            << "baidu" << "a/b?c=d-._~Z9" << QByteArray("/s?wd=a%2Fb%3Fc%3Dd-._~Z9");
        QTest::newRow("gbk bytes") << "baidu" << QStringLiteral("面包")
                                   << QByteArray("/s?wd=%C3%E6%B0%FC");
        QTest::newRow("gbk with blank") << "baidu" << QStringLiteral("手机 壳")
                                        << QByteArray("/s?wd=%CA%D6%BB%FA+%BF%C7");
        QTest::newRow("soso gbk with blank") << "soso" << QStringLiteral("手机 壳")
                                             << QByteArray("/q?w=%CA%D6%BB%FA+%BF%C7");
        QTest::newRow("soso plus and blank") << "soso" << "a+ b" << QByteArray("/q?w=a%2B+b");
    }

    void exactRequest()
    {
        QFETCH(QString, engineName);
        QFETCH(QString, word);
        QFETCH(QByteArray, target);

        Run run;
        QVERIFY(run.open());
        QCOMPARE(gather(*run.scraper(engineName), word), 0);

        const QList<FakeEngine::Request> requests = engine->requests();
        // Exactly one request: the query neither retries nor sends anything before the search.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].requestLine, "GET " + target + " HTTP/1.1");
        const QByteArrayList expectedHeaders{"Accept-Encoding: identity",
                                             "Host: " + engine->host().toUtf8(),
                                             "Connection: close", "User-Agent: " + userAgent};
        QCOMPARE(headerLines(requests[0]), expectedHeaders);
        // The fake engine decodes the query value back into text, so this checks that the encoding
        // can be reversed, not just its bytes.
        QCOMPARE(requests[0].word, word); // the engine reads back the word that was meant
    }

    // Fewer than two characters: nothing is asked, logged or written.
    void wordLength_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("asks");

        // Length is counted in characters: the empty word and every single-character row ask
        // nothing, even a Chinese character that takes more than one byte in GBK.
        QTest::newRow("0 characters") << QString() << false;
        QTest::newRow("1 character") << "a" << false;
        QTest::newRow("1 chinese character") << QStringLiteral("面") << false;
        QTest::newRow("1 blank") << " " << false;
        QTest::newRow("2 characters") << "ab" << true;
        QTest::newRow("2 chinese characters") << QStringLiteral("面包") << true;
        // A blank counts as a character, so "a " is long enough and gets asked.
        QTest::newRow("character and blank") << "a " << true;
    }

    void wordLength()
    {
        QFETCH(QString, word);
        QFETCH(bool, asks);

        engine->setPhrases(word, {QStringLiteral("结果")});
        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(QStringLiteral("baidu"));
        QCOMPARE(gather(*scraper, word), 0);
        QCOMPARE(engine->requests().size(), asks ? 1 : 0);
        // With numIndex 0, the single phrase is logged with the number 1.
        QCOMPARE(run.log, asks ? QStringList{QStringLiteral("1 结果")} : QStringList());
        QCOMPARE(run.fileBytes(), asks ? utf8Lines({QStringLiteral("结果")}) : QByteArray());
    }

    // A successful query first, so that the checks after the bad keyword show the scraper
    // forgetting the previous query's last word and count.
    void keywordNotGbk()
    {
        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(QStringLiteral("baidu"));
        engine->setPhrases(QStringLiteral("面包"), {QStringLiteral("面包店")});
        QCOMPARE(gather(*scraper, QStringLiteral("面包")), 0);
        run.log.clear();

        // These bytes are not valid GBK, so the scraper cannot build a query from them.
        scraper->setKeyword(QByteArray("\xFF\xFE"));
        QCOMPARE(scraper->GatherKeyword(0), 0);
        QCOMPARE(run.log.size(), 1);
        QVERIFY2(run.log[0].startsWith(QStringLiteral("查询词无法按GBK编码发送：")),
                 qPrintable(run.log[0]));
        // The count is still 1, from the first query: the bad keyword sent nothing and still
        // returned 0.
        QCOMPARE(engine->requests().size(), 1);
        QCOMPARE(scraper->GetLastWriteWord(), QString());
        QCOMPARE(scraper->GetWordNumThisTime(), 0);
    }

    // The Google scraper logs its own name and nothing else: it sends no request, writes nothing,
    // and returns 0.
    void googleOnlyLogs()
    {
        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(QStringLiteral("google"));
        QCOMPARE(gather(*scraper, QStringLiteral("面包")), 0);
        QCOMPARE(run.log, QStringList{QStringLiteral("google")});
        QVERIFY(engine->requests().isEmpty());
        QCOMPARE(run.fileBytes(), QByteArray());
    }

    // Redirect chains. The first hop (path "") answers the word "ab"; "{port}" stands for the
    // engine's port.
    void redirects_data()
    {
        QTest::addColumn<Chain>("chain");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QByteArrayList>("targets");
        // Empty means the last request should carry the engine's own Host; otherwise it is the
        // expected Host, with "{port}" replaced.
        QTest::addColumn<QByteArray>("lastHost");

        const QStringList arrived{QStringLiteral("1 到达")};
        const QByteArray start = "/s?wd=ab";
        // These four statuses are followed: the log shows the final page's phrase, and the targets
        // show the redirect target asked next.
        for (int status : {301, 302, 303, 307}) {
            QTest::addRow("%d followed", status)
                << Chain{redirect("", status, "/r/final")} << 0 << arrived
                << QByteArrayList{start, "/r/final"} << QByteArray();
        }
        // 308, 300 and 304 are not followed. The query fails with -1, and the log names the
        // status.
        for (int status : {308, 300, 304}) {
            QTest::addRow("%d fails", status)
                << Chain{redirect("", status, "/r/final")} << -1
                << QStringList{QStringLiteral("Http 访问异常 error code%1").arg(status)}
                << QByteArrayList{start} << QByteArray();
        }
        // With no Location field, a URI field is followed instead.
        QTest::newRow("uri field") << Chain{{"", 302, {{"URI", "/r/final"}}}} << 0 << arrived
                                   << QByteArrayList{start, "/r/final"} << QByteArray();
        // Location is used even when URI comes first in the reply.
        QTest::newRow("location before uri")
            << Chain{{"", 302, {{"URI", "/r/wrong"}, {"Location", "/r/final"}}}} << 0 << arrived
            << QByteArrayList{start, "/r/final"} << QByteArray();
        QTest::newRow("field names in any case")
            << Chain{{"", 301, {{"lOcAtIoN", "/r/final"}}}} << 0 << arrived
            << QByteArrayList{start, "/r/final"} << QByteArray();
        QTest::newRow("neither field")
            << Chain{{"", 302, {{"Content-Location", "/r/final"}}}} << -1
            << QStringList{QStringLiteral("Http 访问异常 error code302")}
            << QByteArrayList{start} << QByteArray();
        // Only an http address is followed; an ftp one fails the query with the redirect's status.
        QTest::newRow("not an http address")
            << Chain{redirect("", 301, "ftp://127.0.0.1/r/final")} << -1
            << QStringList{QStringLiteral("Http 访问异常 error code301")}
            << QByteArrayList{start} << QByteArray();
        // Each target is resolved against the address just asked. "two" against /r/dir/one gives
        // /r/dir/two, "../three" against /r/dir/two gives /r/three, "?q=4" replaces only the
        // query, and "final" against /r/three?q=4 gives /r/final.
        QTest::newRow("relative to the address just requested")
            << Chain{redirect("", 302, "/r/dir/one"), redirect("/r/dir/one", 302, "two"),
                     redirect("/r/dir/two", 302, "../three"),
                     redirect("/r/three", 302, "?q=4"), redirect("/r/three?q=4", 302, "final")}
            << 0 << arrived
            << QByteArrayList{start, "/r/dir/one", "/r/dir/two", "/r/three", "/r/three?q=4",
                              "/r/final"}
            << QByteArray();
        // An absolute address is followed, and its request carries that address's host and port in
        // Host.
        QTest::newRow("absolute address, own host")
            << Chain{redirect("", 302, "http://localhost:{port}/r/final")} << 0 << arrived
            << QByteArrayList{start, "/r/final"} << QByteArray("localhost:{port}");
        // Blanks in the path and in the query are sent as %20, not as "+" the way blanks in the
        // search word are.
        QTest::newRow("blanks sent as %20")
            << Chain{redirect("", 302, "/r/a b/c d?e f"), redirect("/r/a%20b/c%20d?e%20f", 302,
                                                                   "/r/final")}
            << 0 << arrived << QByteArrayList{start, "/r/a%20b/c%20d?e%20f", "/r/final"}
            << QByteArray();

        // Ten distinct addresses may be redirected to; the redirect after that fails.
        Chain ten{redirect("", 302, "/r/1")};
        // tenTargets holds the query target followed by /r/1 through /r/10. The chain ten holds
        // the first redirect plus /r/1 to /r/2 up to /r/9 to /r/10. Each row then adds its own
        // reply for /r/10.
        QByteArrayList tenTargets{start};
        for (int i = 1; i <= 10; ++i) {
            tenTargets << "/r/" + QByteArray::number(i);
            if (i < 10)
                ten << redirect("/r/" + QByteArray::number(i), 302, "/r/" + QByteArray::number(i + 1));
        }
        // Going from /r/10 to /r/final would reach an eleventh distinct address, so /r/final is
        // never asked and the query fails with the 302.
        QTest::newRow("10 distinct addresses")
            << (Chain(ten) << redirect("/r/10", 302, "/r/final")) << -1
            << QStringList{QStringLiteral("Http 访问异常 error code302")} << tenTargets
            << QByteArray();
        // /r/10 answers 200 with an empty body, so the query succeeds with no block, no log and 0.
        QTest::newRow("10 distinct addresses, the tenth answers")
            << (Chain(ten) << Hop{"/r/10", 200, {}}) << 0 << QStringList() << tenTargets
            << QByteArray();
        // After ten addresses, even a redirect back to /r/1, which was already visited, is
        // refused. The log carries that redirect's own status, 307.
        QTest::newRow("11th address refused with its redirect's status")
            << (Chain(ten) << redirect("/r/10", 307, "/r/1")) << -1
            << QStringList{QStringLiteral("Http 访问异常 error code307")} << tenTargets
            << QByteArray();

        // One address may be led to four times; the fifth fails.
        QTest::newRow("loop on one address")
            << Chain{redirect("", 301, "/r/loop"), redirect("/r/loop", 303, "/r/loop")} << -1
            << QStringList{QStringLiteral("Http 访问异常 error code303")}
            << QByteArrayList{start, "/r/loop", "/r/loop", "/r/loop", "/r/loop"} << QByteArray();
        // The query target redirects to itself: the original request plus four returns make five
        // requests, and the fifth redirect is refused.
        QTest::newRow("loop back to the first address")
            << Chain{redirect("", 302, start)} << -1
            << QStringList{QStringLiteral("Http 访问异常 error code302")}
            << QByteArrayList{start, start, start, start, start} << QByteArray();
        // /r/a and /r/b are each reached four times in turn; the next 307 to /r/a would be a fifth
        // visit and is refused.
        QTest::newRow("two addresses in turn")
            << Chain{redirect("", 302, "/r/a"), redirect("/r/a", 302, "/r/b"),
                     redirect("/r/b", 307, "/r/a")}
            << -1 << QStringList{QStringLiteral("Http 访问异常 error code307")}
            << QByteArrayList{start, "/r/a", "/r/b", "/r/a", "/r/b", "/r/a", "/r/b", "/r/a",
                              "/r/b"}
            << QByteArray();
    }

    void redirects()
    {
        QFETCH(Chain, chain);
        QFETCH(int, result);
        QFETCH(QStringList, log);
        QFETCH(QByteArrayList, targets);
        QFETCH(QByteArray, lastHost);

        const QByteArray port = QByteArray::number(engine->port());
        // The loop works on a copy of each hop, so replacing "{port}" does not change the row's
        // data.
        for (Hop hop : chain) {
            FakeEngine::Reply reply;
            reply.status = hop.status;
            for (auto& [name, value] : hop.headers)
                value.replace("{port}", port);
            reply.headers = hop.headers;
            // The first hop answers the search for "ab" itself, not a path.
            if (hop.path.isEmpty())
                engine->setReply(QStringLiteral("ab"), reply);
            else
                engine->setPathReply(hop.path, reply);
        }
        // /r/final always answers with a page listing "到达", so every chain that reaches it logs "1
        // 到达".
        engine->setPathReply("/r/final", pageReply({QStringLiteral("到达")}));

        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(QStringLiteral("baidu"));
        QCOMPARE(gather(*scraper, QStringLiteral("ab")), result);
        QCOMPARE(run.log, log);
        const QList<FakeEngine::Request> requests = engine->requests();
        QCOMPARE(::targets(requests), targets);
        // Every hop is asked the same way, with the Host of its own address.
        for (const FakeEngine::Request& request : requests) {
            QCOMPARE(request.requestLine.left(4), QByteArray("GET "));
            QCOMPARE(request.headers.size(), 4);
            QCOMPARE(headerValue(request, "User-Agent"), userAgent);
        }
        // lastHost is the local fetched copy, so replacing "{port}" in it changes only this run.
        QCOMPARE(headerValue(requests.last(), "Host"),
                 lastHost.isEmpty() ? engine->host().toUtf8() : lastHost.replace("{port}", port));
        // A failed chain writes nothing to the file.
        if (result != 0)
            QCOMPARE(run.fileBytes(), QByteArray());
    }

    // A request that fails: one log line, -1, nothing written, and the state of the previous
    // successful query gone.
    void requestFailures_data()
    {
        QTest::addColumn<QString>("engineName");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");        // how the answer goes wrong besides its status
        QTest::addColumn<QString>("expectedLog");  // exact, or part of the transport message
        QTest::addColumn<int>("curlCode");         // 0: a status failure

        QTest::newRow("404") << "baidu" << 404 << QString()
                             << QStringLiteral("Http 访问异常 error code404") << 0;
        QTest::newRow("500") << "baidu" << 500 << QString()
                             << QStringLiteral("Http 访问异常 error code500") << 0;
        QTest::newRow("204") << "soso" << 204 << QString()
                             << QStringLiteral("Http 访问异常 error code204") << 0;
        QTest::newRow("soso 503") << "soso" << 503 << QString()
                                  << QStringLiteral("Http 访问异常 error code503") << 0;
        // The status is never sent in this row; the host variables are pointed at an address where
        // the row expects the connection to be refused.
        QTest::newRow("refused") << "baidu" << 200 << "refused"
                                 << QStringLiteral("Couldn't connect") << 7;
        QTest::newRow("time-out") << "baidu" << 200 << "slow" << QStringLiteral("timed out") << 28;
        QTest::newRow("cut short") << "soso" << 200 << "cut short"
                                   << QStringLiteral("transfer closed") << 18;
        QTest::newRow("closed without answer") << "baidu" << 200 << "close"
                                               << QStringLiteral("Empty reply") << 52;
        QTest::newRow("no status line") << "baidu" << 200 << "body only"
                                        << QStringLiteral("HTTP/0.9") << 1;
        // The body is the two pages plus Limits::Net::maxBodyBytes filler bytes, so it is longer
        // than that limit whatever the length of the pages.
        QTest::newRow("reply past 8 MiB") << "baidu" << 200 << "oversized"
                                          << QStringLiteral("回复过大") << 23;
    }

    void requestFailures()
    {
        QFETCH(QString, engineName);
        QFETCH(int, status);
        QFETCH(QString, fault);
        QFETCH(QString, expectedLog);
        QFETCH(int, curlCode);

        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(engineName);
        engine->setPhrases(QStringLiteral("好的"), {QStringLiteral("好的词")});
        // A first query that succeeds and counts one phrase, so the failing query after it can be
        // seen to reset that count.
        QCOMPARE(gather(*scraper, QStringLiteral("好的")), 0);
        QCOMPARE(scraper->GetWordNumThisTime(), 1);
        run.log.clear();

        FakeEngine::Reply reply;
        reply.status = status;
        // Both engines' pages are in the body, so a scraper of either engine would find "失败" if
        // the reply were read at all.
        reply.body = FakeEngine::baiduPage({QStringLiteral("失败")}) +
                     FakeEngine::sosoPage({QStringLiteral("失败")});
        // A delay of 3000 ms against the one-second limit set below for this row.
        reply.delayMs = fault == QLatin1String("slow") ? 3000 : 0;
        reply.cutShort = fault == QLatin1String("cut short");
        reply.closeWithoutAnswer = fault == QLatin1String("close");
        reply.bodyOnly = fault == QLatin1String("body only");
        if (fault == QLatin1String("oversized"))
            reply.body += QByteArray(Limits::Net::maxBodyBytes, 'x');
        engine->setReply(QStringLiteral("坏的"), reply);
        // The limit is read from the environment; cleanup clears it again.
        if (fault == QLatin1String("slow"))
            qputenv("KWGATHER_HTTP_TIMEOUT", "1");
        if (fault == QLatin1String("refused")) {
            qputenv("KWGATHER_BAIDU_HOST", "127.0.0.1:9");
            qputenv("KWGATHER_SOSO_HOST", "127.0.0.1:9");
        }

        // Standard output is captured only around the failing query, so the trace checks see this
        // query's output and nothing else.
        StdoutCapture captured;
        QCOMPARE(gather(*scraper, QStringLiteral("坏的"), 10), MySele::RequestFailed);
        const QString traced = captured.text();

        QCOMPARE(run.log.size(), 1);
        // A status failure logs the exact line and prints nothing on standard output.
        if (curlCode == 0) {
            QCOMPARE(run.log[0], expectedLog);
            QCOMPARE(traced, QString());
        } else {
            // A transport failure logs "网络异常 reason" followed by the message, and prints
            // "Reason:", two blanks, the code and the same message.
            const QString prefix = QStringLiteral("网络异常 reason");
            QVERIFY2(run.log[0].startsWith(prefix) && run.log[0].contains(expectedLog),
                     qPrintable(run.log[0]));
            const QString message = run.log[0].mid(prefix.size());
            QCOMPARE(traced, QStringLiteral("Reason:  %1 %2\n").arg(curlCode).arg(message));
        }
        // The file still holds only the first query's phrase.
        QCOMPARE(run.fileBytes(), utf8Lines({QStringLiteral("好的词")}));
        // The store gained nothing from the failed query.
        QVERIFY(!run.store.contains(QStringLiteral("失败").toUtf8()));
        QCOMPARE(scraper->GetLastWriteWord(), QString());
        QCOMPARE(scraper->GetWordNumThisTime(), 0);
    }

    // The time limit covers the whole exchange: two slow hops together run out of it.
    void timeLimitCoversRedirects()
    {
        // Each hop waits 700 ms. Either one alone fits in the one-second limit, but the 1400 ms
        // they take together do not.
        qputenv("KWGATHER_HTTP_TIMEOUT", "1");
        FakeEngine::Reply first;
        first.status = 302;
        first.headers = {{"Location", "/r/slow"}};
        first.delayMs = 700;
        engine->setReply(QStringLiteral("ab"), first);
        FakeEngine::Reply second = pageReply({QStringLiteral("太慢")});
        second.delayMs = 700;
        engine->setPathReply("/r/slow", second);

        Run run;
        QVERIFY(run.open());
        QCOMPARE(gather(*run.scraper(QStringLiteral("baidu")), QStringLiteral("ab")),
                 MySele::RequestFailed);
        // Both hops were asked, so the limit ran out during the second one, not on the first.
        QCOMPARE(targets(engine->requests()), (QByteArrayList{"/s?wd=ab", "/r/slow"}));
        QCOMPARE(run.log.size(), 1);
        QVERIFY2(run.log[0].startsWith(QStringLiteral("网络异常 reason")), qPrintable(run.log[0]));
        QCOMPARE(run.fileBytes(), QByteArray());
    }

    // A proxy named by the environment is used: it gets the whole address, the Host of the
    // engine and no field of its own.
    void proxyOfTheEnvironment()
    {
        engine->setPhrases(QStringLiteral("ab"), {QStringLiteral("经代理")});
        // Names under .invalid are reserved and never resolve, so the query can reach the engine
        // only through the proxy.
        qputenv("KWGATHER_BAIDU_HOST", "engine.invalid:8080");
        qputenv("http_proxy", "http://" + engine->host().toUtf8());
        // Empty values, so the "*" that initTestCase set does not bypass the proxy for this query.
        qputenv("no_proxy", "");
        qputenv("NO_PROXY", "");

        Run run;
        QVERIFY(run.open());
        const int result = gather(*run.scraper(QStringLiteral("baidu")), QStringLiteral("ab"));
        // The proxy settings are put back right after the query, before any QCOMPARE can return
        // early and leave them set for later tests.
        qunsetenv("http_proxy");
        qputenv("no_proxy", "*");
        qputenv("NO_PROXY", "*");

        QCOMPARE(result, 0);
        QCOMPARE(run.log, QStringList{QStringLiteral("1 经代理")});
        const QList<FakeEngine::Request> requests = engine->requests();
        QCOMPARE(requests.size(), 1);
        // A request to a proxy uses the absolute address as its target.
        QCOMPARE(requests[0].requestLine,
                 QByteArray("GET http://engine.invalid:8080/s?wd=ab HTTP/1.1"));
        const QByteArrayList expectedHeaders{"Accept-Encoding: identity",
                                             "Host: engine.invalid:8080", "Connection: close",
                                             "User-Agent: " + userAgent};
        QCOMPARE(headerLines(requests[0]), expectedHeaders);
    }

    // Any final 200 or 206 is read to its end, whatever its content type.
    void finalStatusRead_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("200 html") << 200 << QByteArray("text/html; charset=gb2312");
        QTest::newRow("200 binary") << 200 << QByteArray("application/octet-stream");
        QTest::newRow("206") << 206 << QByteArray("text/plain");
    }

    void finalStatusRead()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);

        // A long page, so the block sits well past the first chunk that arrives.
        FakeEngine::Reply reply;
        reply.status = status;
        reply.headers = {{"Content-Type", contentType}};
        // 300 KiB of blanks ahead of the page, so the block arrives well after the start of the
        // body.
        reply.body = QByteArray(300 * 1024, ' ') + FakeEngine::baiduPage({QStringLiteral("读完")});
        engine->setReply(QStringLiteral("ab"), reply);

        Run run;
        QVERIFY(run.open());
        QCOMPARE(gather(*run.scraper(QStringLiteral("baidu")), QStringLiteral("ab")), 0);
        QCOMPARE(run.log, QStringList{QStringLiteral("1 读完")});
    }

    // How the block and the links are cut out of a page. Bodies are raw bytes.
    void pageShapes_data()
    {
        QTest::addColumn<QString>("engineName");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("written");

        // A link before the block that must not be taken.
        const QByteArray head = "<html><body><a href=\"s?wd=x\">" + gbk(QStringLiteral("块外")) +
                                "</a>";
        // A link after the block that must not be taken either.
        const QByteArray tail = "<a href=\"s?wd=y\">" + gbk(QStringLiteral("块后")) +
                                "</a></body></html>";
        // Wraps the given cells in the Baidu block, between head and tail.
        const auto baidu = [&](const QByteArray& inside) {
            return head + "<div id=\"rs\"><table><tr>" + inside + "</tr></table></div>" + tail;
        };
        const auto link = [](const QByteArray& phrase) {
            return "<th><a href=\"s?wd=q\">" + phrase + "</a></th>";
        };

        // "rsx" is not "rs", so the page has no block and nothing is written.
        QTest::newRow("no block") << "baidu" << (head + "<div id=\"rsx\"></div>" + tail)
                                  << QStringList();
        QTest::newRow("block without links")
            << "baidu" << baidu("<th>" + gbk(QStringLiteral("相关搜索")) + "</th>") << QStringList();
        // Only the first block is read; "second", in a second block, is never written.
        QTest::newRow("only the first block")
            << "baidu" << (baidu(link(gbk(QStringLiteral("第一")))) + baidu(link("second")))
            << QStringList{QStringLiteral("第一")};
        // The first anchor's text starts with markup, so it is not taken on its own; its match
        // runs on to the next anchor whose text is plain. "普通" is written, the bold phrase never
        // is, and "last" follows as usual.
        QTest::newRow("markup inside an anchor runs on to the next plain one")
            << "baidu"
            << baidu("<th><a href=\"s?wd=1\"><b>" + gbk(QStringLiteral("粗")) + "</b></a></th>" +
                     link(gbk(QStringLiteral("普通"))) + link("last"))
            << QStringList{QStringLiteral("普通"), QStringLiteral("last")};
        // An empty anchor is written as an empty line and logged as "1 ", and the next phrase is
        // numbered 2.
        QTest::newRow("empty anchor") << "baidu" << baidu(link("") + link("b"))
                                      << QStringList{QString(), QStringLiteral("b")};
        // A phrase that would not read back as one line is not written at all, so that the
        // file and the store always agree.
        QTest::newRow("line break in a phrase")
            << "baidu" << baidu(link(gbk(QStringLiteral("上\n下"))) + link("b1") + link("c\r"))
            << QStringList{QStringLiteral("b1")};
        // A phrase that appears twice in one block is written only once, because the store already
        // holds it the second time.
        QTest::newRow("twice in one block")
            << "baidu"
            << baidu(link(gbk(QStringLiteral("重复"))) + link("x1") + link(gbk(QStringLiteral("重复"))))
            << QStringList{QStringLiteral("重复"), QStringLiteral("x1")};
        // Anchors whose bytes are not GBK are skipped without using a number: "ok2" is logged as
        // 2.
        QTest::newRow("not gbk skipped")
            << "baidu" << baidu(link("ok1") + link("\xFF\xFF") + link("\x81") + link("ok2"))
            << QStringList{QStringLiteral("ok1"), QStringLiteral("ok2")};
        // The Soso block is the div with id "rel" holding a list. Links outside it are ignored.
        QTest::newRow("soso block")
            << "soso"
            << QByteArray("<a href=\"/q?w=x\">out</a><div id=\"rel\"><ul><li><a href=\"/q?w=1\">" +
                          gbk(QStringLiteral("搜搜词")) + "</a></li></ul></div><a href=\"/q?w=y\">out2</a>")
            << QStringList{QStringLiteral("搜搜词")};
        QTest::newRow("soso ignores a baidu block")
            << "soso" << baidu(link("b")) << QStringList();
        QTest::newRow("baidu ignores a soso block")
            << "baidu" << FakeEngine::sosoPage({QStringLiteral("搜搜词")}) << QStringList();
    }

    void pageShapes()
    {
        QFETCH(QString, engineName);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, written);

        FakeEngine::Reply reply;
        reply.body = body;
        engine->setReply(QStringLiteral("ab"), reply);

        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(engineName);
        QCOMPARE(gather(*scraper, QStringLiteral("ab")), 0);

        QStringList expectedLog;
        // Numbers start at 1, because the query runs with numIndex 0.
        for (qsizetype i = 0; i < written.size(); ++i)
            expectedLog << QString::number(i + 1) + QLatin1Char(' ') + written[i];
        QCOMPARE(run.log, expectedLog);
        QCOMPARE(run.fileBytes(), utf8Lines(written));
        QCOMPARE(scraper->GetWordNumThisTime(), written.size());
        QCOMPARE(scraper->GetLastWriteWord(), written.isEmpty() ? QString() : written.last());
        // Every written phrase is also in the store, keyed by its UTF-8 bytes.
        for (const QString& phrase : written)
            QVERIFY(run.store.contains(phrase.toUtf8()));
    }

    // The file's bytes, the numbering from the running total and what the scraper reports.
    void writesAndNumbers()
    {
        // A Chinese phrase, an ASCII phrase with a blank and a Chinese phrase with a blank, to
        // check each kind in the file.
        const QStringList phrases{QStringLiteral("手机报价"), QStringLiteral("phone case"),
                                  QStringLiteral("手机 壳")};
        engine->setPhrases(QStringLiteral("手机"), phrases);

        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(QStringLiteral("baidu"));
        // With numIndex 40 the three phrases are numbered 41, 42 and 43.
        QCOMPARE(gather(*scraper, QStringLiteral("手机"), 40), 0);

        QCOMPARE(run.log, (QStringList{QStringLiteral("41 手机报价"), QStringLiteral("42 phone case"),
                                       QStringLiteral("43 手机 壳")}));
        // The expected bytes are spelled out in full rather than built with utf8Lines, so this
        // check does not depend on that helper.
        QCOMPARE(run.fileBytes(),
                 QByteArray("\xE6\x89\x8B\xE6\x9C\xBA\xE6\x8A\xA5\xE4\xBB\xB7\r\n"
                            "phone case\r\n"
                            "\xE6\x89\x8B\xE6\x9C\xBA \xE5\xA3\xB3\r\n"));
        QCOMPARE(scraper->GetLastWriteWord(), QStringLiteral("手机 壳"));
        QCOMPARE(scraper->GetWordNumThisTime(), 3);
        QVERIFY(run.store.contains(QByteArray("phone case")));
        QVERIFY(run.store.contains(QStringLiteral("手机报价").toUtf8()));
    }

    // A query that writes nothing leaves no trace of the query before it.
    void queryWritingNothingResets_data()
    {
        QTest::addColumn<QString>("engineName");
        QTest::addColumn<QString>("secondWord");

        // The word returns the same two phrases as the first query, all of them already stored.
        QTest::newRow("baidu, all phrases seen") << "baidu" << QStringLiteral("再来");
        // No phrases are set for this word; the row treats its page as an empty block.
        QTest::newRow("baidu, empty block") << "baidu" << QStringLiteral("没有");
        // A single character, so nothing is asked.
        QTest::newRow("baidu, too short") << "baidu" << QStringLiteral("短");
        QTest::newRow("soso, all phrases seen") << "soso" << QStringLiteral("再来");
        QTest::newRow("soso, empty block") << "soso" << QStringLiteral("没有");
    }

    void queryWritingNothingResets()
    {
        QFETCH(QString, engineName);
        QFETCH(QString, secondWord);

        engine->setPhrases(QStringLiteral("第一"), {QStringLiteral("甲"), QStringLiteral("乙")});
        // The same phrases in reverse order, so nothing in them is new.
        engine->setPhrases(QStringLiteral("再来"), {QStringLiteral("乙"), QStringLiteral("甲")});

        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(engineName);
        QCOMPARE(gather(*scraper, QStringLiteral("第一")), 0);
        QCOMPARE(scraper->GetLastWriteWord(), QStringLiteral("乙"));
        QCOMPARE(scraper->GetWordNumThisTime(), 2);
        run.log.clear();

        // numIndex 2 continues from the first query, but since nothing is written, no number is
        // used.
        QCOMPARE(gather(*scraper, secondWord, 2), 0);
        QCOMPARE(scraper->GetLastWriteWord(), QString());
        QCOMPARE(scraper->GetWordNumThisTime(), 0);
        QCOMPARE(run.log, QStringList());
        // The file holds only the first query's two lines.
        QCOMPARE(run.fileBytes(), utf8Lines({QStringLiteral("甲"), QStringLiteral("乙")}));
    }

    void baiduThenSosoShareStore()
    {
        engine->setPhrases(QStringLiteral("面包"), {QStringLiteral("面包店"), QStringLiteral("面包机")});
        engine->setSosoPhrases(QStringLiteral("面包"),
                               {QStringLiteral("面包机"), QStringLiteral("全麦面包")});

        Run run;
        QVERIFY(run.open());
        auto baidu = run.scraper(QStringLiteral("baidu"));
        auto soso = run.scraper(QStringLiteral("soso"));
        QCOMPARE(gather(*baidu, QStringLiteral("面包")), 0);
        // Passing Baidu's count, 2, makes Soso's numbering continue at 3. "面包机" is already in the
        // shared store from the Baidu query, so Soso writes only "全麦面包".
        QCOMPARE(gather(*soso, QStringLiteral("面包"), baidu->GetWordNumThisTime()), 0);

        QCOMPARE(run.log, (QStringList{QStringLiteral("1 面包店"), QStringLiteral("2 面包机"),
                                       QStringLiteral("3 全麦面包")}));
        QCOMPARE(run.fileBytes(), utf8Lines({QStringLiteral("面包店"), QStringLiteral("面包机"),
                                             QStringLiteral("全麦面包")}));
        QCOMPARE(soso->GetWordNumThisTime(), 1);
        QCOMPARE(soso->GetLastWriteWord(), QStringLiteral("全麦面包"));
        // Both engines encode the word to the same escaped GBK bytes; only the path and the
        // parameter name differ.
        QCOMPARE(targets(engine->requests()),
                 (QByteArrayList{"/s?wd=%C3%E6%B0%FC", "/q?w=%C3%E6%B0%FC"}));
    }

    // The filter decides before the store is asked: a rejected phrase is not remembered and
    // is written once a later query lets it through.
    void filterBeforeStore()
    {
        engine->setPhrases(QStringLiteral("词语"), {QStringLiteral("好词"), QStringLiteral("坏词")});

        Run run;
        QVERIFY(run.open());
        QStringList seenByFilter;
        bool strict = true;
        // The filter records every phrase it is shown.
        auto scraper = run.scraper(QStringLiteral("baidu"), [&](const QString& phrase) {
            seenByFilter << phrase;
            // && binds tighter than ?:, so this returns 0 only while strict is set and the phrase
            // contains "坏", and 1 otherwise.
            return strict && phrase.contains(QStringLiteral("坏")) ? 0 : 1;
        });
        QCOMPARE(gather(*scraper, QStringLiteral("词语")), 0);
        QCOMPARE(run.log, QStringList{QStringLiteral("1 好词")});
        QVERIFY(!run.store.contains(QStringLiteral("坏词").toUtf8()));

        strict = false;
        seenByFilter.clear();
        run.log.clear();
        QCOMPARE(gather(*scraper, QStringLiteral("词语"), 1), 0);
        // The filter sees "好词" again even though the store already holds it, which shows that the
        // filter runs before the store is checked.
        QCOMPARE(seenByFilter, (QStringList{QStringLiteral("好词"), QStringLiteral("坏词")}));
        // numIndex 1 makes the newly accepted phrase number 2.
        QCOMPARE(run.log, QStringList{QStringLiteral("2 坏词")});
        QCOMPARE(run.fileBytes(), utf8Lines({QStringLiteral("好词"), QStringLiteral("坏词")}));
    }

    // A local write that fails stops the query with WriteFailed and names the failure.
    // A verification page instead of results ends the query as blocked; a page that merely
    // lacks the block is a query that wrote nothing.
    void verificationPages_data()
    {
        QTest::addColumn<QByteArray>("location"); // a redirect of the query, or none
        QTest::addColumn<QByteArray>("finalPath");
        QTest::addColumn<QByteArray>("page");     // the final page
        QTest::addColumn<bool>("blocked");

        const QByteArray plain = "<html><head><title>result</title></head><body>none</body></html>";
        // An uppercase TITLE tag with an attribute and a lowercase closing tag, so title detection
        // has to ignore case and attributes.
        const auto titled = [](const QByteArray& title) {
            return "<html><head><TITLE lang=\"zh\">" + title + "</title></head><body></body></html>";
        };
        // "%1" becomes the engine's port. The redirect names localhost rather than the engine's
        // own host, and the row expects the query to be treated as blocked.
        QTest::newRow("redirect to another host")
            << QByteArray("http://localhost:%1/landing") << QByteArray("/landing") << plain << true;
        // The redirect carries a query; the engine answers the path without it.
        QTest::newRow("captcha in the final path")
            << QByteArray("/wappass/Captcha?x=1") << QByteArray("/wappass/Captcha") << plain << true;
        QTest::newRow("antispider in the final path")
            << QByteArray("/antispider/") << QByteArray("/antispider/") << plain << true;
        QTest::newRow("verify in the final path")
            << QByteArray("/verify") << QByteArray("/verify") << plain << true;
        QTest::newRow("GBK title 安全验证")
            << QByteArray() << QByteArray() << titled(gbk(QStringLiteral("百度安全验证"))) << true;
        QTest::newRow("GBK title 验证码")
            << QByteArray() << QByteArray() << titled(gbk(QStringLiteral("请输入验证码"))) << true;
        QTest::newRow("UTF-8 title 访问异常")
            << QByteArray() << QByteArray() << titled(QStringLiteral("访问异常").toUtf8()) << true;
        // A page with neither a block nor any sign of verification: the query writes nothing and
        // returns 0.
        QTest::newRow("no block, no sign") << QByteArray() << QByteArray() << plain << false;
        // A redirect that stays on the engine's host and lands on an ordinary page is not blocked.
        QTest::newRow("redirect on the engine's host")
            << QByteArray("/landing") << QByteArray("/landing") << plain << false;
        // The block is found even under a verification title, so one phrase is written and the
        // query is not blocked.
        QTest::newRow("block with a verification title")
            << QByteArray() << QByteArray()
            << titled(gbk(QStringLiteral("验证码"))) + FakeEngine::baiduPage({QStringLiteral("红酒")})
            << false;
    }

    void verificationPages()
    {
        QFETCH(QByteArray, location);
        QFETCH(QByteArray, finalPath);
        QFETCH(QByteArray, page);
        QFETCH(bool, blocked);

        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(QStringLiteral("baidu"));
        FakeEngine::Reply last;
        last.body = page;
        if (location.isEmpty()) {
            engine->setReply(QStringLiteral("红色"), last);
        } else {
            FakeEngine::Reply moved;
            moved.status = 302;
            // The Location is copied into the reply after "%1" is replaced with the engine's port.
            moved.headers = {{"Location", location.replace("%1", QByteArray::number(engine->port()))}};
            engine->setReply(QStringLiteral("红色"), moved);
            engine->setPathReply(finalPath, last);
        }

        StdoutCapture captured;
        const int result = gather(*scraper, QStringLiteral("红色"));
        const QString traced = captured.text();
        if (blocked) {
            QCOMPARE(result, MySele::Blocked);
            // The log line names the engine, in Chinese, and the word.
            QCOMPARE(run.log, QStringList{QStringLiteral("搜索引擎要求验证（可能访问过快），采集暂停：百度 红色")});
            QVERIFY2(traced.contains(QStringLiteral("verification page at http://")), qPrintable(traced));
            QCOMPARE(scraper->GetWordNumThisTime(), 0);
        } else {
            QCOMPARE(result, 0);
            // One phrase is expected only when the page holds the Baidu block.
            QCOMPARE(scraper->GetWordNumThisTime(), page.contains("id=\"rs\"") ? 1 : 0);
        }
    }

    // A full disk: the query's phrases are neither counted nor logged as written.
    void fullDiskCountsNothing()
    {
        engine->setPhrases(QStringLiteral("词语"), {QStringLiteral("一二"), QStringLiteral("三四")});
        Run run;
        // The store and the output are opened one by one, because the output goes to /dev/full,
        // where on Linux every write fails with no space left.
        QVERIFY(run.store.create(run.dir.filePath(QStringLiteral("seen.db"))));
        QVERIFY(run.output.open(QStringLiteral("/dev/full")));
        auto scraper = run.scraper(QStringLiteral("baidu"));
        // numIndex 5 is given, but the only line logged is the write error.
        QCOMPARE(gather(*scraper, QStringLiteral("词语"), 5), MySele::WriteFailed);
        QCOMPARE(scraper->GetWordNumThisTime(), 0);
        QCOMPARE(scraper->GetLastWriteWord(), QString());
        QCOMPARE(run.log.size(), 1);
        QVERIFY2(run.log[0].startsWith(QStringLiteral("写入文件失败：")), qPrintable(run.log[0]));
    }

    // The advertisement reply is capped too, with or without a Cancel (the window's fetch has
    // one); the request holds curl's own two fields and nothing of a search request's.
    void advertisementReplyCap_data()
    {
        QTest::addColumn<bool>("withCancel");
        QTest::newRow("without a cancel") << false;
        QTest::newRow("with a cancel") << true;
    }

    void advertisementReplyCap()
    {
        QFETCH(bool, withCancel);
        HttpClient::Cancel cancel;
        // A null pointer stands for a fetch with no Cancel.
        const HttpClient::Cancel* stop = withCancel ? &cancel : nullptr;
        FakeEngine::Reply reply;
        reply.body = "http://example.com/ad";
        engine->setPathReply("/service/ad/", reply);
        QCOMPARE(AdAddress::fetch(engine->host(), stop), std::optional<QByteArray>(reply.body));
        const QList<FakeEngine::Request> requests = engine->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].requestLine, QByteArray("GET /service/ad/ HTTP/1.1"));
        // Only Host and Accept, without the fields that search requests carry.
        QCOMPARE(headerLines(requests[0]),
                 QByteArrayList({"Host: " + engine->host().toUtf8(), "Accept: */*"}));

        // The body grows past Limits::Net::maxAdBodyBytes by the length of the address, so the
        // fetch must refuse it.
        reply.body += QByteArray(Limits::Net::maxAdBodyBytes, ' ');
        engine->setPathReply("/service/ad/", reply);
        StdoutCapture traced;
        QCOMPARE(AdAddress::fetch(engine->host(), stop), std::nullopt);
        // The refusal is printed on standard output, not logged.
        QVERIFY(traced.text().contains(QStringLiteral("advertisement reply too large: 回复过大")));

        // A stop already requested: nothing is asked.
        if (withCancel) {
            cancel.request();
            // The requests are cleared, so the count below covers only the fetch after the stop.
            engine->clearRequests();
            QCOMPARE(AdAddress::fetch(engine->host(), stop), std::nullopt);
            QCOMPARE(engine->requests().size(), 0);
        }
    }

    void writeFailure()
    {
        engine->setPhrases(QStringLiteral("词语"), {QStringLiteral("一"), QStringLiteral("二")});
        Run run;
        QVERIFY(run.open());
        auto scraper = run.scraper(QStringLiteral("baidu"));
        QVERIFY(run.store.close()); // a closed store refuses every put
        QCOMPARE(gather(*scraper, QStringLiteral("词语")), MySele::WriteFailed);
        QCOMPARE(run.log.size(), 1);
        // The log line names "一", the first phrase, whose put failed.
        QVERIFY2(run.log[0].contains(QStringLiteral("一")), qPrintable(run.log[0]));
        // The file stays empty and nothing is counted.
        QCOMPARE(run.fileBytes(), QByteArray());
        QCOMPARE(scraper->GetWordNumThisTime(), 0);
    }

    // A megabyte of unclosed anchors inside the block must not hang the scraper.
    void backtrackingPageFinishes()
    {
        FakeEngine::Reply reply;
        // About a megabyte of anchors that never close, inside an open block.
        QByteArray body = "<html><div id=\"rs\"><table><tr>";
        while (body.size() < 1024 * 1024)
            body += "<a href=\"";
        // The block closes, and a well-formed link follows outside it; that link must not be
        // written either.
        body += "</tr></table></div><a href=\"s?wd=z\">z</a></html>";
        reply.body = body;
        engine->setReply(QStringLiteral("ab"), reply);

        Run run;
        QVERIFY(run.open());
        QCOMPARE(gather(*run.scraper(QStringLiteral("baidu")), QStringLiteral("ab")), 0);
        // Nothing is logged or written, neither from the unclosed anchors nor from the link after
        // the block.
        QCOMPARE(run.log, QStringList());
        QCOMPARE(run.fileBytes(), QByteArray());
    }

    // The page patterns on their own, with the JIT and with the interpreter standing in.
    void extractPhrases_data()
    {
        QTest::addColumn<bool>("jit");
        QTest::newRow("jit") << true;
        QTest::newRow("interpreter") << false;
    }

    void extractPhrases()
    {
        QFETCH(bool, jit);
        // Use asks for the JIT; Off makes the patterns run in the interpreter.
        const PagePattern::Jit mode = jit ? PagePattern::Jit::Use : PagePattern::Jit::Off;
        // A lazy match from id="rs" to the first closing div tag.
        const PagePattern block(R"re(id="rs".*?</div>)re", mode);
        // The first group is the address and the second is the anchor text, which may not contain
        // "<".
        const PagePattern link(R"re(<a href="(s?.*?)">([^<]*)</a>)re", mode);
        QVERIFY(block.isValid() && link.isValid());
        // JIT use is checked only when it was asked for.
        if (jit)
            QVERIFY(block.usesJit() && link.usesJit());

        const QStringList phrases{QStringLiteral("一"), QStringLiteral("二 三"), QStringLiteral("x")};
        // The phrases come back in page order, blanks included.
        QCOMPARE(ReferenceScrapers::extractPhrases(FakeEngine::baiduPage(phrases), block, link),
                 phrases);

        // Unclosed anchors: the JIT finds nothing quickly, the interpreter stops at its limit.
        QByteArray page = "<div id=\"rs\">";
        while (page.size() < 1024 * 1024)
            page += "<a href=\"";
        page += "</div>";
        // Both modes give an empty list for this page.
        QCOMPARE(ReferenceScrapers::extractPhrases(page, block, link), QStringList());
    }

    void patternSearches()
    {
        // Group 1 is optional, so in "ab" it takes no part in the match.
        const PagePattern optional("a(x)?(b)");
        QList<PagePattern::Groups> matches;
        // The callback is called once for each match, in order.
        optional.forEachMatch("ab axb", [&](const PagePattern::Groups& groups) { matches << groups; });
        QCOMPARE(matches.size(), 2);
        QCOMPARE(matches[0][0], QByteArrayView("ab"));
        QVERIFY(matches[0][1].isNull()); // the group took no part
        QCOMPARE(matches[1][1], QByteArrayView("x"));

        // Each search goes on after the previous match; an empty match moves one byte on.
        const PagePattern empty("x*");
        int count = 0;
        empty.forEachMatch("axxb", [&](const PagePattern::Groups&) { ++count; });
        QCOMPARE(count, 4); // "" at 0, "xx" at 1, "" at 3, "" at 4

        const PagePattern dotAll("a.b");
        // The dot matches a line break here, so "a.b" matches across "\n".
        QCOMPARE(dotAll.firstMatch("xa\nb").value_or(QByteArrayView()), QByteArrayView("a\nb"));

        // An unbalanced parenthesis does not compile.
        const PagePattern broken("(");
        QVERIFY(!broken.isValid());
        // An invalid pattern gives no match at all, not an error.
        QVERIFY(!broken.firstMatch("(").has_value());
    }
};

// Builds the test's main function, which runs every private slot of TstScrapers in order.
QTEST_MAIN(TstScrapers)
#include "tst_scrapers.moc"
