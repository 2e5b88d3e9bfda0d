// Runs with many words at once: words read ahead and asked through several exits (local
// source addresses of the loopback interface, and real proxies), committed in walk order.
// Each run is compared with the one-exit run of the same answers, byte for byte. Also runs
// in the sanitizer build, threads and all.

#include "EnvironmentValue.h"
#include "FakeEngine.h"
#include "LoopbackProxy.h"
#include "TempWorkDir.h"
#include "WorkedExample.h"
#include "run/ExitPace.h"
#include "run/GatherRun.h"
#include "run/MySele.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

Exit exitOf(const QString& text)
{
    const Result<Exit> exit = Exit::parse(text);
    Q_ASSERT(exit.ok());
    return *exit;
}

// `count` local source addresses from 127.0.0.2 up.
QList<Exit> sourceExits(int count)
{
    QList<Exit> exits;
    for (int i = 0; i < count; ++i)
        exits.append(exitOf(QStringLiteral("source 127.0.0.%1").arg(2 + i)));
    return exits;
}

const QString kWideSeed = QStringLiteral("ww");

// A tree with several words to a level: the seed "ww" gives "ww a" to "ww h", each of those
// three children, each child two more; words of more than three letters end the tree.
void serveWideTree(FakeEngine& engine)
{
    QStringList words{kWideSeed};
    const QString letters = QStringLiteral("abcdefgh");
    for (int level = 0, width = 8; level < 3; ++level, width = level == 1 ? 3 : 2) {
        QStringList next;
        for (const QString& word : std::as_const(words)) {
            QStringList phrases;
            for (int i = 0; i < width; ++i)
                phrases.append(word + QLatin1Char(' ') + letters.at(i));
            engine.setPhrases(word, phrases);
            next += phrases;
        }
        words = next;
    }
}

// The log without the lines that only a run with an exits file gives: the exits in use and
// the rests.
QStringList withoutExitLines(const QStringList& log)
{
    QStringList kept;
    for (const QString& line : log) {
        if (!line.startsWith(QStringLiteral("出口")))
            kept.append(line);
    }
    return kept;
}

FakeEngine::Reply verificationPage()
{
    FakeEngine::Reply reply;
    reply.body = "<html><head><title>安全验证</title></head><body></body></html>";
    return reply;
}

} // namespace

class TestWordsInFlight : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void paceAndRests();
    void reverseAnswersCommitInWalkOrder();
    void verificationThroughOneExit();
    void threeExitsFailingEndTheRun();
    void wordsBeforeAFailedWordCommit();
    void waitingForAnotherExit();
    void stopWithManyInFlight();
    void proxyCarriesARun_data();
    void proxyCarriesARun();
    void passwordMaskedInRestLines();

private:
    // What a run left: its files, its log and its end.
    struct Harvest
    {
        QByteArray output;
        QByteArray edges;
        QStringList log;
        GatherRun::Ending ending;
    };
    GatherRun::StartRequest request(const QList<Exit>& exits) const;
    // Runs `request` until it ends by itself; the files are then removed for the next run.
    Harvest harvest(const GatherRun::StartRequest& request, bool keepFiles = false);

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> engine;
    QString output;
    QString edges;
};

void TestWordsInFlight::init()
{
    work = std::make_unique<TempWorkDir>();
    engine = std::make_unique<FakeEngine>();
    qputenv("KWGATHER_BAIDU_HOST", engine->host().toUtf8());
    qputenv("KWGATHER_SOSO_HOST", engine->host().toUtf8());
    output = work->filePath(QStringLiteral("words.txt"));
    edges = work->filePath(QStringLiteral("words.edges.tsv"));
}

void TestWordsInFlight::cleanup()
{
    engine.reset();
    work.reset();
}

GatherRun::StartRequest TestWordsInFlight::request(const QList<Exit>& exits) const
{
    GatherRun::StartRequest request;
    request.form = TaskForm{kWideSeed, {}, {}, {}, 3};
    request.outputPath = output;
    request.engines = {MySele::builtIn(QStringLiteral("baidu"))};
    request.edgesPath = edges;
    request.exits = exits;
    return request;
}

