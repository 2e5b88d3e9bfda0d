// The run without a window: GatherRun drives the ticks on its worker against the fake
// engine, with real files. Also runs in the sanitizer build, threads and all.

#include "FakeEngine.h"
#include "Limits.h"
#include "StdoutCapture.h"
#include "TempWorkDir.h"
#include "WorkedExample.h"
#include "run/GatherRun.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"

#include "run/MySele.h"
#include "run/TickUnit.h"
#include "store/OutputFile.h"
#include "store/SeenWordStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

namespace {

GatherTask exampleTask()
{
    GatherTask task;
    establishTask(task, TaskForm{QStringLiteral("red blue"), {}, {}, {}, 2}, nullptr,
                  [](const QString&) {});
    return task;
}

QList<EngineDefinition> baiduOnly() { return {MySele::builtIn(QStringLiteral("baidu"))}; }
QList<EngineDefinition> bothEngines()
{
    return {MySele::builtIn(QStringLiteral("baidu")), MySele::builtIn(QStringLiteral("soso"))};
}

// Both engines over the worked example's table; Soso also knows red roses.
void serveBoth(FakeEngine& engine)
{
    WorkedExample::serve(engine);
    engine.setSosoPhrases(QStringLiteral("red"), {QStringLiteral("red rose"), QStringLiteral("red car")});
    engine.setSosoPhrases(QStringLiteral("red rose"), {QStringLiteral("red rose garden")});
}

FakeEngine::Reply page(const QByteArray& body, int delayMs = 0)
{
    FakeEngine::Reply reply;
    reply.body = body;
    reply.delayMs = delayMs;
    return reply;
}

FakeEngine::Reply failing(int status)
{
    FakeEngine::Reply reply;
    reply.status = status;
    reply.body = "no";
    return reply;
}

// The start of a run of `task` on `output`: afresh, or resumed from `task` as a record
// without marks.
GatherRun::StartRequest request(const QString& output, const QList<EngineDefinition>& engines,
                                const GatherTask& task, bool resume, const QString& edges = {})
{
    GatherRun::StartRequest request;
    request.form = formOf(task);
    request.outputPath = output;
    request.engines = engines;
    request.edgesPath = edges;
    if (resume)
        request.resumeFrom = ProgressFile::Progress{task, std::nullopt};
    return request;
}

// The end that `spy` (on GatherRun::ended) caught first.
GatherRun::Ending endingOf(const QSignalSpy& spy)
{
    return spy.value(0).value(0).value<GatherRun::Ending>();
}

// Stops `run`; whether it ended as stopped with its record saved.
bool stopAndSave(GatherRun& run)
{
    QSignalSpy ended(&run, &GatherRun::ended);
    run.stop();
    return ended.size() == 1 && endingOf(ended).end == GatherRun::End::Stopped &&
           endingOf(ended).record && !endingOf(ended).closeFailed;
}

// What a run left behind.
struct RunEnd
{
    bool stopped = false;
    GatherRun::End end = GatherRun::End::Failed;
    QByteArray output;
    QByteArray edges;
    qint64 count = 0;
    std::optional<GatherTask> saved;
    QStringList log;
};

enum class FailurePoint {
    FirstEngineFails,
    SecondEngineFailsAfterFirstAnswered,
    StopWithOneAnsweredOnePending,
    VerificationOnSecondEngine,
    SecondEngineFailsLater,
};

} // namespace

Q_DECLARE_METATYPE(FailurePoint)
Q_DECLARE_METATYPE(GatherRun::End)

class TestGatherRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> engine;

