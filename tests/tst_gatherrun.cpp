// The run without a window: GatherRun drives the ticks on its worker against the fake
// engine, with real files. Also runs in the sanitizer build, threads and all.

#include "FakeEngine.h"
#include "GatherRun.h"
#include "ProgressFile.h"
#include "RunFiles.h"
#include "StdoutCapture.h"
#include "TempWorkDir.h"
#include "WorkedExample.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace {

GatherTask exampleTask()
{
    GatherTask task;
    establishTask(task, TaskForm{QStringLiteral("red blue"), {}, {}, {}, 2}, nullptr,
                  [](const QString&) {});
    return task;
}

} // namespace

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
        QVERIFY(run.open(output, QStringLiteral("red"), {true, false, false}));
        run.start(exampleTask(), QString(), 0, false);
        QVERIFY(ended.wait(60000));
        const QString traced = captured.text();

        QCOMPARE(ended.value(0).value(0).value<GatherRun::End>(), GatherRun::End::Completed);
        QCOMPARE(log, (QStringList{"1 red car", "2 red wine", "3 red car price", "4 red wine glass",
                                   "5 blue sky", "6 blue whale", "7 blue sky photo",
                                   QStringLiteral("采集全部完成，总计采集词数 7")}));
        QVERIFY(run.closeOutputFile());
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
        QVERIFY(run->open(output, QStringLiteral("red"), {true, false, false}));
        run->start(exampleTask(), QString(), 0, false);
        QTRY_VERIFY_WITH_TIMEOUT(pending(), 20000);
        QVERIFY(run->stopAndSave());
        const auto record = ProgressFile::readProgressFile(RunFiles::progressFilePath(output));
        QVERIFY(record);
        QCOMPARE(record->keyWordPos, 0);
        QCOMPARE(record->levelDepth, 1);
        QCOMPARE(record->numKeyWord, 2);

        engine->clearRequests();
        QVERIFY(run->open(output, QStringLiteral("red"), {true, false, false}));
        run->start(*record, QString(), 0, true);
        QTRY_VERIFY_WITH_TIMEOUT(pending(), 20000);
        const QByteArray before = readAll(output);
        run.reset();
        QCOMPARE(readAll(output), before);
    }
};

QTEST_MAIN(TestGatherRun)
#include "tst_gatherrun.moc"
