/*
 * Drives the keyword-gathering window and the LevelWalk functions against a FakeEngine, and checks
 * tick by tick how the walk moves through seed words, levels and the output file. init builds a
 * fresh temporary directory, fake engine and window for each test and points both engine host
 * variables at the fake. cleanup tears them down in reverse order and clears the static runState.
 * Most tests fill the form and start a run through runToEnd, which records a Snapshot on every
 * tickFinished signal until runState returns to 0. They then compare those snapshots, the words
 * the engine was asked, the output bytes and the log. A few call LevelWalk::nextWord or
 * LevelWalk::runTick directly on a GatherTask, without a window.
 */
#include "FakeEngine.h"
#include "GatherKeyWord.h"
#include "ModalAnswer.h"
#include "TempWorkDir.h"
#include "WindowTestMain.h"
#include "WorkedExample.h"
#include "engines/Charset.h"
#include "run/LevelWalk.h"
#include "run/MySele.h"
#include "store/OutputFile.h"
#include "store/ProgressFile.h"
#include "store/SeenWordStore.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

namespace {

// The walk's state between two ticks, as the window holds it.
struct Snapshot
{
    // Index into the seed list; it equals the seed count once the walk has run past the last seed,
    // as the final row of workedExample shows with 2 for two seeds.
    qint64 wholeIndex;
    qint64 levelDepth;
    // Byte offset in the output file from which the next word is read; each CRLF line moves it by
    // its length plus 2, so reading "red car" takes it from 0 to 9.
    qint64 keyWordPos;
    QString levelWord;
    QString lastWriteFile;
    // Count of words written so far in this run.
    qint64 numKeyWord;
    // Size of the open output file, or 0 while the window holds no destWebFile.
    qint64 fileSize;

    // Defaulted equality lets QCOMPARE compare whole lists of snapshots field by field.
    bool operator==(const Snapshot&) const = default;
};

// Found by argument-dependent lookup in this namespace, so a failed QCOMPARE prints each snapshot
// as a brace list in field order; QTest frees the returned string.
char* toString(const Snapshot& s)
{
    return QTest::toString(QStringLiteral("{%1, %2, %3, \"%4\", \"%5\", %6, %7}")
                               .arg(s.wholeIndex)
                               .arg(s.levelDepth)
                               .arg(s.keyWordPos)
                               .arg(s.levelWord, s.lastWriteFile)
                               .arg(s.numKeyWord)
                               .arg(s.fileSize));
}

} // namespace

// Each private slot is one Qt test case; every _data slot feeds table rows to the slot of the same
// stem.
class TestLevelWalk : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void workedExample();
    void variants_data();
    void variants();
    void stopAfterTickTwoAndResume();
    void edgeCases_data();
    void edgeCases();
    void wholeWordClosingItsOwnLevel();
    void bothEnginesInOneTick();
    void failedRequestSavesAndResumes();
    void failedFirstTickSavesAFreshRecord();
    void verificationPageSavesAndStops();
    void completionDeletesOnlyItsProgressFile();
    void savedPositionBeyondEndOfFile();
    void unreadableOutputStopsTheRun();
    void undecodableLineIsSkipped();

private:
    // Starts a fresh run from the window at interval 0 and records a snapshot per tick until
    // the run ends by itself.
    QList<Snapshot> runToEnd(const QString& keywords, int depth, const QString& related = {},
                             bool soso = false);
    // Reads the window's current task and output state; runToEnd's tick handler calls it after
    // each tick.
    Snapshot snapshot() const;

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<DialogGatherKeyWord> window;
    QString output;
};

void TestLevelWalk::init()
{
    work = std::make_unique<TempWorkDir>();
    engine = std::make_unique<FakeEngine>();
    // Both host variables are set before the window is built and point the Baidu and Soso engines
    // at the fake, whose words() then lists the queries.
    qputenv("KWGATHER_BAIDU_HOST", engine->host().toUtf8());
    qputenv("KWGATHER_SOSO_HOST", engine->host().toUtf8());
    window = std::make_unique<DialogGatherKeyWord>();
    output = work->filePath(QStringLiteral("words.txt"));
}