private slots:
    void init()
    {
        work = std::make_unique<TempWorkDir>();
        engine = std::make_unique<FakeEngine>();
        qputenv("KWGATHER_BAIDU_HOST", engine->host().toUtf8());
        WorkedExample::serve(*engine);
    }

    void cleanup()
    {
        engine.reset();
        work.reset();
        qunsetenv("KWGATHER_SOSO_HOST");
    }

    // One run over both engines at interval 0, fresh or resumed from `from`, with the edges
    // file; it goes until it ends by itself, or until `stopWhen` says so and it is stopped
    // and saved.
    RunEnd runBoth(const GatherTask& task, bool resume, const std::function<bool()>& stopWhen = {})
    {
        const QString output = work->filePath(QStringLiteral("words.txt"));
        const QString edges = work->filePath(QStringLiteral("words.edges"));
        RunEnd result;
        GatherRun run;
        connect(&run, &GatherRun::logLine, this, [&](const QString& line) { result.log.append(line); });
        QSignalSpy ended(&run, &GatherRun::ended);
        if (!run.start(request(output, bothEngines(), task, resume, edges)))
            return result;
        if (stopWhen) {
            QElapsedTimer clock;
            clock.start();
            while (!stopWhen() && ended.isEmpty() && clock.elapsed() < 60000)
                QTest::qWait(5);
        }
        if (ended.isEmpty() && stopWhen) {
            result.stopped = true;
            run.stop();
        } else if (ended.isEmpty() && !ended.wait(60000)) {
            return result;
        }
        const GatherRun::Ending ending = endingOf(ended);
        result.end = ending.end;
        if (ending.record)
            result.saved = ending.record->task;
        result.count = run.snapshot().task.numKeyWord;
        result.output = readAll(output);
        result.edges = readAll(edges);
        return result;
    }

    bool requested(const QByteArray& target) const
    {
        for (const FakeEngine::Request& request : engine->requests()) {
            if (request.requestLine.split(' ').value(1) == target)
                return true;
        }
        return false;
    }

    // The worked example, in a folder whose name holds "%1": the log and the output bytes,
    // and trace lines that keep the path as it is.
    void workedExample()
    {
        QVERIFY(QDir(work->path()).mkdir(QStringLiteral("x%1y")));
        const QString output = work->filePath(QStringLiteral("x%1y/words.txt"));
        GatherRun run;
        QStringList log;
        connect(&run, &GatherRun::logLine, this, [&](const QString& line) { log.append(line); });
        QSignalSpy ended(&run, &GatherRun::ended);

        StdoutCapture captured;
        QVERIFY(run.start(request(output, baiduOnly(), exampleTask(), false)));
        QVERIFY(ended.wait(60000));
        const QString traced = captured.text();

        QCOMPARE(endingOf(ended).end, GatherRun::End::Completed);
        QCOMPARE(log,
                 (QStringList{QStringLiteral("采集即将开始...."), "1 red car", "2 red wine",
                              "3 red car price", "4 red wine glass", "5 blue sky", "6 blue whale",
                              "7 blue sky photo", QStringLiteral("采集全部完成，总计采集词数 7")}));
        QVERIFY(!endingOf(ended).closeFailed);
        QCOMPARE(readAll(output), WorkedExample::output);
        QVERIFY2(traced.contains(QStringLiteral("Now open the file %1, the pos is 9\n").arg(output)),
                 qPrintable(traced));
    }

    // A stop while a request hangs ends it at once and saves the position before that tick;
    // ending the run while one hangs leaves the file as it was.
    void stopAndEndDuringRequest()
    {
        FakeEngine::Reply slow;
        slow.body = FakeEngine::baiduPage({QStringLiteral("red car price")});
        slow.delayMs = 3000;
        engine->setReply(QStringLiteral("red car"), slow);
        const QString output = work->filePath(QStringLiteral("words.txt"));
        const auto pending = [&] {
            for (const auto& request : engine->requests()) {
                if (request.word == QLatin1String("red car"))
                    return true;
            }
            return false;
        };

        auto run = std::make_unique<GatherRun>();
        QVERIFY(run->start(request(output, baiduOnly(), exampleTask(), false)));
        QTRY_VERIFY_WITH_TIMEOUT(pending(), 20000);
        QVERIFY(stopAndSave(*run));
        const auto record = ProgressFile::readProgressFile(RunFiles::progressFilePath(output));
        QVERIFY(record);
        QCOMPARE(record->keyWordPos, 0);
        QCOMPARE(record->levelDepth, 1);
        QCOMPARE(record->numKeyWord, 2);

        engine->clearRequests();
        QVERIFY(run->start(request(output, baiduOnly(), *record, true)));
        QTRY_VERIFY_WITH_TIMEOUT(pending(), 20000);
        const QByteArray before = readAll(output);
        run.reset();
        QCOMPARE(readAll(output), before);
    }

    // A tick is one unit. Wherever it fails or is stopped, nothing of it stays (the saved
    // position is the one before it), and the resume gives the output file, the edges file
    // and the count of a run that never failed, byte for byte.
    void failurePoints_data()
    {
        QTest::addColumn<FailurePoint>("point");
        QTest::newRow("first engine fails") << FailurePoint::FirstEngineFails;
        QTest::newRow("second engine fails after the first answered")
            << FailurePoint::SecondEngineFailsAfterFirstAnswered;
        QTest::newRow("stop with one answered and one pending")
            << FailurePoint::StopWithOneAnsweredOnePending;
        QTest::newRow("verification page on the second engine")
            << FailurePoint::VerificationOnSecondEngine;
        QTest::newRow("second engine fails on a later word") << FailurePoint::SecondEngineFailsLater;
    }

    void failurePoints()
    {
        QFETCH(FailurePoint, point);
        qputenv("KWGATHER_SOSO_HOST", engine->host().toUtf8());
        serveBoth(*engine);
        const RunEnd unbroken = runBoth(exampleTask(), false);
        QCOMPARE(unbroken.end, GatherRun::End::Completed);
        QVERIFY(unbroken.output.contains("red rose garden\r\n"));
        work = std::make_unique<TempWorkDir>();
        engine->clearRequests();

        QByteArray target = "/q?w=red";
        switch (point) {
        case FailurePoint::FirstEngineFails:
            target = "/s?wd=red";
            engine->setPathReply(target, failing(500));
            break;
        case FailurePoint::SecondEngineFailsAfterFirstAnswered:
            engine->setPathReply(target, failing(503));
            break;
        case FailurePoint::StopWithOneAnsweredOnePending:
            engine->setPathReply(target, page(FakeEngine::sosoPage({}), 600'000));
            break;
        case FailurePoint::VerificationOnSecondEngine:
            engine->setPathReply(target, page("<html><head><title>安全验证</title></head></html>"));
            break;
        case FailurePoint::SecondEngineFailsLater:
            target = "/q?w=red+car";
            engine->setPathReply(target, failing(500));
            break;
        }
        const bool stop = point == FailurePoint::StopWithOneAnsweredOnePending;
        const RunEnd broken = runBoth(exampleTask(), false, [&] {
            return stop && requested("/s?wd=red") && requested(target);
        });
        QCOMPARE(broken.stopped, stop);
        if (!stop)
            QCOMPARE(broken.end, GatherRun::End::Failed);
        QVERIFY(broken.saved);
        if (point == FailurePoint::SecondEngineFailsLater) {
            // The whole word "red" was committed; the tick of "red car" left nothing.
            QCOMPARE(broken.output, QByteArray("red car\r\nred wine\r\nred rose\r\n"));
            QCOMPARE(broken.saved->keyWordPos, 0);
            QCOMPARE(broken.saved->numKeyWord, 3);
        } else {
            QCOMPARE(broken.output, QByteArray());
            QCOMPARE(broken.saved->wholeIndex, -1);
            QCOMPARE(broken.saved->numKeyWord, 0);
            QCOMPARE(broken.edges, QByteArray());
        }
        const auto onDisk = ProgressFile::readProgressFile(
            RunFiles::progressFilePath(work->filePath(QStringLiteral("words.txt"))));
        QVERIFY(onDisk);
        QCOMPARE(ProgressFile::serialize(*onDisk), ProgressFile::serialize(*broken.saved));

        // Healed, the resume asks the word again on every engine and ends as the unbroken
        // run did.
        engine->setPathReply(target, page(target.startsWith("/s")
                                              ? FakeEngine::baiduPage({"red car", "red wine"})
                                          : target.endsWith("car")
                                              ? FakeEngine::sosoPage({"red car price"})
                                              : FakeEngine::sosoPage({"red rose", "red car"})));
        engine->clearRequests();
        const RunEnd resumed = runBoth(*broken.saved, true);
        QCOMPARE(resumed.end, GatherRun::End::Completed);
        QVERIFY(requested(target));
        QCOMPARE(resumed.output, unbroken.output);
        QCOMPARE(resumed.edges, unbroken.edges);
        QCOMPARE(resumed.count, unbroken.count);
        QCOMPARE(resumed.log.last(), unbroken.log.last());
    }

    // The engines of a tick are asked at the same time: both requests are at the engine
    // while neither has answered.
    void enginesAskedAtOnce()
    {
        qputenv("KWGATHER_SOSO_HOST", engine->host().toUtf8());
        serveBoth(*engine);
        engine->setPathReply("/s?wd=red", page(FakeEngine::baiduPage({"red car"}), 600'000));
        engine->setPathReply("/q?w=red", page(FakeEngine::sosoPage({"red rose"}), 600'000));
        const RunEnd stopped = runBoth(exampleTask(), false, [&] {
            return requested("/s?wd=red") && requested("/q?w=red");
        });
        QVERIFY(stopped.stopped);
        QCOMPARE(stopped.output, QByteArray());
    }

    // Within a tick Baidu's phrases come first and Soso skips what Baidu wrote, whatever
    // order the answers arrive in.
    void phrasesInEngineOrder()
    {
        qputenv("KWGATHER_SOSO_HOST", engine->host().toUtf8());
        serveBoth(*engine);
        engine->setPathReply("/s?wd=red", page(FakeEngine::baiduPage({"red car", "red wine"}), 300));
        const RunEnd run = runBoth(exampleTask(), false);
        QCOMPARE(run.end, GatherRun::End::Completed);
        QVERIFY(run.output.startsWith("red car\r\nred wine\r\nred rose\r\n"));
        QVERIFY(run.edges.startsWith(TickUnit::edgesHeader().toUtf8() +
                                     "\nred car\tred\tbaidu\t0\nred wine\tred\tbaidu\t0\n"
                                     "red rose\tred\tsoso\t0\nred car price\tred car\tbaidu\t1\n"));
        // After the start's own line.
        QCOMPARE(run.log.mid(1, 3), (QStringList{"1 red car", "2 red wine", "3 red rose"}));
    }

    // A phrase that ends in blanks is keyed the same in the tick and in the resume's refill:
    // after a failure and a resume it stands once in the file, as in an unbroken run.
    void trailingBlankThroughResume()
    {
        engine->setPhrases(QStringLiteral("red"), {QStringLiteral("red car ")});
        engine->setPhrases(QStringLiteral("blue"), {QStringLiteral("red car "), QStringLiteral("blue sky")});
        engine->setReply(QStringLiteral("red car"), failing(500));
        const QString output = work->filePath(QStringLiteral("words.txt"));
        GatherTask task = exampleTask();

        GatherRun first;
        QSignalSpy ended(&first, &GatherRun::ended);
        QVERIFY(first.start(request(output, baiduOnly(), task, false)));
        QVERIFY(ended.wait(60000));
        QCOMPARE(endingOf(ended).end, GatherRun::End::Failed);
        QVERIFY(!endingOf(ended).closeFailed);
        const GatherTask saved = endingOf(ended).record.value().task;

        engine->setReply(QStringLiteral("red car"), page(FakeEngine::baiduPage({})));
        GatherRun second;
        QSignalSpy ended2(&second, &GatherRun::ended);
        QVERIFY(second.start(request(output, baiduOnly(), saved, true)));
        QVERIFY(ended2.wait(60000));
        QCOMPARE(endingOf(ended2).end, GatherRun::End::Completed);
        QCOMPARE(readAll(output), QByteArray("red car \r\nblue sky\r\nblue sky photo\r\n"));
    }

    // A resume whose output file cannot be read for the refill does not start: it says why,
    // writes nothing and leaves the progress file as it was.
    void refillFailureEndsTheStart()
    {
        const QString output = work->filePath(QStringLiteral("words.txt"));
        QVERIFY(writeAll(output, "red car\r\n" +
                                     QByteArray(Limits::Store::maxRefillLineBytes + 1, 'x') +
                                     "\r\n"));
        GatherTask task = exampleTask();
        task.wholeIndex = 0;
        task.levelDepth = 1;
        task.keyWordPos = 0;
        task.fileLoc = output;
        const QString progress = RunFiles::progressFilePath(output);
        QVERIFY(ProgressFile::writeProgressFile(progress, task));
        const QByteArray progressBefore = readAll(progress);
        const QByteArray outputBefore = readAll(output);

        GatherRun run;
        QStringList log;
        connect(&run, &GatherRun::logLine, this, [&](const QString& line) { log.append(line); });
        QSignalSpy ended(&run, &GatherRun::ended);
        QVERIFY(run.start(request(output, baiduOnly(), task, true)));
        QVERIFY(ended.wait(60000));
        const GatherRun::Ending ending = endingOf(ended);
        QCOMPARE(ending.end, GatherRun::End::Failed);
        // The start's own line, then the failure's.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.first(), QStringLiteral("采集即将开始...."));
        QVERIFY2(log.last().startsWith(QStringLiteral("无法从输出文件恢复去重记录，采集未开始：")),
                 qPrintable(log.last()));
        QVERIFY(log.last().contains(QStringLiteral("第 2 行")));
        QVERIFY(engine->requests().isEmpty());
        QCOMPARE(ending.failure->kind, Failure::Kind::Local);
        QCOMPARE(ProgressFile::serialize(ending.record.value().task),
                 ProgressFile::serialize(task));
        QCOMPARE(readAll(output), outputBefore);
        QCOMPARE(readAll(progress), progressBefore);
    }

    // A full disk at the tick's write: the reason is the system's, and neither file nor the
    // store keeps anything of the tick.
    void commitAllOrNothing()
    {
        SeenWordStore store;
        QVERIFY(store.create(work->filePath(QStringLiteral("s.db"))));
        const QStringList phrases{QStringLiteral("red car"), QStringLiteral("red wine")};

        OutputFile full;
        QVERIFY(full.open(QStringLiteral("/dev/full")));
        const Result<TickUnit::Commit> onFullDisk =
            TickUnit::commit({{QStringLiteral("baidu"), phrases}}, 0, {}, {&full, nullptr, &store},
                             {QStringLiteral("red"), 0});
        QVERIFY(!onFullDisk.ok());
        QCOMPARE(onFullDisk.errorString(), QString::fromLocal8Bit(strerror(ENOSPC)));
        QVERIFY(!store.contains("red car"));

        // The edges file fails after the output file took the lines: the output file is cut
        // back.
        OutputFile output;
        const QString outputPath = work->filePath(QStringLiteral("words.txt"));
        QVERIFY(output.open(outputPath));
        QVERIFY(output.appendLine(QStringLiteral("before")));
        OutputFile edges(OutputFile::LineEnd::Lf);
        QVERIFY(edges.open(QStringLiteral("/dev/full")));
        const Result<TickUnit::Commit> edgesFull =
            TickUnit::commit({{QStringLiteral("baidu"), phrases}}, 0, {}, {&output, &edges, &store},
                             {QStringLiteral("red"), 0});
        QVERIFY(!edgesFull.ok());
        QCOMPARE(readAll(outputPath), QByteArray("before\r\n"));
        QVERIFY(!store.contains("red car"));
    }

    // A write that stops short (the file size limit reached in the middle of the batch)
    // reports the system's reason, not "Unknown error", and leaves no part of the batch.
    void shortWriteKeepsItsReason()
    {
        const QString path = work->filePath(QStringLiteral("words.txt"));
        OutputFile output;
        QVERIFY(output.open(path));
        QVERIFY(output.appendLine(QStringLiteral("before")));
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 12;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Result<void> appended =
            output.appendLines({QStringLiteral("red car"), QStringLiteral("red wine")});
        const bool written = appended.ok();
        const QString reason = appended.errorString();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        QVERIFY(!written);
        QCOMPARE(reason, QString::fromLocal8Bit(strerror(EFBIG)));
        QCOMPARE(readAll(path), QByteArray("before\r\n"));
    }

    // A stop while the engine's host name is still being looked up returns at once: neither
    // the stop nor the end of the run waits for the lookup.
    void stopDuringNameLookup()
    {
        if (!dlsym(RTLD_DEFAULT, "kwgather_slow_lookup_loaded"))
            QSKIP("needs the slow lookup preloaded (ctest does that)");
        const QString mark = work->filePath(QStringLiteral("lookup-started"));
        qputenv("KWGATHER_TEST_LOOKUP_MARK", mark.toUtf8());
        qputenv("KWGATHER_TEST_LOOKUP_DELAY_MS", "20000");
        qputenv("KWGATHER_BAIDU_HOST", "engine.slow-lookup.test:" + QByteArray::number(engine->port()));
        const QString output = work->filePath(QStringLiteral("words.txt"));

        auto run = std::make_unique<GatherRun>();
        QVERIFY(run->start(request(output, baiduOnly(), exampleTask(), false)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 20000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(stopAndSave(*run));
        run.reset();
        const qint64 ms = clock.elapsed();
        qInfo("stop and save during a lookup took %lld ms", static_cast<long long>(ms));
        // Far below the lookup's 20 s: the stop did not wait for it.
        QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
        QVERIFY(QFileInfo::exists(RunFiles::progressFilePath(output)));
        qunsetenv("KWGATHER_TEST_LOOKUP_MARK");
    }

    // An engine whose pattern backtracks hard on every match of a reply: left alone the
    // reply takes minutes. The run ends as a failure that names the reason and saves its
    // position, once the searches have spent their budget; a stop during them is quick.
    void slowPattern_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("runs out of time") << false;
        QTest::newRow("stopped during the searches") << true;
    }

    void slowPattern()
    {
        QFETCH(bool, stop);
        const QByteArray record =
            "{\"engines\": [{\"name\": \"slow\", \"label\": \"慢\", \"origin\": \"http://" +
            engine->host().toUtf8() +
            "\", \"path\": \"/slow?q={query}\", \"item\": \"(?:(a+)+b|(a)!)\", \"group\": 2}]}";
        const Result<QList<EngineDefinition>> slow =
            parseEngineDefinitions(record, QStringLiteral("slow.json"));
        QVERIFY2(slow.ok(), qPrintable(slow.errorString()));
        engine->setPathReply("/slow", page((QByteArray(22, 'a') + '!').repeated(20'000)));
        const QString output = work->filePath(QStringLiteral("words.txt"));

        GatherRun run;
        QStringList log;
        connect(&run, &GatherRun::logLine, this, [&](const QString& line) { log.append(line); });
        QSignalSpy ended(&run, &GatherRun::ended);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(run.start(request(output, *slow, exampleTask(), false)));
        if (stop) {
            QTRY_VERIFY_WITH_TIMEOUT(!engine->requests().isEmpty(), 20000);
            QTest::qWait(1000); // well into the searches
            clock.restart();
            QVERIFY(stopAndSave(run));
            const qint64 ms = clock.elapsed();
            qInfo("stop and save during the searches took %lld ms", static_cast<long long>(ms));
            QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
            // The stop's end, and no other.
            QCOMPARE(ended.size(), 1);
            QCOMPARE(endingOf(ended).end, GatherRun::End::Stopped);
            // The stop ended the searches, not their time budget.
            QVERIFY2(!log.join('\n').contains(QStringLiteral("提取词语超过")),
                     qPrintable(log.join('\n')));
        } else {
            QVERIFY(ended.wait(60000));
            const qint64 ms = clock.elapsed();
            qInfo("the run failed after %lld ms", static_cast<long long>(ms));
            QVERIFY2(ms < 60000, qPrintable(QString::number(ms)));
            QCOMPARE(endingOf(ended).end, GatherRun::End::Failed);
            QCOMPARE(endingOf(ended).failure->kind, Failure::Kind::Extraction);
            QVERIFY2(log.join('\n').contains(QStringLiteral("慢：从回复中提取词语超过 5 秒")),
                     qPrintable(log.join('\n')));
            QVERIFY(log.contains(QStringLiteral("搜索引擎定义的提取规则过慢，采集终止")));
            QVERIFY(log.constLast().startsWith(QStringLiteral("进度已保存")));
        }
        const auto saved = ProgressFile::readProgressFile(RunFiles::progressFilePath(output));
        QVERIFY(saved);
        QCOMPARE(saved->numKeyWord, 0);
        QCOMPARE(readAll(output), QByteArray());
    }

    // A front end may stop the run from any of its log lines: the run ends once, as the line
    // found it, and nothing of it goes on after the end.
    void stopFromALogLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<GatherRun::End>("end");
        QTest::newRow("a tick's phrase") << "3 red car price" << false << GatherRun::End::Stopped;
        QTest::newRow("the completion") << "采集全部完成" << false << GatherRun::End::Completed;
        QTest::newRow("the failure") << "网络异常，采集终止" << true << GatherRun::End::Failed;
        QTest::newRow("the failure's save") << "进度已保存" << true << GatherRun::End::Failed;
    }

    void stopFromALogLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, failing);
        QFETCH(GatherRun::End, end);
        if (failing)
            engine->setReply(QStringLiteral("red car"), ::failing(500));
        const QString output = work->filePath(QStringLiteral("words.txt"));
        GatherRun run;
        connect(&run, &GatherRun::logLine, this, [&](const QString& logged) {
            if (logged.startsWith(line))
                run.stop();
        });
        QSignalSpy ended(&run, &GatherRun::ended);
        QVERIFY(run.start(request(output, baiduOnly(), exampleTask(), false)));
        QVERIFY(ended.wait(60000));
        QTest::qWait(200); // room for anything that would come after the end
        QCOMPARE(ended.size(), 1);
        QCOMPARE(endingOf(ended).end, end);
        QCOMPARE(run.snapshot().state, GatherRun::State::Idle);
        QVERIFY(!run.timer()->isActive());
        QVERIFY(!run.snapshot().output.isOpen());
        // A completed run leaves no progress file; a stopped or failed one its record.
        QCOMPARE(QFileInfo::exists(RunFiles::progressFilePath(output)),
                 end != GatherRun::End::Completed);
    }

    // One run at a time: a second start while one goes on is refused and changes nothing.
    void secondStartRefused()
    {
        engine->setReply(QStringLiteral("red"), page(FakeEngine::baiduPage({"red car"}), 600'000));
        const QString output = work->filePath(QStringLiteral("words.txt"));
        GatherRun run;
        QSignalSpy ended(&run, &GatherRun::ended);
        QVERIFY(run.start(request(output, baiduOnly(), exampleTask(), false)));
        const Result<void> again = run.start(request(work->filePath(QStringLiteral("other.txt")),
                                                     baiduOnly(), exampleTask(), false));
        QVERIFY(!again);
        QCOMPARE(again.failure().kind, Failure::Kind::Refused);
        QVERIFY(!QFileInfo::exists(work->filePath(QStringLiteral("other.txt"))));
        QVERIFY(run.snapshot().state != GatherRun::State::Idle);
        QCOMPARE(run.snapshot().output.path, output);
        QVERIFY(stopAndSave(run));
        QCOMPARE(ended.size(), 1);
    }

    // A stop that meets the tick that finds the walk complete saves the position before it,
    // which a progress file can hold and a resume completes from.
    void stopMeetsTheLastTick()
    {
        const QString output = work->filePath(QStringLiteral("words.txt"));
        GatherRun run;
        bool stopped = false;
        bool saved = false;
        connect(&run, &GatherRun::snapshotChanged, this, [&](const GatherRun::Snapshot& snapshot) {
            // The walk has found its end by now or finds it while the stop waits for it: the
            // stop meets the completing tick.
            if (snapshot.webKeyword == QLatin1String("blue whale") && !stopped) {
                stopped = true;
                saved = stopAndSave(run);
            }
        });
        QVERIFY(run.start(request(output, baiduOnly(), exampleTask(), false)));
        QTRY_VERIFY_WITH_TIMEOUT(stopped && run.snapshot().state == GatherRun::State::Idle && saved,
                                 60000);
        const auto record = ProgressFile::readProgressFile(RunFiles::progressFilePath(output));
        QVERIFY(record);
        QCOMPARE(record->wholeIndex, 1);
        QCOMPARE(readAll(output), WorkedExample::output);

        GatherRun resumed;
        QSignalSpy ended(&resumed, &GatherRun::ended);
        QVERIFY(resumed.start(request(output, baiduOnly(), *record, true)));
        QVERIFY(ended.wait(60000));
        QCOMPARE(endingOf(ended).end, GatherRun::End::Completed);
    }
};

QTEST_MAIN(TestGatherRun)
#include "tst_gatherrun.moc"
