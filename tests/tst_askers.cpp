// Runs that share their asking through a real redis-server on loopback with `kwgather-cli
// ask` processes on other source addresses: the output, edges and log equal a run through
// one exit, whatever dies on the way.
#include "CliProcess.h"
#include "FakeEngine.h"
#include "LoopbackRedis.h"
#include "TempWorkDir.h"
#include "net/RedisAddress.h"
#include "net/RedisLink.h"
#include "run/AskerQueue.h"

#include <QFile>
#include <QSet>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// The command-line program every case starts, taken from the KWGATHER_CLI definition; each process
// runs in the case's work folder and asks the case's fake engine.
const QString kCli = QStringLiteral(KWGATHER_CLI);

// A file that cannot be opened reads as empty, so a missing output compares unequal to any
// non-empty reference instead of stopping the case.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate replaces anything an earlier write left. A failed open ends only this helper, since
// QVERIFY returns from the function it is in; the case itself goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The words of a run: each word gives "<word>a" and "<word>b", three levels below each seed.
void serveTree(FakeEngine& engine)
{
    QStringList level{QStringLiteral("red"), QStringLiteral("blue")};
    // Three passes: depth 0 gives red and blue their phrases, depth 1 the four words reda to
    // blueb, depth 2 the eight words reda* and blue*, so 14 words answer and the 16 words of the
    // last level, such as redaaa, have no phrases set.
    for (int depth = 0; depth < 3; ++depth) {
        QStringList next;
        for (const QString& word : std::as_const(level)) {
            const QStringList phrases{word + QLatin1Char('a'), word + QLatin1Char('b')};
            engine.setPhrases(word, phrases);
            next += phrases;
        }
        // The next pass works on the phrases just set, so each level doubles.
        level = next;
    }
}

// Waits until the engine has been asked `word`; false after a minute.
bool waitForWord(const FakeEngine& engine, const QString& word)
{
    // 3000 polls of 20 ms make the minute; the engine's word list is read afresh on each poll.
    for (int waited = 0; waited < 3000; ++waited) {
        if (engine.words().contains(word))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// What a run leaves: the output, the edges and the log lines.
struct Harvest
{
    // The -o file, the --edges file and the run's standard output, read after the run ends.
    QByteArray output;
    QByteArray edges;
    QByteArray log;
};

} // namespace

// Each case gets a fresh work folder, a fake engine serving the word tree and a loopback
// redis-server from init(); cleanup() tears them down in the reverse order.
class TestAskers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addresses_data();
    void addresses();
    void threeAskersEqualOneExit();
    void askerEndsWhileHolding_data();
    void askerEndsWhileHolding();
    void redisGoesAwayMidRun();
    void forgedAnswersAreDropped();
    void loginRefused_data();
    void loginRefused();
    void stoppedRunLeavesNoKeys();
    void askerWaitsForRedis();

private:
    std::unique_ptr<CliProcess> cli(const QStringList& environment = {}) const
    {
        auto process = std::make_unique<CliProcess>(kCli, work->path(), engine->host());
        for (const QString& setting : environment) {
            // Split at the first '=', so a value may itself contain '='.
            const qsizetype equals = setting.indexOf(QLatin1Char('='));
            process->setEnvironmentValue(setting.left(equals), setting.mid(equals + 1));
        }
        return process;
    }
    // An asker through its own source address.
    std::unique_ptr<CliProcess> startAsker(const QString& source,
                                           const QStringList& environment = {})
    {
        const QString exits = work->filePath(QStringLiteral("exits-%1.txt").arg(source));
        writeFile(exits, "source " + source.toLatin1() + '\n');
        auto asker = cli(environment);
        asker->start({"ask", "--redis", redis->url(), "--exits", exits});
        // QVERIFY returns from the function it is in, and this one must return the asker; the
        // lambda lets a failure end only the check. The wait holds until the asker has written
        // "ask: " to its error output.
        [&] { QVERIFY(asker->waitForError("ask: ")); }();
        return asker;
    }
    QStringList runArguments(const QString& name) const
    {
        // Three levels below the seeds red and blue, through baidu; the name picks the output and
        // edges files, so a reference and a shared run in one case never overwrite each other.
        return {"run",
                "-d",
                "3",
                "-t",
                "0.2",
                "-e",
                "baidu",
                "-o",
                work->filePath(name + ".txt"),
                "--edges",
                work->filePath(name + ".edges"),
                "red",
                "blue"};
    }
    Harvest harvest(const QString& name, const QByteArray& log) const
    {
        return {readFile(work->filePath(name + ".txt")), readFile(work->filePath(name + ".edges")),
                log};
    }
    // The run through `direct` alone, without Redis.
    Harvest reference()
    {
        // The same lambda trick as in startAsker, since this function returns a Harvest.
        const CliProcess::Result result = cli()->run(runArguments(QStringLiteral("one")));
        [&] { QCOMPARE(result.status, 0); }();
        // Forgets the reference run's requests, so peers() afterwards shows only the addresses of
        // the run under test.
        engine->clearRequests();
        return harvest(QStringLiteral("one"), result.out);
    }
    // Every key of shared asking left in Redis.
    QList<QByteArray> keysLeft() const
    {
        const Result<RedisAddress> address = RedisAddress::parse(redis->url());
        Result<std::unique_ptr<RedisLink>> link = RedisLink::connect(*address);
        // A failed connection becomes a one-item list holding the error in parentheses, so a
        // comparison with an empty list fails and shows why.
        if (!link)
            return {"(" + link.errorString().toUtf8() + ")"};
        // Matches every key under the kwgather: prefix, the only ones these cases expect shared
        // asking to leave.
        const Result<RedisLink::Reply> keys = (*link)->run({"KEYS", "kwgather:*"});
        QList<QByteArray> names;
        for (const RedisLink::Reply& key : keys->items)
            names.append(key.text);
        return names;
    }
    QSet<QByteArray> peers() const
    {
        // The distinct source addresses the engine has seen since its requests were last cleared.
        QSet<QByteArray> seen;
        for (const FakeEngine::Request& request : engine->requests())
            seen.insert(request.peer);
        return seen;
    }

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<LoopbackRedis> redis;
};

