#include "FakeEngine.h"
#include "GatherKeyWord.h"
#include "ModalAnswer.h"
#include "TempWorkDir.h"
#include "WindowTestMain.h"
#include "store/OutputFile.h"
#include "store/ProgressFile.h"
#include "store/SeenWordStore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

class TestRunControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void warnings_data();
    void warnings();
    void refusedStarts_data();
    void refusedStarts();
    void refusedNonRegularOutput_data();
    void refusedNonRegularOutput();
    void twoFailedStartsKeepTheBackup();
    void resumeWritesNoPhraseTwice();
    void freshStartRotatesBackup_data();
    void freshStartRotatesBackup();
    void failedBackupRotation();
    void unopenableOutputLeavesWindowIdle();
    void whatStaysEnabledDuringRun();
    void stopSequenceTwiceChangesNothing();
    void fullDiskFailsAtTheWrite();
    void stopSaveLoadResume();
    void failedSaveKeepsFormAndTask();
    void depthChangeAfterLoadAsks();
    void keywordEditAfterLoadAsks();
    void rejectedProgressFileChangesNothing();
    void engineBoxesCountFromNextStart();
    void userEnginesFileReplacesBaidu();
    void badEnginesFileRefusesTheStart();
    void exitsFileReadAtEveryStart();
    void defaultPath_data();
    void defaultPath();
    void saveDialog();
    void longPathShowsItsEnd();
    void progressFileOfAnotherOutputRefused();
    void freshStartDropsTheOldRecordFirst();
    void resumeTakesTheRecordsMarks();
    void statusLineAfterTicks_data();
    void statusLineAfterTicks();

private:
    void fillForm(const QString& keywords, const QString& path, int depth = 2, int interval = 0);
    void waitIdle();
    // A fresh run of "red" at depth 2 into `path`, stopped and saved after its first tick.
    void runAndStopAfterFirstTick(const QString& path);
    QStringList queried(const QByteArray& pathPrefix = {}) const;

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<DialogGatherKeyWord> window;
};

void TestRunControl::init()
{
    work = std::make_unique<TempWorkDir>();
    engine = std::make_unique<FakeEngine>();
    qputenv("KWGATHER_BAIDU_HOST", engine->host().toUtf8());
    qputenv("KWGATHER_SOSO_HOST", engine->host().toUtf8());
    engine->setPhrases(QStringLiteral("red"), {QStringLiteral("red car"), QStringLiteral("red wine")});
    engine->setPhrases(QStringLiteral("red car"), {QStringLiteral("red car price")});
    engine->setPhrases(QStringLiteral("red wine"), {QStringLiteral("red wine glass")});
    window = std::make_unique<DialogGatherKeyWord>();
}

void TestRunControl::cleanup()
{
    window.reset();
    engine.reset();
    work.reset();
    DialogGatherKeyWord::runState = 0;
}

void TestRunControl::fillForm(const QString& keywords, const QString& path, int depth, int interval)
{
    window->textEditKeyWord->setPlainText(keywords);
    window->textEditSaveFilePos->setPlainText(path);
    window->spinBoxGatherDepth->setValue(depth);
    window->spinBoxGatherInteval->setValue(interval);
}

void TestRunControl::waitIdle()
{
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
}

void TestRunControl::runAndStopAfterFirstTick(const QString& path)
{
    // The second word is still in flight when the stop comes.
    engine->setReply(QStringLiteral("red car"), inFlightUntilStopped());
    int ticks = 0;
    auto stopAfterFirst = connect(window.get(), &DialogGatherKeyWord::tickFinished, this, [&] {
        if (++ticks == 1) {
            // Once the engine has the word in flight, so that no request of this run reaches it
            // later.
            QTest::qWaitFor([&] { return engine->words().contains(QStringLiteral("red car")); },
                            10000);
            window->toolButtonStartGather->click();
        }
    });
    fillForm(QStringLiteral("red"), path, 2);
    window->toolButtonStartGather->click();
    waitIdle();
    disconnect(stopAfterFirst);
}

QStringList TestRunControl::queried(const QByteArray& pathPrefix) const
{
    QStringList words;
    for (const auto& request : engine->requests())
        if (request.requestLine.startsWith("GET " + pathPrefix))
            words.append(request.word);
    return words;
}

