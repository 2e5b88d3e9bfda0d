// kwgather-cli as a child process against the fake engine: runs, stops, resumes, retries,
// progress files, refusals and exit statuses.

#include "CliProcess.h"
#include "FakeEngine.h"
#include "Limits.h"
#include "LoopbackProxy.h"
#include "TempWorkDir.h"
#include "WorkedExample.h"
#include "engines/Engine.h"
#include "engines/EngineCatalogue.h"
#include "engines/EngineDefinition.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString kCli = QStringLiteral(KWGATHER_CLI);

QStringList linesOf(const QByteArray& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// Every file and folder under `root`, with the bytes of the files.
QMap<QString, QByteArray> treeOf(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path),
                    it.fileInfo().isDir() ? QByteArray("<folder>") : readAll(path));
    }
    return tree;
}

// The record of the example stopped after its second query: red car asked, red wine next.
GatherTask stoppedAfterSecondQuery(const QString& output)
{
    GatherTask record;
    record.keyword = record.wholeWords = {QStringLiteral("red"), QStringLiteral("blue")};
    record.fileLoc = output;
    record.wholeIndex = 0;
    record.levelDepth = 1;
    record.levelDepthMax = 2;
    record.keyWordPos = 9;
    record.levelWord = QStringLiteral("red wine");
    record.numKeyWord = 3;
    return record;
}

// Its marks: the last word of more than two characters written, the output's size, and the
// size of the default edges file beside it (its header and three lines).
ProgressFile::RunMarks marksAfterSecondQuery(const QString& output)
{
    return {QStringLiteral("red car price"), 34, 97, RunFiles::edgesFilePath(output)};
}

const QStringList kExampleRun{"run", "-d", "2", "-t", "0", "red", "blue"};

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void workedExample_data();
    void workedExample();
    void progressLineOnTerminal();
    void stopAndResume_data();
    void stopAndResume();
    void failures_data();
    void failures();
    void stopWhileWaitingToRetry();
    void closedOutputStopsAndSaves();
    void closedAtStart_data();
    void closedAtStart();
    void ignoredInterruptStaysIgnored();
    void edgesThroughFailureAndRetry();
    void edgesFileChoices_data();
    void edgesFileChoices();
    void resumeStartsTheEdgesFileItsRunLacked();
    void stopDuringNameLookup();
    void probeBuiltIns_data();
    void probeBuiltIns();
    void probeVerdicts_data();
    void probeVerdicts();
    void probeThroughExit_data();
    void probeThroughExit();
    void readmeExample();
    void interruptDuringSlowPattern();
    void userDefinitions();
    void badDefinitionsRefused_data();
    void badDefinitionsRefused();
    void silentEngineHint_data();
    void silentEngineHint();
    void killAndResume_data();
    void killAndResume();
    void checkpointIsTheStopsRecord();
    void killAtEveryCheckpoint_data();
    void killAtEveryCheckpoint();
    void freshStartDropsTheOldRecordFirst();
    void resumeCutsOnlyItsOwnEdgesFile();
    void fileSizeLimit();
    void oneCharacterWordsAreNamed();
    void show_data();
    void show();
    void showOnFullDisk();
    void refusedInput_data();
    void refusedInput();
    void helpAndVersion_data();
    void helpAndVersion();
    void treeOfARun();
    void tree_data();
    void tree();
    void treeOnFullDisk();

private:
    std::unique_ptr<CliProcess> cli() const
    {
        return std::make_unique<CliProcess>(kCli, work->path(), engine->host());
    }

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> engine;
    QString output;
    QString progress;
};

void TestCli::init()
{
    work = std::make_unique<TempWorkDir>();
    engine = std::make_unique<FakeEngine>();
    WorkedExample::serve(*engine);
    output = work->filePath(QStringLiteral("words.txt"));
    progress = work->filePath(QStringLiteral("words.todo"));
}

void TestCli::cleanup()
{
    engine.reset();
    work.reset();
}

void TestCli::workedExample_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("traceOnErr"); // empty: nothing on standard error

    QTest::newRow("log lines") << QStringList() << WorkedExample::log << QString();
    QTest::newRow("quiet: the final line")
        << QStringList{"-q"} << WorkedExample::log.mid(8) << QString();
    QTest::newRow("verbose: traces on standard error")
        << QStringList{"--verbose"} << WorkedExample::log
        << QStringLiteral("The updated word is red car\n");
    QTest::newRow("an interval in decimals") << QStringList{"-t", "0.005"} << WorkedExample::log
                                             << QString();
}

void TestCli::workedExample()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, out);
    QFETCH(QString, traceOnErr);

    // No -o: <first keyword>.txt in the working directory, the older one moved aside.
    const QString defaultOutput = work->filePath(QStringLiteral("red.txt"));
    QVERIFY(writeAll(defaultOutput, "older\r\n"));
    const CliProcess::Result result = cli()->run(kExampleRun + options);

    QCOMPARE(result.status, 0);
    QCOMPARE(readAll(defaultOutput), WorkedExample::output);
    QCOMPARE(readAll(defaultOutput + QStringLiteral(".bak")), QByteArray("older\r\n"));
    QCOMPARE(readAll(work->filePath(QStringLiteral("red.edges.tsv"))), WorkedExample::edges);
    QCOMPARE(linesOf(result.out), out);
    QCOMPARE(engine->words(), WorkedExample::queried);
    QVERIFY(QFileInfo::exists(RunFiles::seenWordStorePath(work->path(), QStringLiteral("red"))));
    QVERIFY(!QFileInfo::exists(work->filePath(QStringLiteral("red.todo"))));
    if (traceOnErr.isEmpty()) {
        QCOMPARE(result.err, QByteArray());
    } else {
        QVERIFY(result.err.contains(traceOnErr.toUtf8()));
        QVERIFY(!result.err.contains("red car price")); // log lines stay on standard output
        QVERIFY(!result.out.contains("The updated word"));
    }
}