void TestAskers::init()
{
    work = std::make_unique<TempWorkDir>();
    engine = std::make_unique<FakeEngine>();
    serveTree(*engine);
    redis = std::make_unique<LoopbackRedis>();
    // Stops the case before its body when redis-server could not be started.
    if (!redis->error().isEmpty())
        QFAIL(qPrintable(redis->error()));
}

void TestAskers::cleanup()
{
    redis.reset();
    engine.reset();
    work.reset();
}

// A refused text must yield an error; an accepted one must display with the password as ***, the
// default port 6379 filled in and a lone trailing slash dropped.
void TestAskers::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("display"); // empty: refused

    QTest::newRow("host alone") << "redis://cache.example"
                                << "redis://cache.example:6379";
    QTest::newRow("port and database") << "redis://10.0.0.5:7000/3"
                                       << "redis://10.0.0.5:7000/3";
    QTest::newRow("password alone") << "redis://:pa%40ss@h:1"
                                    << "redis://:***@h:1";
    // The host is [::1], so the password runs from the user's colon to the last '@' and keeps the
    // '@', ':' and '/' inside it.
    QTest::newRow("user and a password with @, : and /") << "redis://ask:p@s:s/w@[::1]:6380/"
                                                         << "redis://ask:***@[::1]:6380";
    QTest::newRow("scheme in capitals") << "REDIS://h"
                                        << "redis://h:6379";
    QTest::newRow("another scheme") << "http://h:1"
                                    << "";
    QTest::newRow("user without password") << "redis://user@h"
                                           << "";
    QTest::newRow("empty password") << "redis://user:@h"
                                    << "";
    QTest::newRow("port out of range") << "redis://:secret@h:70000"
                                       << "";
    QTest::newRow("database not a number") << "redis://:secret@h:1/x"
                                           << "";
    QTest::newRow("stray percent") << "redis://:sec%zzret@h"
                                   << "";
    QTest::newRow("a blank") << "redis://:sec ret@h"
                             << "";
}

void TestAskers::addresses()
{
    QFETCH(QString, text);
    QFETCH(QString, display);

    const Result<RedisAddress> address = RedisAddress::parse(text);
    if (display.isEmpty()) {
        // The error text must not echo the password, nor the raw escape of the stray-percent row.
        QVERIFY(!address);
        QVERIFY2(!address.errorString().contains(QStringLiteral("secret")) &&
                     !address.errorString().contains(QStringLiteral("sec%zz")),
                 qPrintable(address.errorString()));
        return;
    }
    QVERIFY2(address.ok(), qPrintable(address.errorString()));
    QCOMPARE(address->display(), display);
}