void TestRunControl::warnings_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<bool>("baidu");
    QTest::addColumn<QString>("text");
    QTest::newRow("blanks and line breaks only") << " \n \n" << true << "请输入要查询的关键词";
    QTest::newRow("no engine") << "red" << false << "请至少选择一个搜索引擎";
    QTest::newRow("both: the keyword warning only") << "" << false << "请输入要查询的关键词";
}

void TestRunControl::warnings()
{
    QFETCH(QString, keywords);
    QFETCH(bool, baidu);
    QFETCH(QString, text);

    const QString path = work->filePath(QStringLiteral("a.txt"));
    QVERIFY(writeAll(path, "old\r\n"));
    fillForm(keywords, path);
    if (!baidu)
        window->checkBoxBaidu->click();
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    QVERIFY(box->shown);
    QCOMPARE(box->title, QStringLiteral("提示"));
    QCOMPARE(box->text, text);
    QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bak"))); // nothing touched
    QVERIFY(window->groupBoxLeftPanel->isEnabled());
}

void TestRunControl::refusedStarts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("textStart");
    QTest::newRow("output path that is its own progress file") << "a.todo" << 2 << "文件存放位置不能以 .todo 结尾";
    QTest::newRow("depth 0") << "a.txt" << 0 << "采集深度至少为 1";
}