void TestCli::progressLineOnTerminal()
{
    int master = -1;
    int terminal = -1;
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 40;
    if (::openpty(&master, &terminal, nullptr, nullptr, &size) != 0)
        QSKIP("no pseudo-terminal here");
    const auto closeBoth = qScopeGuard([&] {
        ::close(master);
        if (terminal >= 0)
            ::close(terminal);
    });

    // Standard error on a terminal, standard output on a pipe.
    QProcess process;
    process.setProgram(kCli);
    process.setArguments(kExampleRun);
    process.setWorkingDirectory(work->path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KWGATHER_BAIDU_HOST"), engine->host());
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
    process.start();
    QVERIFY(process.waitForFinished(60'000));
    QCOMPARE(process.exitCode(), 0);
    ::close(terminal);
    terminal = -1;

    QByteArray shown;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, n);

    // Drawn at the start, redrawn in place, and taken away at the end.
    QVERIFY2(shown.startsWith("\r0 words, 0 queries, whole word 0 of 2, level 0 of 2, "
                              "0.0 words/min, 0:00:00\033[K"),
             shown.constData());
    QVERIFY(shown.endsWith("\r\033[K"));
    QVERIFY(!shown.contains('\n'));
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(linesOf(out), WorkedExample::log);
}

void TestCli::stopAndResume_data()
{
    QTest::addColumn<int>("stopSignal");
    QTest::addColumn<bool>("again"); // a second SIGINT once the stop line is out

    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("a second SIGINT while the stop saves") << int(SIGINT) << true;
}

void TestCli::stopAndResume()
{
    QFETCH(int, stopSignal);
    QFETCH(bool, again);

    auto stopped = cli();
    QVERIFY(WorkedExample::runToThirdQuery(*stopped, *engine, output));
    stopped->sendSignal(stopSignal);
    if (again) {
        QVERIFY(stopped->waitForOutput("采集停止"));
        stopped->sendSignal(SIGINT);
    }
    const CliProcess::Result stop = stopped->finish();

    // The pending request for red wine was aborted: the position is the one after the
    // second query, as a stop between ticks saves it.
    QCOMPARE(stop.status, 130);
    QCOMPARE(linesOf(stop.out).constLast(), QStringLiteral("采集停止，已经采集词数 3"));
    QCOMPARE(readAll(output), QByteArray("red car\r\nred wine\r\nred car price\r\n"));
    QCOMPARE(readAll(progress), ProgressFile::serialize(stoppedAfterSecondQuery(output),
                                                        marksAfterSecondQuery(output)));

    engine->clearRequests();
    const CliProcess::Result resumed =
        cli()->run({QStringLiteral("resume"), QStringLiteral("-t"), QStringLiteral("0"), progress});
    QCOMPARE(resumed.status, 0);
    QCOMPARE(readAll(output), WorkedExample::output);
    QCOMPARE(engine->words(), WorkedExample::queried.mid(2));
    QCOMPARE(linesOf(resumed.out),
             QStringList{QStringLiteral("采集即将开始....")} +
                 QStringList{QStringLiteral("已从输出文件恢复去重记录 3 条")} +
                 WorkedExample::log.mid(4));
    QVERIFY(!QFileInfo::exists(progress));
    QVERIFY(!QFileInfo::exists(output + QStringLiteral(".bak"))); // a resume makes no backup
    // Without --edges, the resume found its run's edges file and went on in it.
    QCOMPARE(readAll(RunFiles::edgesFilePath(output)), WorkedExample::edges);
}

void TestCli::failures_data()
{
    QTest::addColumn<QStringList>("failing"); // words answered with a failure
    QTest::addColumn<bool>("verification");   // a verification page, else a 500
    QTest::addColumn<int>("times");           // failures per word; 0: every time
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("retryLines");

    QTest::newRow("500, no retry: the first failure ends the run")
        << QStringList{"red car"} << false << 1 << QStringList() << 1 << QStringList();
    QTest::newRow("500 once, one retry")
        << QStringList{"red car"} << false << 1 << QStringList{"--retry", "1", "--retry-wait", "1"}
        << 0 << QStringList{"1 秒后重试（第 1 次，共 1 次）"};
    QTest::newRow("verification page once, one retry")
        << QStringList{"red car"} << true << 1 << QStringList{"--retry", "1", "--retry-wait", "0"}
        << 0 << QStringList{"0 秒后重试（第 1 次，共 1 次）"};
    QTest::newRow("a tick that ends well resets the count")
        << QStringList{"red car", "blue sky"} << false << 1
        << QStringList{"--retry", "1", "--retry-wait", "0"} << 0
        << QStringList{"0 秒后重试（第 1 次，共 1 次）", "0 秒后重试（第 1 次，共 1 次）"};
    QTest::newRow("failing every time: gives up after the retries")
        << QStringList{"red car"} << false << 0 << QStringList{"--retry", "2", "--retry-wait", "0"}
        << 1 << QStringList{"0 秒后重试（第 1 次，共 2 次）", "0 秒后重试（第 2 次，共 2 次）"};
    QTest::newRow("quiet: the last line, and why on standard error")
        << QStringList{"red car"} << false << 1 << QStringList{"-q"} << 1 << QStringList();
}

void TestCli::failures()
{
    QFETCH(QStringList, failing);
    QFETCH(bool, verification);
    QFETCH(int, times);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QStringList, retryLines);

    FakeEngine::Reply failure;
    if (verification)
        failure.body = "<html><head><title>安全验证</title></head><body></body></html>";
    else
        failure.status = 500;
    failure.times = times;
    for (const QString& word : failing)
        engine->setReply(word, failure);

    const CliProcess::Result result =
        cli()->run(kExampleRun + QStringList{QStringLiteral("-o"), output} + options);
    QCOMPARE(result.status, status);
    // A run that fails says why on standard error, naming the engine.
    QCOMPARE(result.err, status == 0 ? QByteArray()
                                     : QByteArray("kwgather-cli: 采集失败：百度：HTTP 状态 500\n"));
    const QStringList lines = linesOf(result.out);
    QStringList retries;
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("秒后重试")))
            retries.append(line);
    }
    QCOMPARE(retries, retryLines);

    if (status == 0) {
        QCOMPARE(readAll(output), WorkedExample::output);
        QCOMPARE(lines.constLast(), WorkedExample::log.constLast());
        QVERIFY(!QFileInfo::exists(progress));
        return;
    }
    // Failed at red car: the position before it is saved, and the log says so last.
    const QString saved = QStringLiteral("进度已保存，再次点击开始采集将从中断处继续：") + progress;
    if (options.contains(QStringLiteral("-q")))
        QCOMPARE(lines, QStringList{saved});
    else
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{QStringLiteral("Http 访问异常 error code500"),
                              QStringLiteral("网络异常，采集终止"), saved}));
    GatherTask record = stoppedAfterSecondQuery(output);
    record.keyWordPos = 0;
    record.numKeyWord = 2;
    QCOMPARE(
        readAll(progress),
        ProgressFile::serialize(record, ProgressFile::RunMarks{QStringLiteral("red wine"), 19, 67,
                                                               RunFiles::edgesFilePath(output)}));
}

void TestCli::stopWhileWaitingToRetry()
{
    FakeEngine::Reply failure;
    failure.status = 500;
    engine->setReply(QStringLiteral("red car"), failure);
    auto waiting = cli();
    waiting->start(kExampleRun + QStringList{"-o", output, "--retry", "1", "--retry-wait", "600"});
    QVERIFY(waiting->waitForOutput("600 秒后重试（第 1 次，共 1 次）\n"));
    const QByteArray saved = readAll(progress);
    QVERIFY(!saved.isEmpty());

    waiting->sendSignal(SIGINT);
    const CliProcess::Result result = waiting->finish();
    QCOMPARE(result.status, 130);
    QCOMPARE(linesOf(result.out).constLast(), QStringLiteral("600 秒后重试（第 1 次，共 1 次）"));
    QCOMPARE(readAll(progress), saved);
}

void TestCli::closedOutputStopsAndSaves()
{
    int ends[2] = {-1, -1};
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    const auto closeReadEnd = qScopeGuard([&] {
        if (ends[0] >= 0)
            ::close(ends[0]);
    });

    // One query a second; the reader goes away after the first logged phrase, as `| head -2`
    // does, so a later log line meets a pipe without a reader.
    auto stopped = cli();
    stopped->setStandardOutput(ends[1]);
    stopped->start({"run", "-d", "2", "-t", "1", "-o", output, "red", "blue"});
    ::close(ends[1]);
    QByteArray shown;
    const QDeadlineTimer deadline(60'000);
    while (!shown.contains("1 red car\n") && !deadline.hasExpired()) {
        pollfd readable{ends[0], POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        shown.append(buffer, n);
    }
    QVERIFY2(shown.contains("1 red car\n"), shown.constData());
    ::close(ends[0]);
    ends[0] = -1;

    const CliProcess::Result stop = stopped->finish();
    QCOMPARE(stop.status, 130);
    QVERIFY2(stop.err.startsWith("kwgather-cli: 标准输出无法写入（"), stop.err.constData());
    QVERIFY(QFileInfo::exists(progress));

    // Nothing was lost: the resume completes the walk.
    const CliProcess::Result resumed =
        cli()->run({QStringLiteral("resume"), QStringLiteral("-t"), QStringLiteral("0"), progress});
    QCOMPARE(resumed.status, 0);
    QCOMPARE(readAll(output), WorkedExample::output);
}

// Started with standard output closed, the run never writes its log into another file: the
// first log line fails as on a closed pipe, and the run stops and saves. With --quiet the
// walk completes, but its last line is lost, which is no success.
void TestCli::closedAtStart_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::newRow("log lines") << QStringList() << 130;
    QTest::newRow("quiet") << QStringList{"-q"} << 1;
}

void TestCli::closedAtStart()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    auto closed = cli();
    closed->closeStandardOutput();
    const CliProcess::Result result =
        closed->run(kExampleRun + QStringList{QStringLiteral("-o"), output} + options);
    QCOMPARE(result.status, status);
    const QByteArray written = readAll(output);
    QVERIFY2(!written.contains("采集") && !written.contains("red car\n"), written.constData());
    if (status == 130) {
        QVERIFY(QFileInfo::exists(progress));
        const CliProcess::Result resumed = cli()->run({"resume", "-t", "0", progress});
        QCOMPARE(resumed.status, 0);
    }
    QCOMPARE(readAll(output), WorkedExample::output);
}

// A SIGINT that the starting shell ignored stays ignored; SIGTERM still stops and saves.
void TestCli::ignoredInterruptStaysIgnored()
{
    auto background = cli();
    background->ignoreInterrupt();
    background->start({"run", "-d", "2", "-t", "1", "-o", output, "red", "blue"});
    QVERIFY(background->waitForOutput("1 red car\n"));
    background->sendSignal(SIGINT);
    // Still running: the next ticks come.
    QVERIFY(background->waitForOutput("3 red car price\n"));
    background->sendSignal(SIGTERM);
    const CliProcess::Result result = background->finish();
    QCOMPARE(result.status, 130);
    QVERIFY(QFileInfo::exists(progress));
}

// The edges file holds one line per phrase of the output file, also when a failure of the
// second engine and a retry came between, and the output is the unbroken run's.
void TestCli::edgesThroughFailureAndRetry()
{
    engine->setSosoPhrases(QStringLiteral("red"), {QStringLiteral("red rose"), QStringLiteral("red car")});
    engine->setSosoPhrases(QStringLiteral("red rose"), {QStringLiteral("red rose garden")});
    const QStringList both{"-e", "baidu", "-e", "soso", "--edges"};
    const QString unbrokenOutput = work->filePath(QStringLiteral("unbroken.txt"));
    const QString unbrokenEdges = work->filePath(QStringLiteral("unbroken.tsv"));
    const CliProcess::Result unbroken =
        cli()->run(kExampleRun + both + QStringList{unbrokenEdges, "-o", unbrokenOutput});
    QCOMPARE(unbroken.status, 0);
    QVERIFY(readAll(unbrokenOutput).contains("red rose garden\r\n"));
    QCOMPARE(readAll(unbrokenEdges).count('\n'), readAll(unbrokenOutput).count('\n') + 1);
    QVERIFY(readAll(unbrokenEdges).startsWith("phrase\tasked\tengine\tlevel\nred car\tred\tbaidu\t0\n"));

    FakeEngine::Reply failure;
    failure.status = 500;
    failure.times = 1;
    engine->setPathReply("/q?w=red", failure);
    const QString edges = work->filePath(QStringLiteral("words.tsv"));
    const CliProcess::Result retried = cli()->run(
        kExampleRun + both + QStringList{edges, "-o", output, "--retry", "1", "--retry-wait", "0"});
    QCOMPARE(retried.status, 0);
    QCOMPARE(readAll(output), readAll(unbrokenOutput));
    QCOMPARE(readAll(edges), readAll(unbrokenEdges));
}