void TestLevelWalk::cleanup()
{
    // Reverse of the order in init.
    window.reset();
    engine.reset();
    work.reset();
    // runState is static and shared by all windows; zeroing it keeps a run that a test left
    // unfinished from carrying into the next test.
    DialogGatherKeyWord::runState = 0;
}

Snapshot TestLevelWalk::snapshot() const
{
    const GatherTask& t = window->currentGatherTask;
    return {t.wholeIndex,
            t.levelDepth,
            t.keyWordPos,
            t.levelWord,
            window->lastWriteFile,
            t.numKeyWord,
            window->destWebFile ? window->destWebFile->size : qint64(0)};
}

QList<Snapshot> TestLevelWalk::runToEnd(const QString& keywords, int depth, const QString& related,
                                        bool soso)
{
    QList<Snapshot> ticks;
    // The handler captures the local list by reference, which is why it is disconnected before
    // returning.
    auto connection = connect(window.get(), &DialogGatherKeyWord::tickFinished, this,
                              [&] { ticks.append(snapshot()); });
    window->textEditKeyWord->setPlainText(keywords);
    window->textEditRelateWord->setPlainText(related);
    window->textEditSaveFilePos->setPlainText(output);
    window->spinBoxGatherDepth->setValue(depth);
    // Interval 0 lets ticks follow each other without waiting.
    window->spinBoxGatherInteval->setValue(0);
    // The click toggles the Soso box, so it is clicked only while the third entry of destWebEnum
    // is 0.
    if (soso && window->destWebEnum[2] == 0)
        window->checkBoxSoso->click();
    window->toolButtonStartGather->click();
    // QTRY_COMPARE_WITH_TIMEOUT returns from the enclosing function on failure, which cannot
    // compile in a function returning a list, so it runs inside a void lambda; it polls for up to
    // 60000 ms.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000); }();
    disconnect(connection);
    return ticks;
}

void TestLevelWalk::workedExample()
{
    WorkedExample::serve(*engine);
    const QList<Snapshot> ticks = runToEnd(QStringLiteral("red\nblue"), 2);
    // One row per tick. "red car\r\n" is 9 bytes and "red wine\r\n" 10, so reading them moves
    // keyWordPos 0 to 9 to 19. fileSize grows by each written line, 19 + 15 + 16 = 50. Once red
    // wine, the levelWord, has been asked at depth 2, levelDepth drops to 0 and blue starts at the
    // file end, 50. The last row, wholeIndex 2, runs past both seeds.
    const QList<Snapshot> expected{
        {0, 1, 0, "red wine", "red wine", 2, 19},
        {0, 1, 9, "red wine", "red car price", 3, 34},
        {0, 0, 19, "red wine glass", "red wine glass", 4, 50},
        {1, 1, 50, "blue whale", "blue whale", 6, 72},
        {1, 1, 60, "blue whale", "blue sky photo", 7, 88},
        {1, 0, 72, "blue sky photo", "blue sky photo", 7, 88},
        {2, 0, 72, "blue sky photo", "blue sky photo", 7, 88},
    };
    QCOMPARE(ticks, expected);
    // Only the seeds and the level-1 words are asked; red car price and red wine glass are written
    // but, at depth 2, never read back.
    QCOMPARE(engine->words(), (QStringList{"red", "red car", "red wine", "blue", "blue sky", "blue whale"}));
    QCOMPARE(readAll(output), QByteArray("red car\r\nred wine\r\nred car price\r\nred wine glass\r\n"
                                         "blue sky\r\nblue whale\r\nblue sky photo\r\n"));
    // The log ends with the completion line carrying the total of 7.
    QVERIFY(window->plainTextEdit->toPlainText().endsWith(QStringLiteral("采集全部完成，总计采集词数 7")));
    // After completion the timer is stopped, the left panel is enabled again and the start button
    // shows its start label.
    QVERIFY(!window->autoGatherTimerBaidu->isActive());
    QVERIFY(window->groupBoxLeftPanel->isEnabled());
    QCOMPARE(window->toolButtonStartGather->text(), QStringLiteral("开始采集"));
    QCOMPARE(window->textEditKeyWord->toPlainText(), QStringLiteral("red\nblue")); // form kept
}