void TestRunControl::refusedStarts()
{
    QFETCH(QString, name);
    QFETCH(int, depth);
    QFETCH(QString, textStart);
    const QString path = work->filePath(name);
    QVERIFY(writeAll(path, "keep\r\n"));
    fillForm(QStringLiteral("red"), path, depth);
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    QCOMPARE(box->title, QStringLiteral("提示"));
    QVERIFY2(box->text.startsWith(textStart), qPrintable(box->text));
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QCOMPARE(readAll(path), QByteArray("keep\r\n"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bak")));
}

void TestRunControl::refusedNonRegularOutput_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for the working folder
    QTest::newRow("folder") << "@/words";
    QTest::newRow("fifo") << "@/fifo";
    QTest::newRow("/dev/null") << "/dev/null";
}

void TestRunControl::refusedNonRegularOutput()
{
    QFETCH(QString, path);
    QVERIFY(QDir(work->path()).mkdir(QStringLiteral("words")));
    QCOMPARE(mkfifo(QFile::encodeName(work->filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    path.replace(QLatin1Char('@'), work->path());
    fillForm(QStringLiteral("red"), path);
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    QCOMPARE(box->title, QStringLiteral("提示"));
    QCOMPARE(box->text, QStringLiteral("文件存放位置不是普通文件：") + path);
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(window->groupBoxLeftPanel->isEnabled());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bak")));
    QVERIFY(!QFileInfo::exists(work->filePath(QStringLiteral("tmp"))));
}

void TestRunControl::twoFailedStartsKeepTheBackup()
{
    // A file named "tmp" keeps the store folder from being made: every start fails after it
    // has opened the output file.
    QVERIFY(writeAll(work->filePath(QStringLiteral("tmp")), "in the way"));
    const QString path = work->filePath(QStringLiteral("a.txt"));
    QVERIFY(writeAll(path, "gathered\r\n"));
    fillForm(QStringLiteral("red"), path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto box = pressOnNextBox();
        window->toolButtonStartGather->click();
        QCOMPARE(box->text, QStringLiteral("打开写入文件失败"));
        QCOMPARE(DialogGatherKeyWord::runState, 0);
        QVERIFY(!QFileInfo::exists(path)); // the empty file the start made is gone again
        QCOMPARE(readAll(path + QStringLiteral(".bak")), QByteArray("gathered\r\n"));
    }
}

void TestRunControl::resumeWritesNoPhraseTwice()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    engine->setPhrases(QStringLiteral("red car"), {QStringLiteral("red wine"), QStringLiteral("red car price")});
    runAndStopAfterFirstTick(path);
    QCOMPARE(readAll(path), QByteArray("red car\r\nred wine\r\n"));

    auto dialog = chooseInNextFileDialog(work->filePath(QStringLiteral("a.todo")));
    window->toolButtonLoadTask->click();
    window->toolButtonStartGather->click();
    waitIdle();
    // "red car" gave "red wine" again: the file held it already, so it is not written twice.
    QCOMPARE(readAll(path), QByteArray("red car\r\nred wine\r\nred car price\r\nred wine glass\r\n"));
    QVERIFY(window->plainTextEdit->toPlainText().contains(QStringLiteral("已从输出文件恢复去重记录 2 条")));
}

void TestRunControl::freshStartRotatesBackup_data()
{
    QTest::addColumn<bool>("outputThere");
    QTest::newRow("a.txt and a.txt.bak present") << true;
    QTest::newRow("only a.txt.bak present") << false;
}

void TestRunControl::freshStartRotatesBackup()
{
    QFETCH(bool, outputThere);
    const QString path = work->filePath(QStringLiteral("a.txt"));
    if (outputThere)
        QVERIFY(writeAll(path, "previous\r\n"));
    QVERIFY(writeAll(path + QStringLiteral(".bak"), "older\r\n"));
    fillForm(QStringLiteral("red"), path, 1);
    window->toolButtonStartGather->click();
    waitIdle();
    QCOMPARE(readAll(path + QStringLiteral(".bak")),
             outputThere ? QByteArray("previous\r\n") : QByteArray("older\r\n"));
    QCOMPARE(readAll(path), QByteArray("red car\r\nred wine\r\n"));
}

void TestRunControl::failedBackupRotation()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    QVERIFY(writeAll(path, "previous\r\n"));
    // A folder that is not empty cannot be deleted to make room for the backup.
    QVERIFY(QDir().mkpath(path + QStringLiteral(".bak/inside")));
    fillForm(QStringLiteral("red"), path);
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    QCOMPARE(box->title, QStringLiteral("提示"));
    QVERIFY2(box->text.startsWith(QStringLiteral("无法把原有的输出文件移到备份")), qPrintable(box->text));
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(window->groupBoxLeftPanel->isEnabled());
    QCOMPARE(window->toolButtonStartGather->text(), QStringLiteral("开始采集"));
    QCOMPARE(readAll(path), QByteArray("previous\r\n"));
    QVERIFY(window->plainTextEdit->toPlainText().isEmpty()); // no task was built
}

void TestRunControl::unopenableOutputLeavesWindowIdle()
{
    const QString folder = work->filePath(QStringLiteral("missing/a.txt"));
    fillForm(QStringLiteral("red"), folder);
    for (int attempt = 0; attempt < 2; ++attempt) { // a second click tries again
        auto box = pressOnNextBox();
        window->toolButtonStartGather->click();
        QCOMPARE(box->text, QStringLiteral("打开写入文件失败"));
        QCOMPARE(DialogGatherKeyWord::runState, 0);
        QVERIFY(window->groupBoxLeftPanel->isEnabled());
        QCOMPARE(window->toolButtonStartGather->text(), QStringLiteral("开始采集"));
        QVERIFY(!window->autoGatherTimerBaidu);
        QVERIFY(!window->seleBaidu);
    }
}

void TestRunControl::whatStaysEnabledDuringRun()
{
    fillForm(QStringLiteral("red"), work->filePath(QStringLiteral("a.txt")), 2, 99);
    window->show();
    window->toolButtonStartGather->click();
    QCOMPARE(DialogGatherKeyWord::runState, 1);
    QCOMPARE(window->toolButtonStartGather->text(), QStringLiteral("停止并保存进度"));
    QVERIFY(window->autoGatherTimerBaidu->isActive());
    QCOMPARE(window->autoGatherTimerBaidu->interval(), 99000);
    QVERIFY(!window->autoGatherTimerBaidu->isSingleShot());
    for (QWidget* w : std::initializer_list<QWidget*>{
             window->textEditKeyWord, window->textEditIncludeWord, window->textEditExcludeWord,
             window->textEditRelateWord, window->textEditSaveFilePos, window->tbnOpenFiledialog,
             window->toolButtonLoadTask, window->spinBoxGatherDepth})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    for (QWidget* w : std::initializer_list<QWidget*>{
             window->toolButtonStartGather, window->checkBoxBaidu, window->checkBoxSoso,
             window->spinBoxGatherInteval, window->plainTextEdit, window->webView})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));

    // While running, the button stops and saves; it checks nothing, even with the engines off.
    window->checkBoxBaidu->click();
    window->toolButtonStartGather->click();
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(QFileInfo::exists(work->filePath(QStringLiteral("a.todo"))));
    QVERIFY(window->textEditKeyWord->toPlainText().isEmpty());
    QVERIFY(window->textEditSaveFilePos->toPlainText().isEmpty());
    QVERIFY(window->plainTextEdit->toPlainText().isEmpty());
}