TestWordsInFlight::Harvest TestWordsInFlight::harvest(const GatherRun::StartRequest& request,
                                                      bool keepFiles)
{
    Harvest harvest;
    GatherRun run;
    connect(&run, &GatherRun::logLine, this,
            [&](const QString& line) { harvest.log.append(line); });
    QSignalSpy ended(&run, &GatherRun::ended);
    const Result<void> started = run.start(request);
    if (!started) {
        qWarning() << started.errorString();
        return harvest;
    }
    [&] { QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000); }();
    if (!ended.isEmpty())
        harvest.ending = ended.constFirst().constFirst().value<GatherRun::Ending>();
    harvest.output = readAll(output);
    harvest.edges = readAll(edges);
    if (!keepFiles) {
        for (const QString& path :
             {output, edges, RunFiles::progressFilePath(output), output + QStringLiteral(".bak"),
              edges + QStringLiteral(".bak")})
            QFile::remove(path);
    }
    return harvest;
}

// The pace of one exit to one engine runs from the end of its request to the start of the
// next; an exit in trouble rests 30 s, doubled for each failure in a row up to 10 minutes,
// and 10 minutes at once for a refusal; an answer ends the row.
void TestWordsInFlight::paceAndRests()
{
    ExitPace pace(sourceExits(2), 2, ExitPace::Rests{});
    pace.startAt(0);
    QCOMPARE(pace.exitFor(0, 0, 250), std::optional<qsizetype>(0));
    pace.asking(0, 0);
    // Asking: the other exit, and the same exit for the other engine.
    QCOMPARE(pace.exitFor(0, 10, 250), std::optional<qsizetype>(1));
    QCOMPARE(pace.exitFor(1, 10, 250), std::optional<qsizetype>(0));
    pace.answered(0, 0, 100);
    pace.asking(1, 0);
    QCOMPARE(pace.exitFor(0, 349, 250), std::nullopt);
    QCOMPARE(pace.nextFreeAt(0, 200, 250), std::optional<qint64>(350));
    QCOMPARE(pace.exitFor(0, 350, 250), std::optional<qsizetype>(0));
    QCOMPARE(pace.exitFor(0, 350, 250, {0}), std::nullopt);

    // Each failure once the rest before it is over.
    QList<qint64> rests;
    qint64 at = 1000;
    for (int i = 0; i < 7; ++i) {
        rests.append(pace.failed(0, 1, at, false));
        // A request that was under way through the resting exit changes nothing.
        QCOMPARE(pace.failed(0, 0, at + 1, false), 0);
        at += rests.constLast();
    }
    QCOMPARE(rests, (QList<qint64>{30'000, 60'000, 120'000, 240'000, 480'000, 600'000, 600'000}));
    const qint64 lastFailure = at - 600'000;
    QCOMPARE(pace.resting(lastFailure), 1);
    QCOMPARE(pace.exitFor(1, at - 1, 0, {1}), std::nullopt);
    QCOMPARE(pace.exitFor(1, at, 0, {1}), std::optional<qsizetype>(0));
    pace.answered(0, 1, at);
    QCOMPARE(pace.failed(0, 1, at, false), 30'000);
    // A refusal while resting asks for a longer rest.
    QCOMPARE(pace.failed(0, 1, at + 10, true), 600'000);
    QCOMPARE(pace.failed(1, 1, at, true), 600'000);
    QCOMPARE(pace.atWork(at + 20), 0);

    QVERIFY(isRefusal(Failure::status(429)) && isRefusal(Failure::status(403)) &&
            isRefusal(Failure::blocked()) && !isRefusal(Failure::status(500)));
    QVERIFY(isExitFailure(Failure::transport(7, QStringLiteral("refused"))) &&
            !isExitFailure(Failure::extraction(QStringLiteral("slow"))));
}

// Later words of a level answer first, through four exits at once: the files, the log and
// the counts are those of the one-exit run.
void TestWordsInFlight::reverseAnswersCommitInWalkOrder()
{
    serveWideTree(*engine);
    const Harvest alone = harvest(request({}));
    QCOMPARE(alone.ending.end, GatherRun::End::Completed);
    QVERIFY(alone.output.count('\n') > 60);

    // The first words of each level answer last.
    const QString letters = QStringLiteral("abcdefgh");
    for (int i = 0; i < letters.size(); ++i) {
        const QString word = kWideSeed + QLatin1Char(' ') + letters.at(i);
        FakeEngine::Reply slow;
        QStringList phrases;
        for (const QChar c : QStringLiteral("abc"))
            phrases.append(word + QLatin1Char(' ') + c);
        slow.body = FakeEngine::baiduPage(phrases);
        slow.delayMs = (letters.size() - i) * 60;
        engine->setReply(word, slow);
    }
    engine->clearRequests();
    const Harvest many = harvest(request(sourceExits(4)));
    QCOMPARE(many.ending.end, GatherRun::End::Completed);
    QCOMPARE(many.output, alone.output);
    QCOMPARE(many.edges, alone.edges);
    QCOMPARE(withoutExitLines(many.log), alone.log);
    QVERIFY(many.log.contains(QStringLiteral("出口：4 个")));
    QVERIFY(!alone.log.contains(QStringLiteral("出口：1 个")));

    QSet<QByteArray> peers;
    for (const FakeEngine::Request& sent : engine->requests())
        peers.insert(sent.peer);
    QCOMPARE(peers, (QSet<QByteArray>{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}));
}

// A verification page through one of three exits: that exit rests (one log line), the word
// is asked through another, and the exit works again once its rest is over.
void TestWordsInFlight::verificationThroughOneExit()
{
    serveWideTree(*engine);
    const Harvest alone = harvest(request({}));

    FakeEngine::Reply blocked = verificationPage();
    blocked.times = 1;
    engine->setReply(QStringLiteral("ww b"), blocked);
    engine->clearRequests();
    GatherRun::StartRequest start = request(sourceExits(3));
    start.rests.refusedMs = 300;
    start.intervalMs = 40; // a walk long enough to see the rest end
    const Harvest many = harvest(start);
    QCOMPARE(many.ending.end, GatherRun::End::Completed);
    QCOMPARE(many.output, alone.output);
    QCOMPARE(withoutExitLines(many.log), alone.log);

    const QList<FakeEngine::Request> sent = engine->requests();
    const auto first = std::find_if(sent.cbegin(), sent.cend(), [](const FakeEngine::Request& r) {
        return r.word == QLatin1String("ww b");
    });
    QVERIFY(first != sent.cend());
    const QByteArray restingPeer = first->peer;
    QStringList rests;
    for (const QString& line : many.log) {
        if (line.startsWith(QStringLiteral("出口 ")))
            rests.append(line);
    }
    QCOMPARE(rests, QStringList{QStringLiteral("出口 source %1 暂停 1 秒：百度 要求验证")
                                    .arg(QString::fromLatin1(restingPeer))});
    // Asked again elsewhere, and the resting exit used again later.
    const auto again = std::find_if(first + 1, sent.cend(), [](const FakeEngine::Request& r) {
        return r.word == QLatin1String("ww b");
    });
    QVERIFY(again != sent.cend());
    QVERIFY(again->peer != restingPeer);
    QVERIFY(std::any_of(again + 1, sent.cend(),
                        [&](const FakeEngine::Request& r) { return r.peer == restingPeer; }));
}

// A word that fails through three different exits ends the run as a failure: the position
// after the last commit is saved, and the resume ends with the unbroken run's files.
void TestWordsInFlight::threeExitsFailingEndTheRun()
{
    serveWideTree(*engine);
    const Harvest alone = harvest(request({}));

    FakeEngine::Reply failure;
    failure.status = 500;
    failure.body = "no";
    engine->setReply(QStringLiteral("ww b"), failure);
    const Harvest failed = harvest(request(sourceExits(4)), true);
    QCOMPARE(failed.ending.end, GatherRun::End::Failed);
    QVERIFY(failed.ending.failure);
    QCOMPARE(failed.ending.failure->kind, Failure::Kind::Status);
    QVERIFY(failed.ending.record);
    int restLines = 0;
    for (const QString& line : failed.log)
        restLines += line.contains(QStringLiteral("暂停 30 秒：百度 HTTP 500")) ? 1 : 0;
    QCOMPARE(restLines, 2);
    QVERIFY(failed.log.contains(QStringLiteral("Http 访问异常 error code500")));
    QVERIFY(failed.log.contains(QStringLiteral("网络异常，采集终止")));
    // Committed: the seed's tick and that of "ww a", nothing of the words behind "ww b".
    const QByteArray committed = failed.output;
    QVERIFY(alone.output.startsWith(committed));
    QCOMPARE(committed.count('\n'), 8 + 3);

    // The resume, with the engine healed, ends as the unbroken run.
    engine->setPhrases(QStringLiteral("ww b"), {});
    FakeEngine::Reply healed;
    healed.body = FakeEngine::baiduPage(
        {QStringLiteral("ww b a"), QStringLiteral("ww b b"), QStringLiteral("ww b c")});
    engine->setReply(QStringLiteral("ww b"), healed);
    GatherRun::StartRequest resume = request(sourceExits(4));
    resume.resumeFrom = failed.ending.record;
    const Harvest resumed = harvest(resume);
    QCOMPARE(resumed.ending.end, GatherRun::End::Completed);
    QCOMPARE(resumed.output, alone.output);
    QCOMPARE(resumed.edges, alone.edges);
}

// A word behind slow ones fails for good: the words before it are still asked and committed,
// as a one-word walk would have, and nothing behind it.
void TestWordsInFlight::wordsBeforeAFailedWordCommit()
{
    serveWideTree(*engine);
    const Harvest alone = harvest(request({}));

    FakeEngine::Reply slow;
    slow.body = FakeEngine::baiduPage(
        {QStringLiteral("ww a a"), QStringLiteral("ww a b"), QStringLiteral("ww a c")});
    slow.delayMs = 800;
    engine->setReply(QStringLiteral("ww a"), slow);
    FakeEngine::Reply failure;
    failure.status = 500;
    failure.body = "no";
    engine->setReply(QStringLiteral("ww c"), failure);
    engine->clearRequests();
    const Harvest failed = harvest(request(sourceExits(4)));
    QCOMPARE(failed.ending.end, GatherRun::End::Failed);
    QVERIFY(alone.output.startsWith(failed.output));
    QCOMPARE(failed.output.count('\n'), 8 + 3 + 3); // the seed, "ww a" and "ww b"
    QCOMPARE(failed.log.filter(QStringLiteral("Http 访问异常 error code500")).size(), 1);
    QVERIFY(failed.log.constLast().startsWith(QStringLiteral("进度已保存")));
    QVERIFY(!engine->words().contains(QStringLiteral("ww d a")));
}

// A word that failed through one exit waits for another while that exit is free again and
// asks the words behind it; the level still commits in walk order.
void TestWordsInFlight::waitingForAnotherExit()
{
    serveWideTree(*engine);
    const Harvest alone = harvest(request({}));

    // One of the three exits fails "ww a" and rests briefly; the two others get verification
    // pages and rest longer; the one free exit asks the rest of the level, then has nothing
    // to do while "ww a" waits.
    FakeEngine::Reply failure;
    failure.status = 500;
    failure.body = "no";
    failure.times = 1;
    engine->setReply(QStringLiteral("ww a"), failure);
    FakeEngine::Reply blocked = verificationPage();
    blocked.times = 1;
    engine->setReply(QStringLiteral("ww b"), blocked);
    engine->setReply(QStringLiteral("ww c"), blocked);
    GatherRun::StartRequest start = request(sourceExits(3));
    start.rests.firstMs = 100;
    start.rests.refusedMs = 1500;

    const Harvest many = harvest(start);
    QCOMPARE(many.ending.end, GatherRun::End::Completed);
    QCOMPARE(many.output, alone.output);
    QCOMPARE(withoutExitLines(many.log), alone.log);
    QCOMPARE(many.log.filter(QStringLiteral("暂停")).size(), 3);
}

// A stop with 64 words in flight, eight of them asked: every request ends at once, the
// position after the last commit is saved, and the resume ends as the unbroken run.
void TestWordsInFlight::stopWithManyInFlight()
{
    QStringList level;
    for (int i = 0; i < 100; ++i)
        level.append(QStringLiteral("w %1").arg(i, 3, 10, QLatin1Char('0')));
    engine->setPhrases(kWideSeed, level);
    for (const QString& word : std::as_const(level))
        engine->setPhrases(word, {word + QStringLiteral(" x")});
    GatherRun::StartRequest start = request(sourceExits(8));
    start.form.depth = 2;
    const Harvest alone = harvest(start);
    QCOMPARE(alone.ending.end, GatherRun::End::Completed);

    for (const QString& word : std::as_const(level))
        engine->setReply(word, inFlightUntilStopped());
    engine->clearRequests();
    GatherRun run;
    QSignalSpy ended(&run, &GatherRun::ended);
    QVERIFY(run.start(start));
    QTRY_COMPARE_WITH_TIMEOUT(engine->requests().size(), 1 + 8, 20000);
    QTRY_COMPARE(run.snapshot().wordsInFlight, 64); // the cap: read ahead, eight of them asked
    QCOMPARE(run.snapshot().exitsAtWork, 8);
    run.stop();
    QCOMPARE(ended.size(), 1);
    const GatherRun::Ending ending = ended.constFirst().constFirst().value<GatherRun::Ending>();
    QCOMPARE(ending.end, GatherRun::End::Stopped);
    QVERIFY(ending.record);
    QCOMPARE(ending.record->task.levelDepth, 1);
    QCOMPARE(ending.record->task.keyWordPos, 0);
    QCOMPARE(readAll(output).count('\n'), 100);

    for (const QString& word : std::as_const(level))
        engine->setPhrases(word, {word + QStringLiteral(" x")});
    for (const QString& word : std::as_const(level))
        engine->setReply(word, [&] {
            FakeEngine::Reply reply;
            reply.body = FakeEngine::baiduPage({word + QStringLiteral(" x")});
            return reply;
        }());
    GatherRun::StartRequest resume = start;
    resume.resumeFrom = ending.record;
    const Harvest resumed = harvest(resume);
    QCOMPARE(resumed.ending.end, GatherRun::End::Completed);
    QCOMPARE(resumed.output, alone.output);
    QCOMPARE(resumed.edges, alone.edges);
}

void TestWordsInFlight::proxyCarriesARun_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("HTTP proxy with Basic authentication")
        << int(LoopbackProxy::Kind::Http) << QStringLiteral("http");
    QTest::newRow("SOCKS5 proxy with a user and password")
        << int(LoopbackProxy::Kind::Socks5) << QStringLiteral("socks5");
}

// A run through one proxy that asks for a user and password: every request reaches the
// engine through it, the files are those of a direct run, and the password is in no line.
void TestWordsInFlight::proxyCarriesARun()
{
    QFETCH(int, kind);
    QFETCH(QString, scheme);
    const LoopbackProxy proxy(LoopbackProxy::Kind(kind), "user", "s3cret-pass", "127.0.0.3");
    QVERIFY2(proxy.error().isEmpty(), qPrintable(proxy.error()));
    WorkedExample::serve(*engine);
    const EnvironmentValue noProxy("no_proxy", "*");

    GatherRun::StartRequest start = request({exitOf(
        QStringLiteral("%1://user:s3cret-pass@127.0.0.1:%2").arg(scheme).arg(proxy.port()))});
    start.form = TaskForm{QStringLiteral("red blue"), {}, {}, {}, 2};
    const Harvest through = harvest(start);
    QCOMPARE(through.ending.end, GatherRun::End::Completed);
    QCOMPARE(through.output, WorkedExample::output);
    QCOMPARE(withoutExitLines(through.log), WorkedExample::log);
    QVERIFY(!through.log.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
    QCOMPARE(engine->words(), WorkedExample::queried);
    for (const FakeEngine::Request& sent : engine->requests())
        QCOMPARE(sent.peer, QByteArray("127.0.0.3"));
}

// An exit that cannot carry a request rests with a line that shows its password as ***; the
// word goes through the next exit and the run completes.
void TestWordsInFlight::passwordMaskedInRestLines()
{
    WorkedExample::serve(*engine);
    // Port 9 (discard) has no listener on loopback: the proxy refuses at once.
    GatherRun::StartRequest start =
        request({exitOf(QStringLiteral("http://user:s3cret-pass@127.0.0.1:9")), Exit{}});
    start.form = TaskForm{QStringLiteral("red blue"), {}, {}, {}, 2};
    const Harvest harvested = harvest(start);
    QCOMPARE(harvested.ending.end, GatherRun::End::Completed);
    QCOMPARE(harvested.output, WorkedExample::output);
    const QString log = harvested.log.join(QLatin1Char('\n'));
    QVERIFY2(log.contains(QStringLiteral("出口 http://user:***@127.0.0.1:9 暂停 30 秒：百度 ")),
             qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("s3cret")));
}

QTEST_GUILESS_MAIN(TestWordsInFlight)
#include "tst_wordsinflight.moc"
