// The window while requests are under way: the ticks run on the run's worker, a stop aborts
// a pending request and saves the position before that tick, closing the window ends the
// worker cleanly, and the advertisement fetch never holds the window back.

#include "FakeEngine.h"
#include "GatherKeyWord.h"
#include "ModalAnswer.h"
#include "TempWorkDir.h"
#include "WindowTestMain.h"
#include "WorkedExample.h"
#include "store/ProgressFile.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <dlfcn.h>

namespace {

// A reply slow enough that a stop comes while it is pending; without the abort the tick
// would go on to write its phrases and the checks on the saved position would fail.
constexpr int slowMs = 3000;

FakeEngine::Reply slowPage(const QStringList& phrases, bool soso = false)
{
    FakeEngine::Reply reply;
    reply.body = soso ? FakeEngine::sosoPage(phrases) : FakeEngine::baiduPage(phrases);
    reply.delayMs = slowMs;
    return reply;
}

} // namespace

class TestResponsive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stopDuringPendingRequest_data();
    void stopDuringPendingRequest();
    void stopBetweenBaiduAndSoso();
    void closeDuringSlowReply();
    void silentAdEndpointDoesNotHoldTheWindow();
    void stopAndCloseDuringNameLookup();

private:
    void start(bool soso = false);
    bool requested(const QByteArray& target) const;
    std::optional<GatherTask> saved() const;

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<DialogGatherKeyWord> window;
    QString output;
    QString progress;
};

void TestResponsive::init()
{
    work = std::make_unique<TempWorkDir>();
    engine = std::make_unique<FakeEngine>();
    qputenv("KWGATHER_BAIDU_HOST", engine->host().toUtf8());
    qputenv("KWGATHER_SOSO_HOST", engine->host().toUtf8());
    qputenv("KWGATHER_AD_HOST", "");
    WorkedExample::serve(*engine);
    window = std::make_unique<DialogGatherKeyWord>();
    output = work->filePath(QStringLiteral("words.txt"));
    progress = work->filePath(QStringLiteral("words.todo"));
}

void TestResponsive::cleanup()
{
    window.reset();
    engine.reset();
    work.reset();
    DialogGatherKeyWord::runState = 0;
}

void TestResponsive::start(bool soso)
{
    window->textEditKeyWord->setPlainText(QStringLiteral("red\nblue"));
    window->textEditSaveFilePos->setPlainText(output);
    window->spinBoxGatherDepth->setValue(2);
    window->spinBoxGatherInteval->setValue(0);
    if (soso)
        window->checkBoxSoso->click();
    window->toolButtonStartGather->click();
    QCOMPARE(DialogGatherKeyWord::runState, 1);
}

bool TestResponsive::requested(const QByteArray& target) const
{
    for (const auto& request : engine->requests()) {
        if (request.requestLine.contains(" " + target + " "))
            return true;
    }
    return false;
}

std::optional<GatherTask> TestResponsive::saved() const
{
    const Result<GatherTask> record = ProgressFile::readProgressFile(progress);
    if (!record)
        return std::nullopt;
    return *record;
}

void TestResponsive::stopDuringPendingRequest_data()
{
    QTest::addColumn<bool>("redirected"); // "red car" is answered at the end of a redirect
    QTest::newRow("slow reply") << false;
    QTest::newRow("slow hop of a redirect chain") << true;
}

void TestResponsive::stopDuringPendingRequest()
{
    QFETCH(bool, redirected);
    QByteArray pending = "/s?wd=red+car";
    if (redirected) {
        FakeEngine::Reply moved;
        moved.status = 302;
        moved.headers = {{"Location", "/slow"}};
        engine->setReply(QStringLiteral("red car"), moved);
        engine->setPathReply("/slow", slowPage({QStringLiteral("red car price")}));
        pending = "/slow";
    } else {
        engine->setReply(QStringLiteral("red car"), slowPage({QStringLiteral("red car price")}));
    }

    start();
    QTRY_VERIFY_WITH_TIMEOUT(requested(pending), 20000);
    window->toolButtonStartGather->click(); // stop and save while "red car" is pending

    // Saved at once, with the position before "red car": the resume asks it again.
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    const auto record = saved();
    QVERIFY(record);
    QCOMPARE(record->wholeIndex, 0);
    QCOMPARE(record->levelDepth, 1);
    QCOMPARE(record->keyWordPos, 0);
    QCOMPARE(record->numKeyWord, 2);
    QCOMPARE(readAll(output), QByteArray("red car\r\nred wine\r\n"));

    FakeEngine::Reply healed;
    healed.body = FakeEngine::baiduPage({QStringLiteral("red car price")});
    engine->setReply(QStringLiteral("red car"), healed);
    engine->clearRequests();
    auto dialog = chooseInNextFileDialog(progress);
    window->toolButtonLoadTask->click();
    window->toolButtonStartGather->click();
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    QCOMPARE(engine->requests().value(0).word, QStringLiteral("red car"));
    QCOMPARE(readAll(output), WorkedExample::output);
}