void TestRunControl::stopSequenceTwiceChangesNothing()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    fillForm(QStringLiteral("red"), path, 2, 99);
    window->toolButtonStartGather->click();
    QCOMPARE(DialogGatherKeyWord::runState, 1);
    QVERIFY(window->destWebFile->isOpen());
    QVERIFY(window->bsdDBM->isOpen());

    window->EventStopRunning();
    QVERIFY(!window->destWebFile->isOpen());
    QVERIFY(!window->bsdDBM->isOpen());
    QVERIFY(!window->autoGatherTimerBaidu->isActive());
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(window->groupBoxLeftPanel->isEnabled());
    QCOMPARE(window->toolButtonStartGather->text(), QStringLiteral("开始采集"));
    QCOMPARE(window->textEditKeyWord->toPlainText(), QStringLiteral("red")); // form kept

    auto box = pressOnNextBox();
    window->EventStopRunning();
    QVERIFY(!box->shown);
    QCOMPARE(DialogGatherKeyWord::runState, 0);
}

void TestRunControl::fullDiskFailsAtTheWrite()
{
    // No room for one more byte once the run is open: the output file is unbuffered, so the
    // tick's write is refused at once and the run fails, instead of taking the bytes and
    // losing them at the close. The close then has nothing left to write: no box.
    failWritesPastSizeLimit();
    const QString path = work->filePath(QStringLiteral("a.txt"));
    fillForm(QStringLiteral("red"), path, 2, 0);
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &old); });
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    QCOMPARE(DialogGatherKeyWord::runState, 1);
    // The files are open and the first tick waits for the event loop.
    rlimit full = old;
    full.rlim_cur = 0;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &full), 0);
    waitIdle();
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!box->shown);
    QVERIFY(!window->destWebFile->isOpen());
    QVERIFY(!window->bsdDBM->isOpen());
    QCOMPARE(readAll(path), QByteArray());
    const QString log = window->plainTextEdit->toPlainText();
    // The tick's own line, with the system's reason, and the end of the run.
    QVERIFY2(
        log.contains(QStringLiteral("写入文件失败：") + QString::fromLocal8Bit(strerror(EFBIG))),
        qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("写入输出文件失败，采集终止")), qPrintable(log));
}

void TestRunControl::stopSaveLoadResume()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    runAndStopAfterFirstTick(path);
    QCOMPARE(readAll(path), QByteArray("red car\r\nred wine\r\n"));

    auto dialog = chooseInNextFileDialog(work->filePath(QStringLiteral("a.todo")));
    window->toolButtonLoadTask->click();
    QCOMPARE(dialog->caption, QStringLiteral("打开进度文件"));
    QCOMPARE(dialog->nameFilters, QStringList{"*.todo"});
    QCOMPARE(QDir(dialog->directory), QDir(work->path()));
    QCOMPARE(window->textEditKeyWord->toPlainText(), QStringLiteral("red\n"));
    QCOMPARE(window->textEditSaveFilePos->toPlainText(), path);
    QVERIFY(window->loadTask);
    QVERIFY(!window->ModifyAfterLoadTask);

    engine->clearRequests();
    auto box = pressOnNextBox(QMessageBox::Cancel);
    window->toolButtonStartGather->click();
    waitIdle();
    QVERIFY(!box->shown); // no question on an unchanged resume
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bak")));
    QCOMPARE(queried(), (QStringList{"red car", "red wine"}));
    QCOMPARE(readAll(path), QByteArray("red car\r\nred wine\r\nred car price\r\nred wine glass\r\n"));
    QVERIFY(!window->loadTask);
}