// Which edges file a run writes: the default one beside the output file, the one chosen, or
// none; nothing else lands in the folder.
void TestCli::edgesFileChoices_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("edges"); // empty: none written
    QTest::addColumn<QStringList>("files");

    QTest::newRow("default") << QStringList() << "words.edges.tsv"
                             << QStringList{"tmp", "words.edges.tsv", "words.txt"};
    QTest::newRow("chosen") << QStringList{"--edges", "tree.tsv"} << "tree.tsv"
                            << QStringList{"tmp", "tree.tsv", "words.txt"};
    QTest::newRow("none") << QStringList{"--no-edges"} << QString()
                          << QStringList{"tmp", "words.txt"};
}

void TestCli::edgesFileChoices()
{
    QFETCH(QStringList, options);
    QFETCH(QString, edges);
    QFETCH(QStringList, files);

    const CliProcess::Result result = cli()->run(kExampleRun + QStringList{"-o", output} + options);
    QCOMPARE(result.status, 0);
    QCOMPARE(readAll(output), WorkedExample::output);
    QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             files);
    if (!edges.isEmpty())
        QCOMPARE(readAll(work->filePath(edges)), WorkedExample::edges);
}

// A run that wrote no edges file, resumed without --no-edges: the resume starts the default
// one, with the lines of its own ticks, and says so in the log.
void TestCli::resumeStartsTheEdgesFileItsRunLacked()
{
    FakeEngine::Reply failure;
    failure.status = 500;
    failure.times = 1;
    engine->setReply(QStringLiteral("red wine"), failure);
    QCOMPARE(cli()->run(kExampleRun + QStringList{"-o", output, "--no-edges"}).status, 1);
    const QString edges = RunFiles::edgesFilePath(output);
    QVERIFY(!QFileInfo::exists(edges));

    const CliProcess::Result resumed = cli()->run({"resume", "-t", "0", progress});
    QCOMPARE(resumed.status, 0);
    QCOMPARE(readAll(output), WorkedExample::output);
    QVERIFY2(linesOf(resumed.out).contains(QStringLiteral("关系文件从此处开始：") + edges),
             resumed.out.constData());
    QCOMPARE(readAll(edges), QByteArray("phrase\tasked\tengine\tlevel\n"
                                        "red wine glass\tred wine\tbaidu\t1\n"
                                        "blue sky\tblue\tbaidu\t0\n"
                                        "blue whale\tblue\tbaidu\t0\n"
                                        "blue sky photo\tblue sky\tbaidu\t1\n"));
}

// Ctrl-C while the engine's host name is still being looked up stops and saves at once.
void TestCli::stopDuringNameLookup()
{
#ifdef KWGATHER_SLOW_LOOKUP_LIBRARY
    const QString mark = work->filePath(QStringLiteral("lookup-started"));
    qputenv("KWGATHER_TEST_LOOKUP_MARK", mark.toUtf8());
    qputenv("KWGATHER_TEST_LOOKUP_DELAY_MS", "20000");
    qputenv("LD_PRELOAD", KWGATHER_SLOW_LOOKUP_LIBRARY);
    CliProcess slow(kCli, work->path(),
                    QStringLiteral("engine.slow-lookup.test:%1").arg(engine->port()));
    qunsetenv("KWGATHER_TEST_LOOKUP_MARK");
    slow.start(kExampleRun + QStringList{QStringLiteral("-o"), output});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 20000);
    QElapsedTimer clock;
    clock.start();
    slow.sendSignal(SIGINT);
    const CliProcess::Result result = slow.finish();
    const qint64 ms = clock.elapsed();
    qInfo("Ctrl-C during a lookup: exit after %lld ms", static_cast<long long>(ms));
    QCOMPARE(result.status, 130);
    // Far below the lookup's 20 s: nothing waited for it.
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    QVERIFY(QFileInfo::exists(progress));
#else
    QSKIP("built without the slow lookup library");
#endif
}

// A run killed outright (a crash, a power cut, kill -9) at chosen points: its checkpoint is
// there, `run` refuses to start over it without --fresh, and the resume ends with the output
// of a run that never stopped.
void TestCli::killAndResume_data()
{
    QTest::addColumn<QByteArray>("killAt");     // killed once this stands in the output...
    QTest::addColumn<bool>("onError");          // ...or in standard error (traces)
    QTest::addColumn<QByteArray>("checkpoints"); // KWGATHER_CHECKPOINT_SECONDS
    QTest::addColumn<bool>("fresh");            // go on with run --fresh instead of resume

    QTest::newRow("just after a commit") << QByteArray("3 red car price\n") << false
                                         << QByteArray("30") << false;
    QTest::newRow("just after a checkpoint")
        << QByteArray("checkpoint ") << true << QByteArray("0") << false;
    QTest::newRow("during a request") << QByteArray() << false << QByteArray("30") << false;
    QTest::newRow("started afresh with --fresh")
        << QByteArray("3 red car price\n") << false << QByteArray("30") << true;
}

void TestCli::killAndResume()
{
    QFETCH(QByteArray, killAt);
    QFETCH(bool, onError);
    QFETCH(QByteArray, checkpoints);
    QFETCH(bool, fresh);

    qputenv("KWGATHER_CHECKPOINT_SECONDS", checkpoints);
    auto killed = cli();
    qunsetenv("KWGATHER_CHECKPOINT_SECONDS");
    if (killAt.isEmpty()) {
        QVERIFY(WorkedExample::runToThirdQuery(*killed, *engine, output));
    } else {
        killed->start({"run", "-v", "-d", "2", "-t", "1", "-o", output, "red", "blue"});
        QVERIFY(onError ? killed->waitForError(killAt) : killed->waitForOutput(killAt));
    }
    killed->sendSignal(SIGKILL);
    QCOMPARE(killed->finish().status, -1);
    QVERIFY(QFileInfo::exists(progress));

    const QStringList again = kExampleRun + QStringList{QStringLiteral("-o"), output};
    const CliProcess::Result refused = cli()->run(again);
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains("kwgather-cli resume " + progress.toUtf8()), refused.err.constData());
    QVERIFY(!QFileInfo::exists(output + QStringLiteral(".bak")));

    FakeEngine::Reply healed;
    healed.body = FakeEngine::baiduPage({QStringLiteral("red wine glass")});
    engine->setReply(QStringLiteral("red wine"), healed);
    const CliProcess::Result goneOn =
        fresh ? cli()->run(again + QStringList{QStringLiteral("--fresh")})
              : cli()->run({QStringLiteral("resume"), QStringLiteral("-t"), QStringLiteral("0"), progress});
    QCOMPARE(goneOn.status, 0);
    QCOMPARE(readAll(output), WorkedExample::output);
    QCOMPARE(QFileInfo::exists(output + QStringLiteral(".bak")), fresh);
    QVERIFY(!QFileInfo::exists(progress));
}

// A tree of four seeds on two engines, four levels deep, whose level-closing words write
// nothing new: the word that closes the next level is then the run's last written word from
// an earlier tick, which a resume must know. Baidu gives "<w> a", "<w> b", "<w> c"; Soso
// gives "<w> b" (written already) and "<w> d". A word ending in " d" gives only phrases
// written before. `padding` lengthens every phrase.
void serveThreeLevelTree(FakeEngine& engine, const QStringList& seeds, const QString& padding = {})
{
    QStringList words = seeds;
    // One level more than a run of depth 3 asks: a walk that went past its depth would show.
    for (int level = 0; level < 4; ++level) {
        QStringList next;
        for (const QString& word : std::as_const(words)) {
            const auto child = [&padding](const QString& parent, char letter) {
                return parent + padding + QLatin1Char(' ') + QLatin1Char(letter);
            };
            if (word.endsWith(QStringLiteral(" d"))) {
                const QString parent = word.chopped(2 + padding.size());
                engine.setPhrases(word, {child(parent, 'a')});
                engine.setSosoPhrases(word, {child(parent, 'b')});
                continue;
            }
            const QStringList baidu{child(word, 'a'), child(word, 'b'), child(word, 'c')};
            engine.setPhrases(word, baidu);
            engine.setSosoPhrases(word, {child(word, 'b'), child(word, 'd')});
            next += baidu;
            next += child(word, 'd');
        }
        words = next;
    }
}

// kwgather-cli killed at every second file operation of one kind (between the output's write
// and the edges', halfway through a write, at a checkpoint's fsync, at the progress file's
// rename), then resumed until it completes: the output and edges files are the unbroken
// run's, byte for byte, and nothing of the interrupted saves is left behind.
void TestCli::killAtEveryCheckpoint_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<bool>("half");

    QTest::addColumn<bool>("manyExits"); // four exits: words in flight at every kill

    QTest::newRow("at a checkpoint")
        << QByteArray("fsync") << QByteArray("words.txt") << false << false;
    QTest::newRow("between output and edges")
        << QByteArray("write") << QByteArray("words.tsv") << false << false;
    QTest::newRow("halfway through the output's write")
        << QByteArray("write") << QByteArray("words.txt") << true << false;
    QTest::newRow("during the progress file's rename")
        << QByteArray("rename") << QByteArray("words.todo") << false << false;
    QTest::newRow("at a checkpoint, words in flight through four exits")
        << QByteArray("fsync") << QByteArray("words.txt") << false << true;
}