void TestAskers::threeAskersEqualOneExit()
{
    const Harvest one = reference();
    // The reference already cleared once; clearing again keeps only the shared run's requests.
    engine->clearRequests();

    std::vector<std::unique_ptr<CliProcess>> askers;
    for (const QString source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        askers.push_back(startAsker(source));
    const CliProcess::Result run =
        cli()->run(runArguments(QStringLiteral("shared")) + QStringList{"--redis", redis->url()});
    QVERIFY2(run.status == 0, run.err.constData());
    const Harvest shared = harvest(QStringLiteral("shared"), run.out);
    QCOMPARE(shared.output, one.output);
    QCOMPARE(shared.edges, one.edges);
    QCOMPARE(shared.log, one.log);
    // The askers asked, and so did the run's own exit.
    QVERIFY2(peers().size() >= 3, QList<QByteArray>(peers().values()).join(' ').constData());

    // All three get SIGTERM before any is awaited, so they shut down together; each must end with
    // status 130.
    for (const auto& asker : askers)
        asker->sendSignal(SIGTERM);
    for (const auto& asker : askers)
        QCOMPARE(asker->finish().status, 130);
    // Once the run and the askers are gone, no kwgather: key may remain.
    QCOMPARE(keysLeft(), QList<QByteArray>());
}

void TestAskers::askerEndsWhileHolding_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("status");
    // With "1" the lease is 1 + 5 = 6 seconds.
    QTest::addColumn<QString>("timeLimit"); // KWGATHER_HTTP_TIMEOUT: the lease is this and 5 s

    // The row expects -1 for an asker ended by SIGKILL.
    QTest::newRow("killed: its requests are taken over") << int(SIGKILL) << -1 << "1";
    // A lease past the minute that the run is given: only requests given back let it end.
    QTest::newRow("stopped: it gives them back") << int(SIGTERM) << 130 << "120";
}

void TestAskers::askerEndsWhileHolding()
{
    QFETCH(int, signal);
    QFETCH(int, status);
    QFETCH(QString, timeLimit);

    const Harvest one = reference();
    // The asker's address gets no answer until it is gone; the run's own exit answers at
    // once.
    FakeEngine::Reply held;
    held.body = FakeEngine::baiduPage({});
    held.delayMs = 60'000;
    engine->setPeerReply("127.0.0.2", held);
    engine->clearRequests();

    const QStringList lease{QStringLiteral("KWGATHER_HTTP_TIMEOUT=") + timeLimit};
    auto asker = startAsker(QStringLiteral("127.0.0.2"), lease);
    auto run = cli(lease);
    run->start(runArguments(QStringLiteral("shared")) + QStringList{"--redis", redis->url()});
    // Up to 600 polls of 50 ms, 30 seconds, for the asker's first request to reach the engine.
    for (int waited = 0; !peers().contains("127.0.0.2") && waited < 600; ++waited)
        QThread::msleep(50);
    QVERIFY(peers().contains("127.0.0.2"));
    asker->sendSignal(signal);
    QCOMPARE(asker->finish().status, status);

    const CliProcess::Result finished = run->finish();
    QCOMPARE(finished.status, 0);
    const Harvest shared = harvest(QStringLiteral("shared"), finished.out);
    QCOMPARE(shared.output, one.output);
    QCOMPARE(shared.edges, one.edges);
    QCOMPARE(keysLeft(), QList<QByteArray>());
}

void TestAskers::redisGoesAwayMidRun()
{
    const Harvest one = reference();
    FakeEngine::Reply slow;
    // The reply for "redaa" is delayed two seconds, so the run is still waiting on it when Redis
    // stops.
    slow.body = FakeEngine::baiduPage({QStringLiteral("redaaa"), QStringLiteral("redaab")});
    slow.delayMs = 2000;
    engine->setReply(QStringLiteral("redaa"), slow);

    auto run = cli();
    run->start(runArguments(QStringLiteral("shared")) + QStringList{"--redis", redis->url()});
    QVERIFY(waitForWord(*engine, QStringLiteral("redaa")));
    redis->stop();
    const CliProcess::Result failed = run->finish();
    // Status 1 and the message on standard output show the run stopped because Redis went away.
    QVERIFY2(failed.status == 1, failed.err.constData());
    QVERIFY2(failed.out.contains("Redis 不可用，采集终止"), failed.out.constData());
    const QString progress = work->filePath(QStringLiteral("shared.todo"));
    QVERIFY(QFile::exists(progress));

    QVERIFY(redis->start());
    // Resumed with Redis back, the run must finish with the same output and edges as the run
    // through one exit.
    const CliProcess::Result resumed = cli()->run({"resume", "-t", "0.2", "-e", "baidu", "--edges",
                                                   work->filePath(QStringLiteral("shared.edges")),
                                                   "--redis", redis->url(), progress});
    QCOMPARE(resumed.status, 0);
    QCOMPARE(readFile(work->filePath(QStringLiteral("shared.txt"))), one.output);
    QCOMPARE(readFile(work->filePath(QStringLiteral("shared.edges"))), one.edges);
}