void TestRunControl::failedSaveKeepsFormAndTask()
{
    // A folder where the progress file belongs: the save cannot replace it.
    QVERIFY(QDir().mkpath(work->filePath(QStringLiteral("a.todo/inside"))));
    fillForm(QStringLiteral("red"), work->filePath(QStringLiteral("a.txt")), 2, 99);
    window->textEditIncludeWord->setPlainText(QStringLiteral("r"));
    window->toolButtonStartGather->click();
    QCOMPARE(DialogGatherKeyWord::runState, 1);
    window->toolButtonStartGather->click();

    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(QFileInfo(work->filePath(QStringLiteral("a.todo"))).isDir());
    QCOMPARE(window->textEditKeyWord->toPlainText(), QStringLiteral("red"));
    QCOMPARE(window->textEditIncludeWord->toPlainText(), QStringLiteral("r"));
    QCOMPARE(window->currentGatherTask.keyword, QStringList{"red"});
    QCOMPARE(window->currentGatherTask.include, QStringList{"r"});
    const QString log = window->plainTextEdit->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("采集停止，已经采集词数 0\n保存进度文件失败：")), qPrintable(log));
}

void TestRunControl::depthChangeAfterLoadAsks()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    fillForm(QStringLiteral("red"), path, 10, 99);
    window->toolButtonStartGather->click();
    window->toolButtonStartGather->click(); // stop and save at once
    auto dialog = chooseInNextFileDialog(work->filePath(QStringLiteral("a.todo")));
    window->toolButtonLoadTask->click();
    QVERIFY(window->loadTask);

    window->spinBoxGatherDepth->setValue(5);
    auto box = pressOnNextBox(QMessageBox::Cancel);
    window->toolButtonStartGather->click();
    QCOMPARE(box->text, QStringLiteral("采集的条件已经改变，重新开始？"));
    QCOMPARE(box->buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box->defaultButton, QMessageBox::Ok);
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QVERIFY(window->loadTask);
    QVERIFY(window->ModifyAfterLoadTask);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bak")));

    window->spinBoxGatherDepth->setValue(10); // the mark stays: asked again
    QVERIFY(writeAll(path, "red car\r\n"));
    box = pressOnNextBox(QMessageBox::Ok);
    window->toolButtonStartGather->click();
    QVERIFY(box->shown);
    QCOMPARE(DialogGatherKeyWord::runState, 1);
    QCOMPARE(readAll(path + QStringLiteral(".bak")), QByteArray("red car\r\n")); // a fresh run moved it aside
    QCOMPARE(window->currentGatherTask.wholeIndex, -1);
}

void TestRunControl::keywordEditAfterLoadAsks()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    fillForm(QStringLiteral("red"), path, 2, 99);
    window->toolButtonStartGather->click();
    window->toolButtonStartGather->click();
    auto dialog = chooseInNextFileDialog(work->filePath(QStringLiteral("a.todo")));
    window->toolButtonLoadTask->click();

    window->textEditKeyWord->setPlainText(QStringLiteral("blue"));
    QCOMPARE(window->textEditSaveFilePos->toPlainText(),
             QDir::toNativeSeparators(work->path()) + QDir::separator() + QStringLiteral("blue.txt"));
    QVERIFY(window->ModifyAfterLoadTask);
    auto box = pressOnNextBox(QMessageBox::Cancel);
    window->toolButtonStartGather->click();
    QCOMPARE(box->text, QStringLiteral("采集的条件已经改变，重新开始？"));
}

void TestRunControl::rejectedProgressFileChangesNothing()
{
    const QString bad = work->filePath(QStringLiteral("bad.todo"));
    QVERIFY(writeAll(bad, "(dp1\r\nX\r\n."));
    fillForm(QStringLiteral("kept"), work->filePath(QStringLiteral("k.txt")));
    auto dialog = chooseInNextFileDialog(bad);
    auto box = pressOnNextBox();
    window->toolButtonLoadTask->click();
    QTRY_VERIFY(box->shown);
    QCOMPARE(box->title, QStringLiteral("提示"));
    QVERIFY(box->text.startsWith(QStringLiteral("无法读取进度文件")));
    QCOMPARE(box->text, QStringLiteral("无法读取进度文件：") + QDir::toNativeSeparators(bad));
    QCOMPARE(window->textEditKeyWord->toPlainText(), QStringLiteral("kept"));
    QVERIFY(!window->loadTask);
    QVERIFY(!window->orignalGatherTask);
}