void TestCli::killAtEveryCheckpoint()
{
#ifdef KWGATHER_KILL_AT_LIBRARY
    QFETCH(QByteArray, call);
    QFETCH(QByteArray, suffix);
    QFETCH(bool, half);
    QFETCH(bool, manyExits);

    const QStringList seeds{"red", "blue", "green", "gold"};
    serveThreeLevelTree(*engine, seeds);
    const QStringList options{"-d", "3", "-t", "0", "-e", "baidu", "-e", "soso"};
    // The unbroken run asks through the one exit; the killed runs, when so, through four.
    const QString exits = work->filePath(QStringLiteral("exits.txt"));
    QVERIFY(writeAll(exits, "source 127.0.0.2\nsource 127.0.0.3\nsource 127.0.0.4\n"
                            "source 127.0.0.5\n"));
    const QStringList exitOptions = manyExits ? QStringList{"--exits", exits} : QStringList{};
    const QString unbrokenOutput = work->filePath(QStringLiteral("unbroken.txt"));
    const QString unbrokenEdges = work->filePath(QStringLiteral("unbroken.tsv"));
    const CliProcess::Result unbroken =
        cli()->run(QStringList{"run"} + options +
                   QStringList{"-o", unbrokenOutput, "--edges", unbrokenEdges} + seeds);
    QCOMPARE(unbroken.status, 0);
    const QByteArray expectedOutput = readAll(unbrokenOutput);
    const QByteArray expectedEdges = readAll(unbrokenEdges);
    QCOMPARE(expectedOutput.count('\n'), 208);

    const QString edges = work->filePath(QStringLiteral("words.tsv"));
    int kills = 0;
    for (int at = 1;; at += 2) {
        for (const QString& path : QDir(work->path()).entryList({"words*"}, QDir::Files))
            QFile::remove(work->filePath(path));
        qputenv("KWGATHER_CHECKPOINT_SECONDS", "0");
        qputenv("LD_PRELOAD", KWGATHER_KILL_AT_LIBRARY);
        qputenv("KWGATHER_TEST_KILL_CALL", call);
        qputenv("KWGATHER_TEST_KILL_SUFFIX", suffix);
        qputenv("KWGATHER_TEST_KILL_AT", QByteArray::number(at));
        if (half)
            qputenv("KWGATHER_TEST_KILL_HALF", "1");
        auto killed = cli();
        for (const char* name :
             {"KWGATHER_CHECKPOINT_SECONDS", "LD_PRELOAD", "KWGATHER_TEST_KILL_CALL",
              "KWGATHER_TEST_KILL_SUFFIX", "KWGATHER_TEST_KILL_AT", "KWGATHER_TEST_KILL_HALF"})
            qunsetenv(name);
        const CliProcess::Result first =
            killed->run(QStringList{"run"} + options + exitOptions +
                        QStringList{"-o", output, "--edges", edges} + seeds);
        if (first.status == 0)
            break; // past the last such call: the run ended by itself
        QCOMPARE(first.status, -1);
        ++kills;

        // Resumed from the checkpoint; killed before the first one, started again.
        const CliProcess::Result goneOn =
            QFileInfo::exists(progress)
                ? cli()->run(QStringList{"resume", "-t", "0", "-e", "baidu", "-e", "soso"} +
                             exitOptions + QStringList{"--edges", edges, progress})
                : cli()->run(QStringList{"run"} + options + exitOptions +
                             QStringList{"-o", output, "--edges", edges} + seeds);
        const QByteArray where =
            "killed at " + call + " " + QByteArray::number(at) + " of " + suffix;
        QVERIFY2(goneOn.status == 0, where + ": " + goneOn.err);
        QVERIFY2(readAll(output) == expectedOutput, where);
        QVERIFY2(readAll(edges) == expectedEdges, where);
        QVERIFY2(QDir(work->path()).entryList({"words.todo*"}, QDir::Files).isEmpty(), where);
    }
    qInfo("%d kills, each resumed to the unbroken run's bytes", kills);
    QVERIFY(kills >= 3);
#else
    QSKIP("built without the kill library");
#endif
}

// run --fresh over an unfinished run: the old record goes before anything else, so that no
// kill can leave it beside the new output.
void TestCli::freshStartDropsTheOldRecordFirst()
{
    QVERIFY(writeAll(output, "red car\r\nred wine\r\nred car price\r\n"));
    QVERIFY(writeAll(progress, ProgressFile::serialize(stoppedAfterSecondQuery(output))));
    auto fresh = cli();
    fresh->start(QStringList{"run", "--fresh", "-t", "60", "-o", output, "red", "blue"});
    QVERIFY(fresh->waitForOutput("采集即将开始"));
    QVERIFY(!QFileInfo::exists(progress));
    QCOMPARE(readAll(output + QStringLiteral(".bak")),
             QByteArray("red car\r\nred wine\r\nred car price\r\n"));
    fresh->sendSignal(SIGKILL);
    QCOMPARE(fresh->finish().status, -1);
}

// A resume given another edges file than its run wrote leaves that file's bytes alone: the
// record's edges size is of the run's own file.
void TestCli::resumeCutsOnlyItsOwnEdgesFile()
{
    FakeEngine::Reply failure;
    failure.status = 500;
    failure.times = 1;
    engine->setReply(QStringLiteral("red wine"), failure);
    const QString edges = work->filePath(QStringLiteral("words.tsv"));
    QCOMPARE(cli()->run(kExampleRun + QStringList{"-o", output, "--edges", edges}).status, 1);
    // Blank lines: wherever the record's size falls, it is a line's end.
    const QByteArray theirs(4000, '\n');
    const QString other = work->filePath(QStringLiteral("other.tsv"));
    QVERIFY(writeAll(other, theirs));
    const CliProcess::Result resumed =
        cli()->run({"resume", "-t", "0", "--edges", other, progress});
    QCOMPARE(resumed.status, 0);
    QCOMPARE(readAll(output), WorkedExample::output);
    QVERIFY(readAll(other).startsWith(theirs));
    QVERIFY(!QFileInfo::exists(other + QStringLiteral(".cut")));
}

// Under a file size limit a write fails with its reason like any other: no signal ends the
// process, no part of a line stays, and the position is saved.
void TestCli::fileSizeLimit()
{
    // Long phrases: the output passes the limit long before the store (12 KiB when made).
    serveThreeLevelTree(*engine, {"red", "blue", "green", "gold"}, QString(60, QLatin1Char('x')));
    auto limited = cli();
    limited->limitFileSize(16384);
    const CliProcess::Result result =
        limited->run({"run", "-d", "3", "-t", "0", "-o", output, "red", "blue", "green", "gold"});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains("File too large"), result.err.constData());
    const QByteArray written = readAll(output);
    QVERIFY(!written.isEmpty());
    QVERIFY(written.endsWith("\r\n"));
    const Result<ProgressFile::Progress> saved = ProgressFile::readProgress(progress);
    QVERIFY(saved && saved->marks);
    QCOMPARE(QFileInfo(output).size(), saved->marks->outputSize);
}

// A word of one character is never asked: standard error says so, rather than a run that
// ends with nothing and no word of why.
void TestCli::oneCharacterWordsAreNamed()
{
    const CliProcess::Result result =
        cli()->run({"run", "-d", "2", "-t", "0", "-o", output, "红", "x", "blue"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray("kwgather-cli: “红”只有一个字符，不会被查询\n"
                                    "kwgather-cli: “x”只有一个字符，不会被查询\n"));
    QCOMPARE(engine->words(), (QStringList{"blue", "blue sky", "blue whale"}));
}

// A checkpoint holds exactly what a stop at that moment writes.
void TestCli::checkpointIsTheStopsRecord()
{
    qputenv("KWGATHER_CHECKPOINT_SECONDS", "0");
    auto running = cli();
    qunsetenv("KWGATHER_CHECKPOINT_SECONDS");
    QVERIFY(WorkedExample::runToThirdQuery(*running, *engine, output));
    // The checkpoint after "red car" is on disk before "red wine" is asked.
    const QByteArray checkpoint = readAll(progress);
    QCOMPARE(checkpoint, ProgressFile::serialize(stoppedAfterSecondQuery(output),
                                                 marksAfterSecondQuery(output)));
    running->sendSignal(SIGTERM);
    QCOMPARE(running->finish().status, 130);
    QCOMPARE(readAll(progress), checkpoint);
}

// Every built-in engine, its origin pointed at the fake engine, asked as a run asks: the
// request goes to the definition's path and the fixture reply gives its phrases.
void TestCli::probeBuiltIns_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QStringList>("phrases");

    QTest::newRow("baidu") << "baidu" << "baidu.html" << QByteArray("text/html")
                           << QStringList{"手机报价", "智能手机", "手机 壳", "phone case", "手机报价"};
    QTest::newRow("soso") << "soso" << "soso.html" << QByteArray("text/html")
                          << QStringList{"手机游戏", "手机钱包", "手机铃声"};
    QTest::newRow("baidu-rs") << "baidu-rs" << "baidu-rs.html" << QByteArray("text/html;charset=utf-8")
                              << QStringList{"手机报价", "智能手机", "手机 \"壳\""};
    QTest::newRow("baidu-sug") << "baidu-sug" << "baidu-sug.json" << QByteArray("application/json")
                               << QStringList{"手机号码", "手机壳", "手机 价格"};
    QTest::newRow("so360-sug") << "so360-sug" << "so360-sug.json" << QByteArray("application/json")
                               << QStringList{"手机壳", "手机游戏", "手机 价格"};
    QTest::newRow("bing-sug") << "bing-sug" << "bing-sug.json"
                              << QByteArray("application/json; charset=utf-8")
                              << QStringList{"手机壳", "手机游戏", "phone case"};
    QTest::newRow("google-sug, charset from the header")
        << "google-sug" << "google-sug-gbk.json" << QByteArray("text/javascript; charset=GB2312")
        << QStringList{"手机壳", "手机游戏", "手机 价格"};
    QTest::newRow("google-sug, Big5 from the header")
        << "google-sug"
        << "google-sug-big5.json" << QByteArray("text/javascript; charset=Big5")
        << QStringList{"手機殼", "手機遊戲", "手機 價格"};
}