void TestAskers::forgedAnswersAreDropped()
{
    const Harvest one = reference();
    // While "redaa" is asked, answers that claim to be for the run come from elsewhere.
    FakeEngine::Reply slow;
    slow.body = FakeEngine::baiduPage({QStringLiteral("redaaa"), QStringLiteral("redaab")});
    slow.delayMs = 1500;
    engine->setReply(QStringLiteral("redaa"), slow);

    auto run = cli();
    run->start(runArguments(QStringLiteral("shared")) + QStringList{"-v", "--redis", redis->url()});
    QVERIFY(waitForWord(*engine, QStringLiteral("redaa")));

    const Result<RedisAddress> address = RedisAddress::parse(redis->url());
    Result<std::unique_ptr<RedisLink>> link = RedisLink::connect(*address);
    QVERIFY(link.ok());
    RedisLink& redisLink = **link;
    // Exactly one run is registered, and its id names the run's answer and request streams.
    const Result<RedisLink::Reply> runs = redisLink.run({"HKEYS", "kwgather:runs"});
    QCOMPARE(runs->items.size(), 1);
    const QByteArray runId = runs->items.at(0).text;
    const QByteArray answers = "kwgather:run:" + runId + ":answers";
    // The request being asked: the one entry left on the stream.
    const Result<RedisLink::Reply> pending =
        redisLink.run({"XRANGE", "kwgather:run:" + runId + ":requests:baidu", "-", "+"});
    QVERIFY(pending->items.size() >= 1);
    // The newest entry is [entry id, [field, value, ...]], so this reads the value of its first
    // field, the request's JSON.
    const QByteArray requestJson = pending->items.last().items.at(1).items.at(1).text;
    const Result<AskerQueue::Request> request = AskerQueue::decodeRequest(requestJson);
    QVERIFY2(request.ok(), qPrintable(request.errorString()));

    AskerQueue::Answer forged;
    forged.run = runId;
    forged.id = request->id;
    forged.attempt = request->attempt;
    forged.engine = QStringLiteral("baidu");
    HttpClient::Reply page;
    page.status = 200;
    page.body = FakeEngine::baiduPage({QStringLiteral("forged")});
    forged.reply = page;

    // Each variant differs from a well-formed answer in one field only: the id, the engine or the
    // attempt.
    AskerQueue::Answer wrongId = forged;
    wrongId.id = "999999.0";
    AskerQueue::Answer wrongEngine = forged;
    wrongEngine.engine = QStringLiteral("soso");
    AskerQueue::Answer lateAttempt = forged;
    lateAttempt.attempt = request->attempt + 1;
    const auto post = [&](const QByteArray& answer, const QByteArray& body) {
        const Result<RedisLink::Reply> added =
            redisLink.run({"XADD", answers, "*", "answer", answer, "body", body});
        QVERIFY(added.ok() && !added->isError());
    };
    for (const AskerQueue::Answer& answer : {wrongId, wrongEngine, lateAttempt}) {
        const AskerQueue::AnswerFields fields = AskerQueue::encodeAnswer(answer);
        post(fields.answer, fields.body);
    }
    post("{not json", {});
    // A failure no asker sends: a stop is given back, never answered.
    AskerQueue::Answer aborted = forged;
    aborted.reply = Failure::transport(0, QStringLiteral("x"));
    QByteArray abortedJson = AskerQueue::encodeAnswer(aborted).answer;
    // Turns the failure kind from transport into aborted.
    abortedJson.replace("\"transport\"", "\"aborted\"");
    post(abortedJson, {});
    // A request on the run's stream that no asker can read: the asker that takes it answers
    // with why (dropped here, as the run never asked it), so that a real one is never waited
    // for in vain.
    QByteArray unreadable = requestJson;
    // A new id and a negated timeout give a request that cannot be read.
    unreadable.replace(request->id, "999998.0").replace("\"timeout\":", "\"timeout\":-");
    QVERIFY(
        redisLink
            .run({"XADD", "kwgather:run:" + runId + ":requests:baidu", "*", "request", unreadable})
            .ok());
    // A well-formed answer for the real request, but with a body of 9 MiB.
    post(AskerQueue::encodeAnswer(forged).answer, QByteArray(9 * 1024 * 1024, 'x'));

    const CliProcess::Result finished = run->finish();
    QCOMPARE(finished.status, 0);
    QCOMPARE(readFile(work->filePath(QStringLiteral("shared.txt"))), one.output);
    QCOMPARE(readFile(work->filePath(QStringLiteral("shared.edges"))), one.edges);
    // Seven drops: the three variants, the non-JSON text, the aborted failure, the oversized page
    // and the answer for request 999998.0; the unreadable request itself is the one dropped
    // request.
    QCOMPARE(finished.err.count("Redis：丢弃回答"), 7);
    QCOMPARE(finished.err.count("Redis：丢弃请求"), 1);
    // One reason per dropped answer, in the order they were posted.
    for (const char* reason :
         {"没有请求 999999.0", "问的是 baidu，不是 soso", "已迟或重复", "回答不是 JSON 对象",
          "回答的页面过大", "回答的 failure 无效", "没有请求 999998.0"})
        QVERIFY2(finished.err.contains(reason), reason);
}