void TestResponsive::stopBetweenBaiduAndSoso()
{
    // Baidu answers "red" at once; Soso's answer hangs. A tick is one unit: the stop leaves
    // nothing of it, Baidu's words included, and the saved position is the one before it.
    engine->setPathReply("/q?w=red", slowPage({QStringLiteral("red sun")}, true));
    start(true);
    QTRY_VERIFY_WITH_TIMEOUT(requested("/q?w=red"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(requested("/s?wd=red"), 20000);
    window->toolButtonStartGather->click();

    const auto record = saved();
    QVERIFY(record);
    QCOMPARE(record->wholeIndex, -1);
    QCOMPARE(record->levelDepth, 0);
    QCOMPARE(record->numKeyWord, 0);
    QCOMPARE(readAll(output), QByteArray());
    QVERIFY(!window->plainTextEdit->toPlainText().contains(QStringLiteral("red car")));

    // The resume asks "red" again, on both engines.
    engine->clearRequests();
    auto dialog = chooseInNextFileDialog(progress);
    window->toolButtonLoadTask->click();
    window->toolButtonStartGather->click();
    QTRY_VERIFY_WITH_TIMEOUT(engine->requests().size() >= 2, 20000);
    QCOMPARE(engine->requests().value(0).word, QStringLiteral("red"));
    QCOMPARE(engine->requests().value(1).word, QStringLiteral("red"));
    window->toolButtonStartGather->click();
}

void TestResponsive::closeDuringSlowReply()
{
    engine->setReply(QStringLiteral("red car"), slowPage({QStringLiteral("red car price")}));
    start();
    QTRY_VERIFY_WITH_TIMEOUT(requested("/s?wd=red+car"), 20000);
    const QByteArray before = readAll(output);
    const QByteArray checkpoint = readAll(progress); // the checkpoint of the level change

    window.reset(); // aborts the request, ends the worker, closes the files
    QCOMPARE(readAll(output), before);
    QCOMPARE(readAll(progress), checkpoint); // closing writes no progress file of its own

    // Nothing is written after the close, also once the engine would have answered.
    engine.reset();
    QCOMPARE(readAll(output), before);
}

void TestResponsive::silentAdEndpointDoesNotHoldTheWindow()
{
    // The advertisement endpoint holds its answer longer than the fetch's own time limit;
    // a window that waited for it would have logged the failure by the end of its
    // construction.
    FakeEngine::Reply silent;
    silent.body = "http://127.0.0.1:9/ad";
    silent.delayMs = 6000;
    engine->setPathReply("/service/ad/", silent);
    qputenv("KWGATHER_AD_HOST", engine->host().toUtf8());

    window = std::make_unique<DialogGatherKeyWord>();
    QSignalSpy ready(window.get(), &DialogGatherKeyWord::advertisementReady);
    QCOMPARE(window->plainTextEdit->toPlainText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(requested("/service/ad/"), 20000);
    QCOMPARE(ready.count(), 0);

    // The form works while the fetch is pending.
    window->textEditKeyWord->setPlainText(QStringLiteral("red"));
    QVERIFY(window->textEditSaveFilePos->toPlainText().endsWith(QStringLiteral("red.txt")));

    window.reset(); // ends the pending fetch
}

// The stop button during a name lookup of the engine's host saves at once, and closing the
// window during the advertisement's lookup does not wait for it either.
void TestResponsive::stopAndCloseDuringNameLookup()
{
    if (!dlsym(RTLD_DEFAULT, "kwgather_slow_lookup_loaded"))
        QSKIP("needs the slow lookup preloaded (ctest does that)");
    const QString mark = work->filePath(QStringLiteral("lookup-started"));
    qputenv("KWGATHER_TEST_LOOKUP_MARK", mark.toUtf8());
    qputenv("KWGATHER_TEST_LOOKUP_DELAY_MS", "20000");
    const QByteArray slowHost = "engine.slow-lookup.test:" + QByteArray::number(engine->port());
    qputenv("KWGATHER_BAIDU_HOST", slowHost);
    start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 20000);
    QElapsedTimer clock;
    clock.start();
    window->toolButtonStartGather->click();
    const qint64 stopMs = clock.elapsed();
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(saved());

    QFile::remove(mark);
    qputenv("KWGATHER_AD_HOST", "ad.slow-lookup.test:9");
    window = std::make_unique<DialogGatherKeyWord>();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 20000);
    clock.restart();
    window.reset();
    const qint64 closeMs = clock.elapsed();
    qputenv("KWGATHER_AD_HOST", "");
    qunsetenv("KWGATHER_TEST_LOOKUP_MARK");
    qInfo("stop %lld ms, close %lld ms during a 20 s lookup", static_cast<long long>(stopMs),
          static_cast<long long>(closeMs));
    // Far below the lookup's 20 s: neither waited for it.
    QVERIFY2(stopMs < 5000, qPrintable(QString::number(stopMs)));
    QVERIFY2(closeMs < 5000, qPrintable(QString::number(closeMs)));
}

KWGATHER_WINDOW_TEST_MAIN(TestResponsive)
#include "tst_responsive.moc"