void TestCli::probeBuiltIns()
{
    QFETCH(QString, engine);
    QFETCH(QString, file);
    QFETCH(QByteArray, contentType);
    QFETCH(QStringList, phrases);

    const EngineDefinition definition =
        findEngine(builtInEngines().value(), engine).value();
    const QString word = QStringLiteral("手机");
    const QByteArray target = requestTarget(definition, word).value();
    FakeEngine::Reply reply;
    reply.body = readAll(QStringLiteral(KWGATHER_TEST_DATA "/engines/") + file);
    reply.headers = {{"Content-Type", contentType}};
    this->engine->setPathReply(target, reply);

    const QByteArray variable = "KWGATHER_" + engine.toUpper().replace(QLatin1Char('-'), QLatin1Char('_')).toUtf8() + "_HOST";
    qputenv(variable.constData(), "http://" + this->engine->host().toUtf8());
    auto probe = cli();
    qunsetenv(variable.constData());
    const CliProcess::Result result = probe->run({QStringLiteral("probe"), engine, word});
    QCOMPARE(result.status, 0);
    QCOMPARE(linesOf(result.out), phrases);
    QCOMPARE(this->engine->requests().size(), 1);
    QCOMPARE(this->engine->requests().constFirst().requestLine, "GET " + target + " HTTP/1.1");
    QVERIFY2(result.err.contains("request: GET http://" + this->engine->host().toUtf8() + target),
             result.err.constData());
    QVERIFY2(result.err.contains("content-type: " + contentType + "\n"), result.err.constData());
    QVERIFY2(result.err.contains("left out: 0 phrases\n"), result.err.constData());
    // The family engines send the scrapers' own browser, the others a current one.
    QByteArray userAgent;
    for (const auto& [name, value] : this->engine->requests().constFirst().headers) {
        if (name.compare("User-Agent", Qt::CaseInsensitive) == 0)
            userAgent = value;
    }
    if (engine == QLatin1String("baidu") || engine == QLatin1String("soso"))
        QCOMPARE(userAgent, QByteArray(EngineDefinition::defaultUserAgent));
    else
        QVERIFY2(userAgent.contains(" Chrome/") && !userAgent.contains("Firefox/3"),
                 userAgent.constData());
}

// What probe says when the page gives nothing, and its exit status.
void TestCli::probeVerdicts_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("status");        // of the reply
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QByteArrayList>("said"); // on standard error
    QTest::addColumn<QByteArray>("out");      // on standard output

    QTest::newRow("phrases") << "baidu" << 200 << FakeEngine::baiduPage({"red car"}) << 0
                             << QByteArrayList{"exit: direct\n", "status: 200",
                                               "content-type: text/html; charset=gb2312\n",
                                               "left out: 0 phrases\n", "found: 1 phrases"}
                             << QByteArray("red car\n");
    // Every phrase on one line of its own, whatever it holds; what was left out is counted
    // with its reason.
    QTest::newRow("left out, and control characters escaped")
        << "baidu-sug" << 200
        << QByteArray("{\"g\":[{\"q\":\"a\\u0000b\"},{\"q\":\"\xFF\"},"
                      "{\"q\":\"red\\nsea\\tx\\\\y\\u0007\"},{\"q\":\"red fox\"}]}")
        << 0
        << QByteArrayList{"left out: 2 phrases (1 with bytes that do not decode as utf-8, 1 "
                          "holding a NUL)\n",
                          "found: 2 phrases"}
        << QByteArray("red\\nsea\\tx\\\\y\\u0007\nred fox\n");
    QTest::newRow("page that begins with blank lines")
        << "baidu" << 200
        << QByteArray(" \r\n").repeated(60) + "<html><title>T</title>\r\n\t\r\n  <p>busy</p>\n"
        << 1 << QByteArrayList{"page begins: <html><title>T</title>\n  <p>busy</p>\n"}
        << QByteArray();
    QTest::newRow("verification page")
        << "baidu" << 200 << QByteArray("<html><title>安全验证</title></html>") << 1
        << QByteArrayList{"blocked: the page's title holds \"安全验证\""} << QByteArray();
    QTest::newRow("no block") << "baidu" << 200
                              << QByteArray("<html><title>Hello</title><div id=x></div></html>")
                              << 1
                              << QByteArrayList{"nothing found", "block: no match", "title: Hello",
                                                "page begins: <html>"}
                              << QByteArray();
    QTest::newRow("block without items")
        << "baidu" << 200 << QByteArray("<div id=\"rs\"><p>none</p></div>") << 1
        << QByteArrayList{"nothing found", "block: matched", "block begins: id=\"rs\"><p>none"}
        << QByteArray();
    QTest::newRow("not json") << "baidu-sug" << 200 << QByteArray("<html>busy</html>") << 1
                              << QByteArrayList{"nothing found", "json: "} << QByteArray();
    QTest::newRow("path leads nowhere")
        << "baidu-sug" << 200 << QByteArray("{\"q\":\"red\",\"x\":[]}") << 1
        << QByteArrayList{"json: nothing found after "} << QByteArray();
    QTest::newRow("error status") << "baidu" << 503 << QByteArray("busy") << 1
                                  << QByteArrayList{"status: 503, no result"} << QByteArray();
}

void TestCli::probeVerdicts()
{
    QFETCH(QString, engine);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, exitStatus);
    QFETCH(QByteArrayList, said);
    QFETCH(QByteArray, out);

    FakeEngine::Reply reply;
    reply.status = status;
    reply.body = body;
    const QByteArray target =
        requestTarget(findEngine(builtInEngines().value(), engine).value(), QStringLiteral("red")).value();
    this->engine->setPathReply(target, reply);
    qputenv("KWGATHER_BAIDU_SUG_HOST", "http://" + this->engine->host().toUtf8());
    auto probe = cli();
    qunsetenv("KWGATHER_BAIDU_SUG_HOST");
    const CliProcess::Result result = probe->run({QStringLiteral("probe"), engine, QStringLiteral("red")});
    QCOMPARE(result.status, exitStatus);
    for (const QByteArray& text : said)
        QVERIFY2(result.err.contains(text), result.err.constData());
    QVERIFY2(!result.err.contains("\n\n"), result.err.constData());
    QCOMPARE(result.out, out);
}

// Probe asks through the first exit of the exits file, named by the option or the setting,
// and names it with its password hidden. The proxy (tinyproxy) connects onward from
// 127.0.0.3, so the engine tells that the request came through it.
void TestCli::probeThroughExit_data()
{
    QTest::addColumn<bool>("byOption"); // else by KWGATHER_EXITS

    QTest::newRow("--exits") << true;
    QTest::newRow("KWGATHER_EXITS") << false;
}

void TestCli::probeThroughExit()
{
    QFETCH(bool, byOption);

    const LoopbackProxy proxy(LoopbackProxy::Kind::Http, "user", "secret-1", "127.0.0.3");
    QVERIFY2(proxy.error().isEmpty(), qPrintable(proxy.error()));
    const QByteArray exit = "http://user:secret-1@127.0.0.1:" + QByteArray::number(proxy.port());
    const QString exits = work->filePath(QStringLiteral("exits.txt"));
    QVERIFY(writeAll(exits, "# rented\n" + exit + "\ndirect\n"));
    FakeEngine::Reply reply;
    reply.body = FakeEngine::baiduPage({QStringLiteral("red car")});
    engine->setPathReply("/s?wd=red", reply);

    QStringList arguments{"probe", "baidu", "red"};
    if (byOption)
        arguments = QStringList{"probe", "--exits", exits, "baidu", "red"};
    else
        qputenv("KWGATHER_EXITS", QFile::encodeName(exits));
    auto probe = cli();
    qunsetenv("KWGATHER_EXITS");
    const CliProcess::Result result = probe->run(arguments);
    QVERIFY2(result.status == 0, result.err.constData());
    QCOMPARE(result.out, QByteArray("red car\n"));
    QVERIFY2(result.err.contains(
                 "exit: http://user:***@127.0.0.1:" + QByteArray::number(proxy.port()) + '\n'),
             result.err.constData());
    QVERIFY2(!result.err.contains("secret"), result.err.constData());
    QCOMPARE(engine->requests().size(), 1);
    QCOMPARE(engine->requests().constFirst().peer, QByteArray("127.0.0.3"));
}