void TestLevelWalk::variants_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("redGivesNothing");
    QTest::addColumn<QStringList>("queried");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<qint64>("total");

    // At depth 3 the level-2 words are asked too, nine queries over ten ticks, while the total
    // stays at 7.
    QTest::newRow("depth 3") << 3 << false
                             << QStringList{"red", "red car", "red wine", "red car price",
                                            "red wine glass", "blue", "blue sky", "blue whale",
                                            "blue sky photo"}
                             << 10 << qint64(7);
    // Depth 1 asks only the two seeds over three ticks; the total of 4 is the two words each seed
    // writes.
    QTest::newRow("depth 1: nothing read back")
        << 1 << false << QStringList{"red", "blue"} << 3 << qint64(4);
    // An empty answer for red leaves nothing to read back, so the walk goes on to blue; the total
    // of 3 is blue sky, blue whale and blue sky photo.
    QTest::newRow("red gives nothing: blue in the same tick")
        << 2 << true << QStringList{"red", "blue", "blue sky", "blue whale"} << 5 << qint64(3);
}

void TestLevelWalk::variants()
{
    QFETCH(int, depth);
    QFETCH(bool, redGivesNothing);
    QFETCH(QStringList, queried);
    QFETCH(int, ticks);
    QFETCH(qint64, total);

    WorkedExample::serve(*engine);
    if (redGivesNothing)
        engine->setPhrases(QStringLiteral("red"), {});
    const QList<Snapshot> seen = runToEnd(QStringLiteral("red\nblue"), depth);
    QCOMPARE(engine->words(), queried);
    QCOMPARE(seen.size(), ticks);
    QCOMPARE(window->currentGatherTask.numKeyWord, total);

    // Row-specific checks are keyed on the data tag: at depth 3, the third tick keeps levelDepth 2
    // where depth 2 dropped to 0.
    if (QByteArray(QTest::currentDataTag()).startsWith("depth 3")) {
        QCOMPARE(seen.at(2), (Snapshot{0, 2, 19, "red wine glass", "red wine glass", 4, 50}));
        QCOMPARE(seen.at(4).levelDepth, 0); // red wine glass closed level 2
    }
    // The first snapshot shows nothing written and no levelWord; by the second the walk is on the
    // second seed.
    if (redGivesNothing) {
        QCOMPARE(seen.at(0), (Snapshot{0, 1, 0, "", "", 0, 0}));
        QCOMPARE(seen.at(1).wholeIndex, 1);
    }
}