void TestRunControl::engineBoxesCountFromNextStart()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    fillForm(QStringLiteral("red"), path, 1);
    window->toolButtonStartGather->click();
    window->checkBoxSoso->click(); // during a Baidu-only run: not added to it
    waitIdle();
    QCOMPARE(queried("/q"), QStringList());
    QCOMPARE(queried("/s"), QStringList{"red"});

    engine->clearRequests();
    window->checkBoxBaidu->click();
    fillForm(QStringLiteral("red"), path, 1);
    window->toolButtonStartGather->click();
    waitIdle();
    QCOMPARE(queried("/s"), QStringList());
    QCOMPARE(queried("/q"), QStringList{"red"});
    QVERIFY(!window->seleBaidu);
    QVERIFY(window->seleSoso);
}

// A user whose Baidu changed points the Baidu box at a definition of their own.
void TestRunControl::userEnginesFileReplacesBaidu()
{
    const QString definitions = work->filePath(QStringLiteral("engines.json"));
    QVERIFY(writeAll(definitions, "{\"engines\": [{\"name\": \"baidu\", \"label\": \"百度\","
        "        \"origin\": \"http://www.baidu.com\", \"path\": \"/alt?q={query}\", \"json\": \"s[*]\"}]}"));
    qputenv("KWGATHER_ENGINES", definitions.toUtf8());
    FakeEngine::Reply suggestions;
    suggestions.body = "{\"s\": [\"red sun\", \"red sea\"]}";
    suggestions.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    engine->setPathReply("/alt?q=red", suggestions);
    const QString path = work->filePath(QStringLiteral("words.txt"));
    fillForm(QStringLiteral("red"), path, 1);
    window->toolButtonStartGather->click();
    waitIdle();
    qunsetenv("KWGATHER_ENGINES");
    QCOMPARE(readAll(path), QByteArray("red sun\r\nred sea\r\n"));
    QCOMPARE(engine->requests().value(0).requestLine, QByteArray("GET /alt?q=red HTTP/1.1"));
}

// The exits file is read at every start: a bad one is named in a box with its line and
// nothing starts; once mended, the next start asks through its exit.
void TestRunControl::exitsFileReadAtEveryStart()
{
    const QString exits = work->filePath(QStringLiteral("exits.txt"));
    QVERIFY(writeAll(exits, "direct\nsocks5://user:secret@127.0.0.1\n"));
    qputenv("KWGATHER_EXITS", exits.toUtf8());
    const QString path = work->filePath(QStringLiteral("words.txt"));
    QVERIFY(writeAll(path, "keep\r\n"));
    fillForm(QStringLiteral("red"), path, 1);
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    QCOMPARE(box->title, QStringLiteral("提示"));
    QVERIFY2(box->text.startsWith(
                 QStringLiteral("出口文件无效：%1：第 2 行：代理地址缺少端口").arg(exits)),
             qPrintable(box->text));
    QVERIFY(!box->text.contains(QStringLiteral("secret")));
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QCOMPARE(readAll(path), QByteArray("keep\r\n"));
    QVERIFY(engine->requests().isEmpty());

    QVERIFY(writeAll(exits, "source 127.0.0.3\n"));
    window->toolButtonStartGather->click();
    waitIdle();
    qunsetenv("KWGATHER_EXITS");
    QCOMPARE(readAll(path), QByteArray("red car\r\nred wine\r\n"));
    QVERIFY(window->plainTextEdit->toPlainText().contains(QStringLiteral("出口：1 个")));
    QCOMPARE(engine->requests().value(0).peer, QByteArray("127.0.0.3"));
}