void TestAskers::loginRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("login"); // what the address says

    const QStringList run{"run", "-e", "baidu", "red"};
    QTest::newRow("run without a password") << run << "";
    QTest::newRow("run with a wrong password") << run << ":wrong-pass@";
    QTest::newRow("resume with a wrong password")
        << QStringList{"resume", "-e", "baidu", "red.todo"} << ":wrong-pass@";
    QTest::newRow("ask with a wrong password") << QStringList{"ask"} << ":wrong-pass@";
}

void TestAskers::loginRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, login);

    // A Redis that requires the password right-pass.
    LoopbackRedis locked("right-pass");
    QVERIFY2(locked.error().isEmpty(), qPrintable(locked.error()));
    const QString url =
        QStringLiteral("redis://") + login + QStringLiteral("127.0.0.1:%1").arg(locked.port());
    const CliProcess::Result result = cli()->run(arguments + QStringList{"--redis", url});
    // Status 2 for each command; the error names the refused login yet shows neither password.
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains("拒绝登录"), result.err.constData());
    QVERIFY(!result.err.contains("wrong-pass"));
    QVERIFY(!result.err.contains("right-pass"));
    // A refused run must write no output.
    QVERIFY(!QFile::exists(work->filePath(QStringLiteral("red.txt"))));
}

void TestAskers::stoppedRunLeavesNoKeys()
{
    FakeEngine::Reply slow = inFlightUntilStopped();
    engine->setReply(QStringLiteral("reda"), slow);
    auto run = cli();
    run->start(runArguments(QStringLiteral("shared")) + QStringList{"--redis", redis->url()});
    QVERIFY(waitForWord(*engine, QStringLiteral("reda")));
    // Keys exist while the run is asking, so the empty list after SIGTERM shows the stopped run
    // removed them.
    QVERIFY(!keysLeft().isEmpty());
    run->sendSignal(SIGTERM);
    QCOMPARE(run->finish().status, 130);
    QCOMPARE(keysLeft(), QList<QByteArray>());
}

void TestAskers::askerWaitsForRedis()
{
    auto asker = startAsker(QStringLiteral("127.0.0.2"));
    redis->stop();
    // The asker keeps running and reports that Redis is unavailable.
    QVERIFY(asker->waitForError("Redis 不可用"));
    // Away for a few of its tries.
    QThread::msleep(2500);
    QVERIFY(redis->start());
    QVERIFY(asker->waitForError("Redis 已重新连接"));
    asker->sendSignal(SIGTERM);
    const CliProcess::Result ended = asker->finish();
    QCOMPARE(ended.status, 130);
    // Each message appears exactly once across the whole outage, however many tries fell inside
    // it.
    QCOMPARE(ended.err.count("Redis 不可用"), 1);
    QCOMPARE(ended.err.count("Redis 已重新连接"), 1);
}

// The askers need no GUI, so the test runs without one.
QTEST_GUILESS_MAIN(TestAskers)
#include "tst_askers.moc"