void TestLevelWalk::stopAfterTickTwoAndResume()
{
    WorkedExample::serve(*engine);
    int ticks = 0;
    connect(window.get(), &DialogGatherKeyWord::tickFinished, this, [&] {
        if (++ticks == 2) {
            // Once the engine has the word in flight, so that no request of this run reaches it
            // later.
            QTest::qWaitFor([&] { return engine->words().contains(QStringLiteral("red wine")); },
                            10000);
            window->toolButtonStartGather->click(); // stop and save between ticks
        }
    });
    // The third word is still in flight when the stop comes.
    engine->setReply(QStringLiteral("red wine"), inFlightUntilStopped());
    window->textEditKeyWord->setPlainText(QStringLiteral("red\nblue"));
    window->textEditSaveFilePos->setPlainText(output);
    window->spinBoxGatherDepth->setValue(2);
    window->spinBoxGatherInteval->setValue(0);
    window->toolButtonStartGather->click();
    QTRY_COMPARE(DialogGatherKeyWord::runState, 0);
    QCOMPARE(ticks, 2);
    QVERIFY(QFileInfo::exists(work->filePath(QStringLiteral("words.todo"))));

    // A fresh window, as after a restart of the program, loads and resumes.
    window = std::make_unique<DialogGatherKeyWord>();
    // Cleared so that requests() afterwards holds only what the resumed run asks.
    engine->clearRequests();
    ticks = 0;
    QList<Snapshot> seen;
    connect(window.get(), &DialogGatherKeyWord::tickFinished, this, [&] { seen.append(snapshot()); });
    // chosen answers the next file dialog with the progress path, which the load button then
    // opens.
    auto chosen = chooseInNextFileDialog(work->filePath(QStringLiteral("words.todo")));
    window->toolButtonLoadTask->click();
    QVERIFY(window->loadTask);
    // Set after the load so the resumed run also ticks without delay.
    window->spinBoxGatherInteval->setValue(0);
    window->toolButtonStartGather->click();
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);

    // The resumed run's first request is red wine, the word that was in flight at the stop.
    QCOMPARE(engine->requests().value(0).word, QStringLiteral("red wine"));
    // Tick 3 of the uninterrupted run, but for lastWriteFile, which a new window holds empty.
    QCOMPARE(seen.value(0), (Snapshot{0, 0, 19, "red wine glass", "red wine glass", 4, 50}));
    // The resumed run ends with the same total of 7 as the uninterrupted workedExample.
    QCOMPARE(window->currentGatherTask.numKeyWord, 7);
}

void TestLevelWalk::edgeCases_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("related");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QStringList>("redPhrases");
    QTest::addColumn<QStringList>("queried");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("lastWriteFile");

    // A blank line after red car in red's answer ends red's walk: red wine is never asked and blue
    // follows; the expected total is 3 and lastWriteFile stays red wine.
    QTest::newRow("white space line ends the whole word")
        << "red\nblue" << "" << 3 << QStringList{"red car", "   ", "red wine"}
        << QStringList{"red", "red car", "blue"} << qint64(3) << "red wine";
    // The one-character seed is never queried, but its combination with the related word, "歌 red",
    // is.
    QTest::newRow("one-character seed is not sent, its combinations are")
        << "歌" << "red" << 1 << QStringList() << QStringList{"歌 red"} << qint64(0) << "";
    // A two-character last word is written, counted in the total of 2 and asked at level 2, while
    // lastWriteFile ends empty.
    QTest::newRow("last word of 2 characters: counted, lastWriteFile kept")
        << "red" << "" << 2 << QStringList{"red car", "ab"}
        << QStringList{"red", "red car", "ab"} << qint64(2) << "";
    // With a one-character last word, x is never asked and the expected total is 0.
    QTest::newRow("last word of 1 character: not counted")
        << "red" << "" << 2 << QStringList{"red car", "x"}
        << QStringList{"red", "red car"} << qint64(0) << "";
}

void TestLevelWalk::edgeCases()
{
    QFETCH(QString, keywords);
    QFETCH(QString, related);
    QFETCH(int, depth);
    QFETCH(QStringList, redPhrases);
    QFETCH(QStringList, queried);
    QFETCH(qint64, total);
    QFETCH(QString, lastWriteFile);

    engine->setPhrases(QStringLiteral("red"), redPhrases);
    // Answers the combined word with nothing, so the one-character row writes no words.
    engine->setPhrases(QStringLiteral("歌 red"), {});
    runToEnd(keywords, depth, related);
    QCOMPARE(engine->words(), queried);
    QCOMPARE(window->currentGatherTask.numKeyWord, total);
    QCOMPARE(window->lastWriteFile, lastWriteFile);
}