// A definitions file that is not valid is named in a box, and nothing starts.
void TestRunControl::badEnginesFileRefusesTheStart()
{
    const QString definitions = work->filePath(QStringLiteral("engines.json"));
    QVERIFY(writeAll(definitions, "{\"engines\": [{\"name\": \"baidu\", \"label\": \"百度\","
        "        \"origin\": \"http://www.baidu.com\", \"path\": \"/s?wd=\", \"item\": \"(x)\"}]}"));
    qputenv("KWGATHER_ENGINES", definitions.toUtf8());
    const QString path = work->filePath(QStringLiteral("words.txt"));
    QVERIFY(writeAll(path, "keep\r\n"));
    fillForm(QStringLiteral("red"), path, 1);
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    qunsetenv("KWGATHER_ENGINES");
    QCOMPARE(box->title, QStringLiteral("提示"));
    QVERIFY2(box->text.startsWith(QStringLiteral("引擎定义文件无效：") + definitions), qPrintable(box->text));
    QVERIFY2(box->text.contains(QStringLiteral("path")), qPrintable(box->text));
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QCOMPARE(readAll(path), QByteArray("keep\r\n"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bak")));
    QVERIFY(engine->requests().isEmpty());
}

void TestRunControl::defaultPath_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("name");
    QTest::newRow("two lines") << "abc\ndef" << "abc.txt";
    QTest::newRow("empty field") << "" << ".txt";
    QTest::newRow("blanks before the line break stay") << "abc  \ndef" << "abc  .txt";
    QTest::newRow("text trimmed first") << "  \n abc\ndef" << "abc.txt";
}

void TestRunControl::defaultPath()
{
    QFETCH(QString, keywords);
    QFETCH(QString, name);
    window->textEditKeyWord->setPlainText(QStringLiteral("x"));
    window->textEditKeyWord->setPlainText(keywords);
    QCOMPARE(window->textEditSaveFilePos->toPlainText(),
             QDir::toNativeSeparators(work->path()) + QDir::separator() + name);
}

void TestRunControl::saveDialog()
{
    QVERIFY(QDir().mkpath(work->filePath(QStringLiteral("out"))));
    QVERIFY(QDir().mkpath(work->filePath(QStringLiteral("my.dir"))));

    auto seen = chooseInNextFileDialog(work->filePath(QStringLiteral("out/words")));
    window->tbnOpenFiledialog->click();
    QCOMPARE(seen->caption, QStringLiteral("保存关键词"));
    QCOMPARE(seen->nameFilters, QStringList{"*.txt"});
    QCOMPARE(window->textEditSaveFilePos->toPlainText(), work->filePath(QStringLiteral("out/words.txt")));
    QCOMPARE(window->filename, work->filePath(QStringLiteral("out/words.txt")));

    seen = chooseInNextFileDialog(work->filePath(QStringLiteral("my.dir/words")));
    window->tbnOpenFiledialog->click();
    QCOMPARE(QDir(seen->directory), QDir(work->filePath(QStringLiteral("out"))));
    QCOMPARE(window->textEditSaveFilePos->toPlainText(), work->filePath(QStringLiteral("my.dir/words")));
    QCOMPARE(window->filename, work->filePath(QStringLiteral("out/words.txt"))); // not stored

    seen = chooseInNextFileDialog(QString()); // cancel
    window->tbnOpenFiledialog->click();
    QVERIFY(seen->shown);
    QCOMPARE(window->textEditSaveFilePos->toPlainText(), work->filePath(QStringLiteral("my.dir/words")));
}

// A path longer than the field shows its end: the file name.
void TestRunControl::longPathShowsItsEnd()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QString folder = work->filePath(QString(120, QLatin1Char('f')));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir::setCurrent(folder));
    window->textEditKeyWord->setPlainText(QStringLiteral("red"));
    QVERIFY(QDir::setCurrent(work->path()));
    const QScrollBar* bar = window->textEditSaveFilePos->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
}

// a.txt shares a.todo with a.csv, whose run is unfinished: the start is refused and nothing
// is touched.
void TestRunControl::progressFileOfAnotherOutputRefused()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    const QString progress = work->filePath(QStringLiteral("a.todo"));
    QVERIFY(writeAll(path, "previous\r\n"));
    GatherTask other;
    other.keyword = other.wholeWords = {QStringLiteral("blue")};
    other.fileLoc = work->filePath(QStringLiteral("a.csv"));
    const QByteArray record = ProgressFile::serialize(other);
    QVERIFY(writeAll(progress, record));
    fillForm(QStringLiteral("red"), path, 1);
    auto box = pressOnNextBox();
    window->toolButtonStartGather->click();
    QCOMPARE(box->title, QStringLiteral("提示"));
    QVERIFY2(box->text.contains(QStringLiteral("记录着另一个输出文件 ") + other.fileLoc),
             qPrintable(box->text));
    QCOMPARE(DialogGatherKeyWord::runState, 0);
    QCOMPARE(readAll(progress), record);
    QCOMPARE(readAll(path), QByteArray("previous\r\n"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".bak")));
}