// The Sogou example of the README, exactly as it stands there, against the JSONP answer that
// public clients document.
void TestCli::readmeExample()
{
    QFile readme(QStringLiteral(KWGATHER_TEST_DATA "/../../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("\n    {\"engines\": ["));
    QVERIFY(from >= 0);
    const qsizetype to = text.indexOf(QStringLiteral("\n    ]}\n"), from);
    QVERIFY(to > from);
    QString example = text.mid(from, to + 7 - from);
    example.replace(QStringLiteral("\n    "), QStringLiteral("\n"));
    const QString definitions = work->filePath(QStringLiteral("engines.json"));
    QVERIFY(writeAll(definitions, example.toUtf8()));

    // GBK, as the service answers by default.
    FakeEngine::Reply reply;
    reply.body = "window.sogou.sug([\"\xCA\xD6\xBB\xFA\",[\"\xCA\xD6\xBB\xFA\xBF\xC7\","
                 "\"\xCA\xD6\xBB\xFA\xD3\xCE\xCF\xB7\"],[\"0;0;0;0\",\"0;0;0;0\"]],-1);";
    reply.headers = {{"Content-Type", "text/javascript; charset=GBK"}};
    engine->setPathReply("/suggnew/ajajjson", reply);
    qputenv("KWGATHER_SOGOU_SUG_HOST", "http://" + engine->host().toUtf8());
    auto probe = cli();
    qunsetenv("KWGATHER_SOGOU_SUG_HOST");
    const CliProcess::Result result =
        probe->run({"probe", "--engines", definitions, "sogou-sug", QStringLiteral("手机")});
    QVERIFY2(result.status == 0, result.err.constData());
    QCOMPARE(linesOf(result.out),
             (QStringList{QStringLiteral("手机壳"), QStringLiteral("手机游戏")}));
    QCOMPARE(engine->requests().constFirst().requestLine,
             QByteArray("GET /suggnew/ajajjson?key=%E6%89%8B%E6%9C%BA HTTP/1.1"));
}

// Ctrl-C while an engine's pattern backtracks through a reply that would take it minutes:
// the run stops at once and saves its position.
void TestCli::interruptDuringSlowPattern()
{
    const QString definitions = work->filePath(QStringLiteral("engines.json"));
    QVERIFY(
        writeAll(definitions,
                 "{\"engines\": [{\"name\": \"slow\", \"label\": \"slow\", \"origin\": \"http://" +
                     engine->host().toUtf8() +
                     "\", \"path\": \"/slow?q={query}\", \"item\": \"(?:(a+)+b|(a)!)\", "
                     "\"group\": 2}]}"));
    FakeEngine::Reply reply;
    reply.body = (QByteArray(22, 'a') + '!').repeated(20'000);
    engine->setPathReply("/slow", reply);

    auto run = cli();
    run->start({"run", "--engines", definitions, "-e", "slow", "-t", "0", "-o", output, "red"});
    QTRY_VERIFY_WITH_TIMEOUT(!engine->requests().isEmpty(), 20000);
    QTest::qWait(1000); // well into the searches
    QElapsedTimer clock;
    clock.start();
    run->sendSignal(SIGINT);
    const CliProcess::Result stopped = run->finish();
    const qint64 ms = clock.elapsed();
    qInfo("the interrupted run ended after %lld ms", static_cast<long long>(ms));
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    QCOMPARE(stopped.status, 130);
    QVERIFY(QFileInfo::exists(progress));
    // The interrupt ended the searches, not their time budget.
    QVERIFY2(!stopped.out.contains("提取词语超过"), stopped.out.constData());
}

// A user's file replaces baidu and adds an engine that answers JSONP; both serve runs, and
// the engines command says where each engine comes from.
void TestCli::userDefinitions()
{
    const QString definitions = work->filePath(QStringLiteral("engines.json"));
    QVERIFY(writeAll(definitions, ("{\"engines\": ["
        "        {\"name\": \"baidu\", \"label\": \"百度\", \"origin\": \"http://www.baidu.com\","
        "         \"path\": \"/s?wd={query}&v=2\", \"reply_charset\": \"utf-8\", \"json\": \"g[*].q\"},"
        "        {\"name\": \"jsonp-sug\", \"label\": \"JSONP\", \"origin\": \"http://" + engine->host() + "\","
        "         \"path\": \"/sug?key={query}\", \"reply_charset\": \"utf-8\","
        "         \"block\": \"^[^(]*\\\\((.*)\\\\);?\\\\s*$\", \"json\": \"[1][*]\"}]}").toUtf8()));
    FakeEngine::Reply json;
    json.body = "{\"q\":\"red\",\"g\":[{\"q\":\"red sun\"},{\"q\":\"red sea\"}]}";
    engine->setPathReply("/s?wd=red&v=2", json);
    FakeEngine::Reply jsonp;
    jsonp.body = "window.sug([\"red\",[\"red sea\",\"red fox\"]]);";
    engine->setPathReply("/sug?key=red", jsonp);

    const CliProcess::Result run = cli()->run({"run", "--engines", definitions, "-e", "jsonp-sug",
                                               "-e", "baidu", "-d", "1", "-t", "0", "-o", output,
                                               "red"});
    QCOMPARE(run.status, 0);
    // Baidu comes first, as the definitions are ordered, whatever the order of -e.
    QCOMPARE(readAll(output), QByteArray("red sun\r\nred sea\r\nred fox\r\n"));

    const CliProcess::Result listed = cli()->run({"engines", "--engines", definitions});
    QCOMPARE(listed.status, 0);
    const QStringList lines = linesOf(listed.out);
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("baidu\t百度\thttp://") + engine->host() +
                                       QStringLiteral("/s?wd={query}&v=2\tutf-8/utf-8\tjson g[*].q\t") +
                                       definitions),
             qPrintable(lines.value(0)));
    QVERIFY(lines.value(1).startsWith(QStringLiteral("soso\t搜搜\t")));
    QVERIFY(lines.value(1).endsWith(QStringLiteral("\tbuilt in")));
    QVERIFY(lines.constLast().startsWith(QStringLiteral("jsonp-sug\tJSONP\t")));
}

// A definitions file that is not valid, or an engine that is not defined: exit 2 before
// anything is written.
void TestCli::badDefinitionsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("hostSetting"); // for KWGATHER_BAIDU_SUG_HOST; null: unset
    // A host setting with a password is refused, and the password is never shown.
    const QByteArray withPassword = "http://user:secret@127.0.0.1:9";
    QTest::newRow("probe with a password in the host setting")
        << QStringList{"probe", "baidu-sug", "red"} << "设置 KWGATHER_BAIDU_SUG_HOST 无效："
        << withPassword;
    QTest::newRow("run with a password in the host setting")
        << QStringList{"run", "-e", "baidu-sug", "red"} << "设置 KWGATHER_BAIDU_SUG_HOST 无效："
        << withPassword;
    QTest::newRow("engines with a path in the host setting")
        << QStringList{"engines"} << "设置 KWGATHER_BAIDU_SUG_HOST 无效："
        << QByteArray("h/secret");
    QTest::newRow("run with a bad file") << QStringList{"run", "--engines", "bad.json", "red"}
                                         << "引擎定义文件无效：bad.json" << QByteArray();
    QTest::newRow("engines with a bad file") << QStringList{"engines", "--engines", "bad.json"}
                                             << "引擎定义文件无效：bad.json" << QByteArray();
    QTest::newRow("probe with a bad file")
        << QStringList{"probe", "--engines", "bad.json", "baidu", "red"}
        << "引擎定义文件无效：bad.json" << QByteArray();
    QTest::newRow("a missing file named")
        << QStringList{"run", "--engines", "missing.json", "red"} << "missing.json" << QByteArray();
    QTest::newRow("unknown engine") << QStringList{"run", "-e", "yahoo", "red"}
                                    << "--engine: no engine is named \"yahoo\"" << QByteArray();
    QTest::newRow("probe of an unknown engine")
        << QStringList{"probe", "yahoo", "red"} << "probe: no engine is named \"yahoo\""
        << QByteArray();
    QTest::newRow("probe with a bad exits file")
        << QStringList{"probe", "--exits", "bad.txt", "baidu", "red"}
        << "出口文件无效：bad.txt：第 2 行：代理地址缺少端口" << QByteArray();
    QTest::newRow("run with a bad exits file")
        << QStringList{"run", "--exits", "bad.txt", "red"}
        << "出口文件无效：bad.txt：第 2 行：代理地址缺少端口" << QByteArray();
    QTest::newRow("resume with a bad exits file")
        << QStringList{"resume", "--exits", "bad.txt", "words.todo"}
        << "出口文件无效：bad.txt：第 2 行：代理地址缺少端口" << QByteArray();
    QTest::newRow("probe with a missing exits file named")
        << QStringList{"probe", "--exits", "missing.txt", "baidu", "red"}
        << "出口文件无效：missing.txt：" << QByteArray();
}

void TestCli::badDefinitionsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QByteArray, hostSetting);
    QVERIFY(writeAll(work->filePath(QStringLiteral("bad.json")), "{\"engines\": [{\"name\": \"x\"}]}"));
    QVERIFY(writeAll(work->filePath(QStringLiteral("bad.txt")),
                     "direct\nhttp://user:secret@127.0.0.1\n"));
    const auto before = treeOf(work->path());
    if (!hostSetting.isNull())
        qputenv("KWGATHER_BAIDU_SUG_HOST", hostSetting);
    auto process = cli();
    qunsetenv("KWGATHER_BAIDU_SUG_HOST");
    const CliProcess::Result result = process->run(arguments);
    QVERIFY2(!result.err.contains("secret") && !result.out.contains("secret"),
             result.err.constData());
    QCOMPARE(result.status, 2);
    QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
    QCOMPARE(treeOf(work->path()), before);
    QVERIFY(engine->requests().isEmpty());
}