void TestLevelWalk::wholeWordClosingItsOwnLevel()
{
    // abc writes xyz, which closes level 1 when read back; the end of the file then takes the
    // whole word xyz, equal to levelWord right after its own query: two advances in one tick.
    engine->setPhrases(QStringLiteral("abc"), {QStringLiteral("xyz")});
    // The single line gives two seeds, abc and xyz; xyz is asked once as abc's level-1 word and
    // once as a seed.
    const QList<Snapshot> ticks = runToEnd(QStringLiteral("abc xyz"), 3);
    QCOMPARE(engine->words(), (QStringList{"abc", "xyz", "xyz"}));
    // keyWordPos 5 is "xyz\r\n" read through, equal to the file size, and the count of 1 is the
    // single word abc gave.
    QCOMPARE(ticks.value(1), (Snapshot{0, 2, 5, "xyz", "xyz", 1, 5}));
    // One tick later the walk is on the second seed without the position moving.
    QCOMPARE(ticks.value(2), (Snapshot{1, 2, 5, "xyz", "xyz", 1, 5}));
    QCOMPARE(ticks.size(), 4);
}

void TestLevelWalk::bothEnginesInOneTick()
{
    engine->setPhrases(QStringLiteral("abc"), {QStringLiteral("abc one"), QStringLiteral("abc two")});
    engine->setSosoPhrases(QStringLiteral("abc"), {QStringLiteral("abc two"), QStringLiteral("abc three")});
    const auto ticks = runToEnd(QStringLiteral("abc"), 1, {}, true);
    QCOMPARE(ticks.size(), 2);
    // "abc two", given by both engines, is written once, with Baidu's words first.
    QCOMPARE(readAll(output), QByteArray("abc one\r\nabc two\r\nabc three\r\n"));
    const QString log = window->plainTextEdit->toPlainText();
    // The log numbers the written words in order, across both engines.
    QVERIFY(log.contains(QStringLiteral("1 abc one\n2 abc two\n3 abc three")));
    QCOMPARE(window->lastWriteFile, QStringLiteral("abc three")); // Soso's word comes last
    QCOMPARE(window->currentGatherTask.numKeyWord, 3);
}

void TestLevelWalk::failedRequestSavesAndResumes()
{
    WorkedExample::serve(*engine);
    const QString progress = work->filePath(QStringLiteral("words.todo"));

    // What a stop after the first tick, while "red car" is asked, saves.
    engine->setReply(QStringLiteral("red car"), inFlightUntilStopped());
    int ticks = 0;
    auto stopAfterFirst = connect(window.get(), &DialogGatherKeyWord::tickFinished, this, [&] {
        if (++ticks == 1) {
            QTest::qWaitFor([&] { return engine->words().contains(QStringLiteral("red car")); },
                            10000);
            window->toolButtonStartGather->click();
        }
    });
    runToEnd(QStringLiteral("red\nblue"), 2);
    disconnect(stopAfterFirst);
    // These bytes are what a stop before red car's answer saves; the failing run below must save
    // the same.
    const QByteArray stoppedBeforeRedCar = readAll(progress);
    QVERIFY(!stoppedBeforeRedCar.isEmpty());
    // Both files go so the failing run starts with neither a progress file nor earlier output.
    QVERIFY(QFile::remove(progress) && QFile::remove(output));
    engine->clearRequests();

    // The same run failing at "red car" saves the same bytes and stands ready to resume.
    FakeEngine::Reply failure;
    // A 500 status for red car fails the run in its second tick.
    failure.status = 500;
    engine->setReply(QStringLiteral("red car"), failure);
    const auto failed = runToEnd(QStringLiteral("red\nblue"), 2);
    QCOMPARE(failed.size(), 2);
    QVERIFY(window->plainTextEdit->toPlainText().endsWith(
        QStringLiteral("Http 访问异常 error code500\n网络异常，采集终止\n"
                       "进度已保存，再次点击开始采集将从中断处继续：") + progress));
    QVERIFY(!window->autoGatherTimerBaidu->isActive());
    QCOMPARE(readAll(progress), stoppedBeforeRedCar);
    // The window stays loaded with the saved task, marked unmodified, and keeps the form, so the
    // next start resumes.
    QVERIFY(window->loadTask);
    QVERIFY(!window->ModifyAfterLoadTask);
    QCOMPARE(window->textEditKeyWord->toPlainText(), QStringLiteral("red\nblue"));

    // The next start resumes without a question or a backup, from the failed word, and the
    // file ends as that of a run that never failed.
    FakeEngine::Reply healed;
    healed.body = FakeEngine::baiduPage({QStringLiteral("red car price")});
    engine->setReply(QStringLiteral("red car"), healed);
    engine->clearRequests();
    // A box is armed, but the check below requires that resuming asks no question.
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    QVERIFY(!box->shown);
    QCOMPARE(engine->words().value(0), QStringLiteral("red car"));
    // No backup copy of the output is made on resume.
    QVERIFY(!QFileInfo::exists(output + QStringLiteral(".bak")));
    QCOMPARE(readAll(output), QByteArray("red car\r\nred wine\r\nred car price\r\nred wine glass\r\n"
                                         "blue sky\r\nblue whale\r\nblue sky photo\r\n"));
    QVERIFY(window->plainTextEdit->toPlainText().endsWith(QStringLiteral("采集全部完成，总计采集词数 7")));
    // Completion removes the progress file.
    QVERIFY(!QFileInfo::exists(progress));
}