// A fresh start over an output whose run was stopped removes that run's record before
// anything else, so that no crash can leave it beside the new output.
void TestRunControl::freshStartDropsTheOldRecordFirst()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    const QString progress = work->filePath(QStringLiteral("a.todo"));
    runAndStopAfterFirstTick(path);
    QVERIFY(QFileInfo::exists(progress));
    fillForm(QStringLiteral("red"), path, 2, 60);
    window->toolButtonStartGather->click();
    QCOMPARE(DialogGatherKeyWord::runState, 1);
    QVERIFY(!QFileInfo::exists(progress));
    QCOMPARE(readAll(path + QStringLiteral(".bak")), QByteArray("red car\r\nred wine\r\n"));
    window->toolButtonStartGather->click();
    waitIdle();
}

// A loaded record brings the run's last written word, and its output size cuts off what was
// written after it, into a.txt.cut; a new window resumes as the stopped one would have.
void TestRunControl::resumeTakesTheRecordsMarks()
{
    const QString path = work->filePath(QStringLiteral("a.txt"));
    runAndStopAfterFirstTick(path);
    QCOMPARE(readAll(path), QByteArray("red car\r\nred wine\r\n"));
    QVERIFY(writeAll(path, "red car\r\nred wine\r\nafter the record\r\n"));

    window = std::make_unique<DialogGatherKeyWord>();
    QVERIFY(window->lastWriteFile.isEmpty());
    auto dialog = chooseInNextFileDialog(work->filePath(QStringLiteral("a.todo")));
    window->toolButtonLoadTask->click();
    window->spinBoxGatherInteval->setValue(60);
    window->toolButtonStartGather->click();
    QCOMPARE(window->lastWriteFile, QStringLiteral("red wine"));
    QTRY_VERIFY(window->plainTextEdit->toPlainText().contains(QStringLiteral("已移到")));
    QCOMPARE(readAll(path), QByteArray("red car\r\nred wine\r\n"));
    QCOMPARE(readAll(path + QStringLiteral(".cut")), QByteArray("after the record\r\n"));
    window->toolButtonStartGather->click();
    waitIdle();
}

// The status line under the log counts what the run's ticks did: the words, the queries, the
// whole word and the level of the depth; through an exits file, the exits and the words in
// flight too.
void TestRunControl::statusLineAfterTicks_data()
{
    QTest::addColumn<QByteArray>("exitsFile"); // empty: none
    QTest::addColumn<QString>("exitsPart");

    QTest::newRow("direct") << QByteArray() << QString();
    QTest::newRow("exits file") << QByteArray("direct\nsource 127.0.0.1\n")
                                << QStringLiteral(" · 出口 2 工作 0 暂停 · 在途 0 词");
}

void TestRunControl::statusLineAfterTicks()
{
    QFETCH(QByteArray, exitsFile);
    QFETCH(QString, exitsPart);

    if (!exitsFile.isEmpty()) {
        const QString exits = work->filePath(QStringLiteral("exits.txt"));
        QVERIFY(writeAll(exits, exitsFile));
        qputenv("KWGATHER_EXITS", exits.toUtf8());
    }
    const auto noExits = qScopeGuard([] { qunsetenv("KWGATHER_EXITS"); });
    QCOMPARE(window->labelRunStatus->text(), QStringLiteral("就绪"));
    fillForm(QStringLiteral("red\nblue"), work->filePath(QStringLiteral("words.txt")));
    window->toolButtonStartGather->click();
    waitIdle();
    // red: red car and red wine, then red car price and red wine glass a level below; blue
    // gave nothing, and the tick after it found the walk done (the fifth query, as the
    // command line counts it), at level 0 of blue. The time and the pace are the clock's.
    const QString status = window->labelRunStatus->text();
    static const QRegularExpression shape(
        QStringLiteral("^采集 4 词 · 查询 5 · 整词 2/2 · 层 0/2 · [0-9]+\\.[0-9] 词/分 · "
                       "0:00:[0-9]{2}(.*)$"));
    const QRegularExpressionMatch match = shape.match(status);
    QVERIFY2(match.hasMatch(), qPrintable(status));
    QCOMPARE(match.captured(1), exitsPart);
    QCOMPARE(window->labelRunStatus->toolTip(), status);
}

KWGATHER_WINDOW_TEST_MAIN(TestRunControl)
#include "tst_runcontrol.moc"