// An engine whose first three pages hold no phrase at all is named once in the log, and at
// the end of the run on standard error; one whose first page held phrases never is.
void TestCli::silentEngineHint_data()
{
    QTest::addColumn<QStringList>("seeds");
    QTest::addColumn<bool>("hinted");
    QTest::newRow("three empty pages") << QStringList{"aa", "bb", "cc", "dd"} << true;
    QTest::newRow("phrases on the first page") << QStringList{"red", "bb", "cc", "dd"} << false;
}

void TestCli::silentEngineHint()
{
    QFETCH(QStringList, seeds);
    QFETCH(bool, hinted);
    engine->setPhrases(QStringLiteral("red car"), {});
    engine->setPhrases(QStringLiteral("red wine"), {});
    const CliProcess::Result result =
        cli()->run(QStringList{"run", "-d", "1", "-t", "0", "-o", output} + seeds);
    QCOMPARE(result.status, 0);
    const QString hint = QStringLiteral("百度：连续 3 个结果页中没有找到相关搜索，页面格式可能已变化"
                                        "（可用 kwgather-cli probe baidu cc 检查）");
    QCOMPARE(linesOf(result.out).count(hint), hinted ? 1 : 0);
    if (hinted) {
        QCOMPARE(linesOf(result.out).indexOf(hint), linesOf(result.out).indexOf(QStringLiteral("采集即将开始....")) + 1 + 0);
        QVERIFY2(result.err.contains("百度：连续 3 个结果页中没有找到相关搜索"), result.err.constData());
        QVERIFY(result.err.contains("kwgather-cli probe baidu dd"));
    } else {
        QCOMPARE(result.err, QByteArray());
    }
}

void TestCli::show_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QJsonObject>("expected");

    QTest::newRow("the documented example")
        << readAll(QStringLiteral(KWGATHER_TEST_DATA "/progress/example.todo"))
        << QJsonObject{{"keyword", QJsonArray{"mp3", "歌"}},
                       {"include", QJsonArray{}},
                       {"exclude", QJsonArray{"ad"}},
                       {"relate", QJsonArray{"free"}},
                       {"wholeWords", QJsonArray{"mp3", "mp3 free", "歌", "歌 free"}},
                       {"levelWord", "mp3下载"},
                       {"fileLoc", "C:\\kw\\mp3.txt"},
                       {"keyWordPos", 1024},
                       {"levelDepth", 1},
                       {"levelDepthMax", 2},
                       {"wholeIndex", 1},
                       {"numKeyWord", 57}};

    // Numbers past 2^53 would lose their last digits as doubles.
    GatherTask big;
    big.keyword = big.wholeWords = {QStringLiteral("red")};
    big.wholeIndex = 0;
    big.keyWordPos = Limits::Task::maxRunCount - 1;
    big.numKeyWord = (qint64(1) << 53) + 1;
    big.levelDepthMax = 7;
    QTest::newRow("large positions") << ProgressFile::serialize(big)
                                     << QJsonObject{{"keyword", QJsonArray{"red"}},
                                                    {"include", QJsonArray{}},
                                                    {"exclude", QJsonArray{}},
                                                    {"relate", QJsonArray{}},
                                                    {"wholeWords", QJsonArray{"red"}},
                                                    {"levelWord", ""},
                                                    {"fileLoc", ""},
                                                    {"keyWordPos", Limits::Task::maxRunCount - 1},
                                                    {"levelDepth", 0},
                                                    {"levelDepthMax", 7},
                                                    {"wholeIndex", 0},
                                                    {"numKeyWord", (qint64(1) << 53) + 1}};
}

void TestCli::show()
{
    QFETCH(QByteArray, file);
    QFETCH(QJsonObject, expected);

    const QString path = work->filePath(QStringLiteral("saved.todo"));
    QVERIFY(writeAll(path, file));
    const CliProcess::Result result = cli()->run({QStringLiteral("show"), path});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject shown = document.object();
    QCOMPARE(shown.keys(), expected.keys());
    for (const QString& key : expected.keys()) {
        if (shown.value(key).isDouble())
            QCOMPARE(shown.value(key).toInteger(), expected.value(key).toInteger());
        else
            QCOMPARE(shown.value(key), expected.value(key));
    }
}

void TestCli::showOnFullDisk()
{
    const QString path = work->filePath(QStringLiteral("saved.todo"));
    QVERIFY(writeAll(path, ProgressFile::serialize(stoppedAfterSecondQuery(output))));
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        QSKIP("no /dev/full here");
    const auto closeFull = qScopeGuard([full] { ::close(full); });

    auto shown = cli();
    shown->setStandardOutput(full);
    const CliProcess::Result result = shown->run({QStringLiteral("show"), path});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.startsWith("kwgather-cli: 标准输出无法写入（"), result.err.constData());
}

void TestCli::refusedInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList() << "no command given";
    QTest::newRow("unknown command") << QStringList{"gather", "red"} << "unknown command";
    QTest::newRow("unknown option")
        << QStringList{"run", "--colour", "red"} << "Unknown option 'colour'";
    QTest::newRow("no keywords") << QStringList{"run"} << "请输入要查询的关键词";
    QTest::newRow("keywords of white space only")
        << QStringList{"run", " ", "\t"} << "请输入要查询的关键词";
    // Range messages give the range of the help.
    QTest::newRow("depth 0")
        << QStringList{"run", "-d", "0", "red"} << "--depth: expected a whole number from 1 to 1000";
    QTest::newRow("depth 0 before the command")
        << QStringList{"-d", "0", "run", "red"} << "--depth: expected a whole number from 1 to 1000";
    QTest::newRow("depth past the window's")
        << QStringList{"run", "-d", "1001", "red"} << "--depth: expected a whole number from 1 to 1000";
    QTest::newRow("depth not a number")
        << QStringList{"run", "-d", "abc", "red"} << "--depth: expected a whole number from 1 to 1000";
    QTest::newRow("interval not a number")
        << QStringList{"run", "-t", "soon", "red"} << "--interval";
    QTest::newRow("interval of four decimals")
        << QStringList{"run", "-t", "0.2505", "red"}
        << "--interval: expected seconds from 0 to 86400, with at most three decimals";
    QTest::newRow("interval past a day") << QStringList{"run", "-t", "86400.001", "red"}
                                         << "--interval: expected seconds from 0 to 86400";
    QTest::newRow("interval in exponent form") << QStringList{"run", "-t", "1e3", "red"}
                                               << "--interval: expected seconds";
    QTest::newRow("no word in flight") << QStringList{"run", "--in-flight", "0", "red"}
                                       << "--in-flight: expected a whole number from 1 to 1024";
    QTest::newRow("words in flight past the cap")
        << QStringList{"run", "--in-flight", "1025", "red"}
        << "--in-flight: expected a whole number from 1 to 1024";
    QTest::newRow("unknown engine") << QStringList{"run", "-e", "google", "red"} << "--engine";
    QTest::newRow("output is a folder")
        << QStringList{"run", "-o", "folder", "red"} << "文件存放位置不是普通文件";
    QTest::newRow("output is its own progress file")
        << QStringList{"run", "-o", "red.todo", "red"} << "文件存放位置不能以 .todo 结尾";
    QTest::newRow("backup cannot be made")
        << QStringList{"run", "-o", "words.txt", "red"} << "无法把原有的输出文件移到备份";
    QTest::newRow("resume of a missing file")
        << QStringList{"resume", "missing.todo"} << "无法读取进度文件：missing.todo";
    QTest::newRow("resume of a rejected file")
        << QStringList{"resume", "bad.todo"} << "无法读取进度文件：bad.todo";
    QTest::newRow("show of a rejected file")
        << QStringList{"show", "bad.todo"} << "无法读取进度文件：bad.todo";
    QTest::newRow("resume with an option of run")
        << QStringList{"resume", "-d", "3", "bad.todo"} << "Unknown option 'd'";
    QTest::newRow("resume without a file") << QStringList{"resume"} << "expected one progress file";
    QTest::newRow("--edges with --no-edges")
        << QStringList{"run", "--no-edges", "--edges", "e.tsv", "red"}
        << "--edges and --no-edges exclude each other";
    // Every check of a start comes before anything is moved: kept.txt and its backup stay.
    QTest::newRow("edges under a missing folder")
        << QStringList{"run", "-o", "kept.txt", "--edges", "missing/edges.tsv", "red"}
        << "missing/edges.tsv：所在目录不存在";
    QTest::newRow("edges is a folder")
        << QStringList{"run", "-o", "kept.txt", "--edges", "folder", "red"} << "不是普通文件";
    QTest::newRow("edges is the output file")
        << QStringList{"run", "-o", "kept.txt", "--edges", "kept.txt", "red"} << "与输出文件相同";
    QTest::newRow("edges is the progress file")
        << QStringList{"run", "-o", "kept.txt", "--edges", "kept.todo", "red"} << "与进度文件相同";
    // other.txt would share other.todo with other.csv, whose run is unfinished.
    QTest::newRow("progress file of another output")
        << QStringList{"run", "-o", "other.txt", "red"} << "记录着另一个输出文件";
    // The record of held.txt stays although --fresh would delete it: its backup is blocked.
    QTest::newRow("backup blocked, --fresh")
        << QStringList{"run", "--fresh", "-o", "held.txt", "red"} << "无法把原有的输出文件移到备份";
    QTest::newRow("edges backup blocked")
        << QStringList{"run", "-o", "kept.txt", "--edges", "held.txt", "red"} << "held.txt.bak";
    QTest::newRow("progress file of another output, --fresh")
        << QStringList{"run", "--fresh", "-o", "other.txt", "red"} << "记录着另一个输出文件";
}