void TestLevelWalk::completionDeletesOnlyItsProgressFile()
{
    const QString own = work->filePath(QStringLiteral("words.todo"));
    const QString other = work->filePath(QStringLiteral("other.todo"));
    // Both progress files exist before the run; only the one named after words.txt is expected to
    // go.
    QVERIFY(writeAll(own, "x"));
    QVERIFY(writeAll(other, "x"));
    runToEnd(QStringLiteral("red"), 1);
    QVERIFY(!QFileInfo::exists(own));
    QVERIFY(QFileInfo::exists(other));
}

void TestLevelWalk::savedPositionBeyondEndOfFile()
{
    // Engine level, without a window: a resumed position past the end takes the next whole word.
    QVERIFY(writeAll(output, "red car\r\n"));
    GatherTask task;
    task.wholeWords = {QStringLiteral("red"), QStringLiteral("blue")};
    task.wholeIndex = 0;
    task.levelDepth = 1;
    task.levelDepthMax = 2;
    // 1000 lies past the 9 bytes of "red car\r\n".
    task.keyWordPos = 1000;
    QString word;
    // nextWord moves to the next seed and pulls the position back to the file end, 9.
    QCOMPARE(LevelWalk::nextWord(task, output, word), LevelWalk::NextWord::Ready);
    QCOMPARE(word, QStringLiteral("blue"));
    QCOMPARE(task.wholeIndex, 1);
    QCOMPARE(task.keyWordPos, 9);
}

void TestLevelWalk::failedFirstTickSavesAFreshRecord()
{
    WorkedExample::serve(*engine);
    FakeEngine::Reply failure;
    failure.status = 500;
    engine->setReply(QStringLiteral("red"), failure);
    runToEnd(QStringLiteral("red\nblue"), 2);
    // A failure on the very first request still writes a readable progress record, with the values
    // checked below, and leaves the window loaded.
    const auto record = ProgressFile::readProgressFile(work->filePath(QStringLiteral("words.todo")));
    QVERIFY(record);
    QCOMPARE(record->wholeIndex, -1);
    QCOMPARE(record->keyWordPos, 0);
    QCOMPARE(record->levelDepth, 0);
    QCOMPARE(record->numKeyWord, 0);
    QVERIFY(window->loadTask);
}

void TestLevelWalk::verificationPageSavesAndStops()
{
    WorkedExample::serve(*engine);
    FakeEngine::Reply verify;
    // The reply is a page whose title is the GBK-encoded verification title; the run treats it as
    // a verification request, not as results, and pauses.
    verify.body = "<html><head><title>" + Gbk::encode(QStringLiteral("百度安全验证")).value() +
                  "</title></head></html>";
    engine->setReply(QStringLiteral("red car"), verify);
    const auto ticks = runToEnd(QStringLiteral("red\nblue"), 2);
    QCOMPARE(ticks.size(), 2);
    QVERIFY(window->plainTextEdit->toPlainText().endsWith(
        QStringLiteral("搜索引擎要求验证（可能访问过快），采集暂停：百度 red car\n"
                       "进度已保存，再次点击开始采集将从中断处继续：") +
        work->filePath(QStringLiteral("words.todo"))));
    // Nothing of "red car"'s subtree was skipped: the saved position asks it again.
    QCOMPARE(window->currentGatherTask.keyWordPos, 0);
    // Level 1 is kept, so red car is still read from position 0.
    QCOMPARE(window->currentGatherTask.levelDepth, 1);
    QVERIFY(window->loadTask);

    // As after a load, a changed form asks before it starts afresh.
    window->textEditExcludeWord->setPlainText(QStringLiteral("wine"));
    // Cancel on the restart question must leave the run unstarted, with runState 0.
    auto box = pressOnNextBox(QMessageBox::Cancel);
    window->toolButtonStartGather->click();
    QCOMPARE(box->text, QStringLiteral("采集的条件已经改变，重新开始？"));
    QCOMPARE(DialogGatherKeyWord::runState, 0);
}

void TestLevelWalk::unreadableOutputStopsTheRun()
{
    GatherTask task;
    task.wholeWords = {QStringLiteral("red")};
    QString word;
    QString last;
    QStringList log;
    LevelWalk::TickContext context;
    // A path in a directory that does not exist leaves the output file unreadable, and the tick
    // fails with a message naming it.
    context.outputPath = work->filePath(QStringLiteral("missing/x.txt"));
    context.log = [&](const QString& l) { log.append(l); };
    const auto tick = LevelWalk::runTick(task, word, last, context);
    QCOMPARE(tick.outcome, LevelWalk::Tick::Outcome::Failed);
    QVERIFY(tick.message.contains(QStringLiteral("missing/x.txt")));
}

void TestLevelWalk::undecodableLineIsSkipped()
{
    // A resumed output file can hold bytes that are not UTF-8: the word is skipped with a log
    // line and the walk goes on.
    QVERIFY(writeAll(output, "\xff\xfe bad\r\nred car\r\n"));
    // The output file and the seen-word store are opened by hand before a Baidu engine is built
    // over them.
    OutputFile file;
    QVERIFY(file.open(output));
    SeenWordStore store;
    QVERIFY(store.create(work->filePath(QStringLiteral("s.db"))));
    QStringList log;
    const LogFunction logTo = [&](const QString& l) { log.append(l); };
    MySeleBaidu baidu(&file, logTo, &store, [](const QString&) { return 1; });

    GatherTask task;
    task.wholeWords = {QStringLiteral("red")};
    task.wholeIndex = 0;
    task.levelDepth = 1;
    task.levelDepthMax = 2;
    task.keyWordPos = 0;
    QString word;
    QString last;
    LevelWalk::TickContext context;
    context.outputPath = output;
    context.engines = {baidu.engine()};
    context.files = {&file, nullptr, &store};
    context.log = logTo;
    // First tick: the bad line is read, logged once and skipped, and no request is sent.
    auto tick = LevelWalk::runTick(task, word, last, context);
    QCOMPARE(tick.outcome, LevelWalk::Tick::Outcome::Continue);
    QCOMPARE(log.size(), 1);
    QVERIFY(log.first().startsWith(QStringLiteral("跳过无法查询的词")));
    QVERIFY(engine->requests().isEmpty());
    // Second tick reads the next line, red car, and sends exactly one request.
    tick = LevelWalk::runTick(task, word, last, context);
    QCOMPARE(word, QStringLiteral("red car"));
    QCOMPARE(engine->requests().size(), 1);
}

KWGATHER_WINDOW_TEST_MAIN(TestLevelWalk)
#include "tst_levelwalk.moc"