void TestCli::refusedInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // An output file whose backup is blocked by a folder, a folder, a file that is no
    // progress file.
    QVERIFY(writeAll(output, "older\r\n"));
    QVERIFY(QDir(work->path()).mkpath(QStringLiteral("words.txt.bak/kept")));
    QVERIFY(QDir(work->path()).mkdir(QStringLiteral("folder")));
    QVERIFY(writeAll(work->filePath(QStringLiteral("bad.todo")), "not a progress file"));
    QVERIFY(writeAll(work->filePath(QStringLiteral("kept.txt")), "kept\r\n"));
    QVERIFY(writeAll(work->filePath(QStringLiteral("kept.txt.bak")), "older\r\n"));
    QVERIFY(writeAll(work->filePath(QStringLiteral("held.txt")), "held\r\n"));
    QVERIFY(QDir(work->path()).mkpath(QStringLiteral("held.txt.bak/kept")));
    QVERIFY(writeAll(work->filePath(QStringLiteral("held.todo")),
                     ProgressFile::serialize(
                         stoppedAfterSecondQuery(work->filePath(QStringLiteral("held.txt"))))));
    QVERIFY(writeAll(work->filePath(QStringLiteral("other.todo")),
                     ProgressFile::serialize(
                         stoppedAfterSecondQuery(work->filePath(QStringLiteral("other.csv"))))));
    const auto before = treeOf(work->path());

    const CliProcess::Result result = cli()->run(arguments);
    QCOMPARE(result.status, 2);
    QCOMPARE(result.out, QByteArray());
    QVERIFY2(result.err.startsWith("kwgather-cli: ") && result.err.contains(message.toUtf8()),
             result.err.constData());
    QCOMPARE(result.err.count('\n'), 1);
    QCOMPARE(treeOf(work->path()), before);
    QVERIFY(engine->requests().isEmpty());
}

void TestCli::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");

    QTest::newRow("--help: the commands")
        << QStringList{"--help"}
        << QStringList{"run [options] KEYWORD...", "resume", "show", "tree EDGES"} << QStringList();
    QTest::newRow("run --help") << QStringList{"run", "--help"}
                                << QStringList{"--include", "--exclude",    "--relate",
                                               "--depth",   "--output",     "--interval",
                                               "--engine",  "--retry-wait", "--verbose",
                                               "--quiet"}
                                << QStringList();
    QTest::newRow("resume --help: no task options")
        << QStringList{"resume", "--help"} << QStringList{"--interval", "--engine", "--retry"}
        << QStringList{"--depth", "--include", "--output"};
    QTest::newRow("--version") << QStringList{"--version"}
                               << QStringList{QStringLiteral("kwgather-cli " KWGATHER_VERSION "\n")}
                               << QStringList();
}

void TestCli::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);

    const CliProcess::Result result = cli()->run(arguments);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    for (const QString& text : shown)
        QVERIFY2(result.out.contains(text.toUtf8()), qPrintable(text));
    for (const QString& text : notShown)
        QVERIFY2(!result.out.contains(text.toUtf8()), qPrintable(text));
}

// The tree of a run's edges file: each phrase under the word it was asked from, blue sky
// (which blue whale gave again) once.
void TestCli::treeOfARun()
{
    const QString edges = work->filePath(QStringLiteral("words.tsv"));
    QCOMPARE(cli()->run(kExampleRun + QStringList{"-o", output, "--edges", edges}).status, 0);
    const CliProcess::Result result = cli()->run({QStringLiteral("tree"), edges});
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, QByteArray("red\n"
                                    "  red car\n"
                                    "    red car price\n"
                                    "  red wine\n"
                                    "    red wine glass\n"
                                    "blue\n"
                                    "  blue sky\n"
                                    "    blue sky photo\n"
                                    "  blue whale\n"));
}

void TestCli::tree_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray text("red\n  red car\n    red car price\n  red wine\nblue\n  \"q\"\\x\n");
    QTest::newRow("text") << QStringList{"edges.tsv"} << 0 << text << QByteArray();
    QTest::newRow("text by name") << QStringList{"edges.tsv", "--format", "text"} << 0 << text
                                  << QByteArray();
    QTest::newRow("json")
        << QStringList{"--format", "json", "edges.tsv"} << 0
        << QByteArray(R"([{"phrase":"red","engine":null,"children":[{"phrase":"red car","engine":)"
                      R"("baidu","children":[{"phrase":"red car price","engine":"baidu","children")"
                      R"(:[]}]},{"phrase":"red wine","engine":"soso","children":[]}]},{"phrase":)"
                      R"("blue","engine":null,"children":[{"phrase":"\"q\"\\x","engine":"baidu",)"
                      R"("children":[]}]}])"
                      "\n")
        << QByteArray();
    QTest::newRow("dot") << QStringList{"edges.tsv", "--format", "dot", "--root", "blue"} << 0
                         << QByteArray("digraph keywords {\n"
                                       "  n0 [label=\"blue\"];\n"
                                       "  n1 [label=\"\\\"q\\\"\\\\x\"];\n"
                                       "  n0 -> n1;\n"
                                       "}\n")
                         << QByteArray();
    QTest::newRow("root a phrase") << QStringList{"edges.tsv", "--root", "red car"} << 0
                                   << QByteArray("red car\n  red car price\n") << QByteArray();
    QTest::newRow("depth 1") << QStringList{"edges.tsv", "--depth", "1"} << 0
                             << QByteArray("red\n  red car\n  red wine\nblue\n  \"q\"\\x\n")
                             << QByteArray();
    QTest::newRow("depth 0 of a root") << QStringList{"edges.tsv", "--root", "red", "--depth", "0"}
                                       << 0 << QByteArray("red\n") << QByteArray();
    QTest::newRow("unknown root") << QStringList{"edges.tsv", "--root", "green"} << 2
                                  << QByteArray()
                                  << QByteArray(
                                         "kwgather-cli: tree: no word \"green\" in edges.tsv\n");
    QTest::newRow("missing file") << QStringList{"missing.tsv"} << 2 << QByteArray()
                                  << QByteArray("kwgather-cli: missing.tsv：文件不存在\n");
    QTest::newRow("malformed file")
        << QStringList{"bad.tsv"} << 2 << QByteArray()
        << QByteArray("kwgather-cli: 关系文件无效：bad.tsv：第 3 行：应有 4 个以制表符分隔的字段，"
                      "实有 3 个\n");
    QTest::newRow("unknown format")
        << QStringList{"edges.tsv", "--format", "xml"} << 2 << QByteArray()
        << QByteArray("kwgather-cli: --format: expected text, json or dot, got \"xml\"\n");
    QTest::newRow("negative depth")
        << QStringList{"edges.tsv", "--depth", "-1"} << 2 << QByteArray()
        << QByteArray("kwgather-cli: --depth: expected a whole number from 0 to 2147483647, "
                      "got \"-1\"\n");
    QTest::newRow("no file") << QStringList() << 2 << QByteArray()
                             << QByteArray("kwgather-cli: tree: expected one edges file\n");
}

void TestCli::tree()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    // red car comes again under red wine: its first line counts.
    QVERIFY(writeAll(work->filePath(QStringLiteral("edges.tsv")),
                     "phrase\tasked\tengine\tlevel\n"
                     "red car\tred\tbaidu\t0\n"
                     "red wine\tred\tsoso\t0\n"
                     "red car price\tred car\tbaidu\t1\n"
                     "red car\tred wine\tbaidu\t1\n"
                     "\"q\"\\\\x\tblue\tbaidu\t0\n"));
    QVERIFY(writeAll(work->filePath(QStringLiteral("partial.tsv")),
                     "phrase\tasked\tengine\tlevel\nred car\tred\tbaidu\t0\nred wine\tred"));
    QVERIFY(writeAll(work->filePath(QStringLiteral("bad.tsv")),
                     "phrase\tasked\tengine\tlevel\nred car\tred\tbaidu\t0\nred wine\tred\t0\n"));
    const CliProcess::Result result = cli()->run(QStringList{"tree"} + arguments);
    QCOMPARE(result.err, err);
    QCOMPARE(result.out, out);
    QCOMPARE(result.status, status);
}

void TestCli::treeOnFullDisk()
{
    const QString edges = work->filePath(QStringLiteral("edges.tsv"));
    QVERIFY(writeAll(edges, "phrase\tasked\tengine\tlevel\nred car\tred\tbaidu\t0\n"));
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        QSKIP("no /dev/full here");
    const auto closeFull = qScopeGuard([full] { ::close(full); });

    auto shown = cli();
    shown->setStandardOutput(full);
    const CliProcess::Result result = shown->run({QStringLiteral("tree"), edges});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.startsWith("kwgather-cli: 标准输出无法写入（"), result.err.constData());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
