// The command line and the window on the same runs: the same output, edges file and log, the
// same progress file from a stop, and a run stopped in one resumes in the other.

#include "CliProcess.h"
#include "FakeEngine.h"
#include "GatherKeyWord.h"
#include "ModalAnswer.h"
#include "TempWorkDir.h"
#include "WindowTestMain.h"
#include "WorkedExample.h"
#include "run/GatherRun.h"
#include "store/RunFiles.h"

#include <QFileInfo>
#include <QTimer>

#include <signal.h>

namespace {

const QString kCli = QStringLiteral(KWGATHER_CLI);

QString lastLineOf(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).trimmed().section(QLatin1Char('\n'), -1);
}

} // namespace

class TestCliWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sameRunAsWindow();
    void stopSavesWhatTheWindowSaves();
    void resumeInTheOther_data();
    void resumeInTheOther();
    void edgesThroughFailureAndResume();
    void windowResumeStartsTheEdgesFileItsRunLacked();

private:
    // Starts the example in the window at interval 0.
    void startInWindow();
    // Runs the example in the window and stops it with the button after the second tick;
    // gives the window's last log line, the stop line.
    QString stopInWindowAfterSecondTick();
    // Runs the example from the command line and stops it with SIGINT at its third query.
    CliProcess::Result stopCliAtThirdQuery();

    std::unique_ptr<TempWorkDir> work;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<DialogGatherKeyWord> window;
    QString output;
    QString progress;
    QString edges;
};

void TestCliWindow::init()
{
    work = std::make_unique<TempWorkDir>();
    engine = std::make_unique<FakeEngine>();
    WorkedExample::serve(*engine);
    qputenv("KWGATHER_BAIDU_HOST", engine->host().toUtf8());
    window = std::make_unique<DialogGatherKeyWord>();
    output = work->filePath(QStringLiteral("words.txt"));
    progress = work->filePath(QStringLiteral("words.todo"));
    edges = work->filePath(QStringLiteral("words.edges.tsv"));
}

void TestCliWindow::cleanup()
{
    window.reset();
    engine.reset();
    work.reset();
    DialogGatherKeyWord::runState = 0;
}

void TestCliWindow::startInWindow()
{
    window->textEditKeyWord->setPlainText(QStringLiteral("red\nblue"));
    window->textEditSaveFilePos->setPlainText(output);
    window->spinBoxGatherDepth->setValue(2);
    window->spinBoxGatherInteval->setValue(0);
    window->toolButtonStartGather->click();
}

QString TestCliWindow::stopInWindowAfterSecondTick()
{
    QString lastLine;
    const auto logged = connect(window->gatherRun, &GatherRun::logLine, this,
                                [&](const QString& line) { lastLine = line; });
    // The third word is still in flight when the stop comes.
    engine->setReply(QStringLiteral("red wine"), inFlightUntilStopped());
    int ticks = 0;
    const auto ticked = connect(window.get(), &DialogGatherKeyWord::tickFinished, this, [&] {
        if (++ticks == 2) {
            // Once the engine has the word in flight, so that no request of this run reaches it
            // later.
            QTest::qWaitFor([&] { return engine->words().contains(QStringLiteral("red wine")); },
                            10000);
            window->toolButtonStartGather->click(); // stop and save between ticks
        }
    });
    startInWindow();
    [] { QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000); }();
    disconnect(logged);
    disconnect(ticked);
    return lastLine;
}

CliProcess::Result TestCliWindow::stopCliAtThirdQuery()
{
    CliProcess cli(kCli, work->path(), engine->host());
    if (!WorkedExample::runToThirdQuery(cli, *engine, output))
        return {};
    cli.sendSignal(SIGINT);
    return cli.finish();
}

void TestCliWindow::sameRunAsWindow()
{
    startInWindow();
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    const QByteArray windowOutput = readAll(output);
    const QByteArray windowEdges = readAll(edges);
    const QString windowLog = window->plainTextEdit->toPlainText();
    QCOMPARE(windowOutput, WorkedExample::output);
    QCOMPARE(windowEdges, WorkedExample::edges);
    QVERIFY(QFile::remove(output) && QFile::remove(edges));

    CliProcess cli(kCli, work->path(), engine->host());
    const CliProcess::Result result =
        cli.run({"run", "-d", "2", "-t", "0", "-o", output, "red", "blue"});
    QCOMPARE(result.status, 0);
    QCOMPARE(readAll(output), windowOutput);
    QCOMPARE(readAll(edges), windowEdges);
    QCOMPARE(QString::fromUtf8(result.out), windowLog + QLatin1Char('\n'));
}

void TestCliWindow::stopSavesWhatTheWindowSaves()
{
    const QString windowStopLine = stopInWindowAfterSecondTick();
    const QByteArray windowProgress = readAll(progress);
    const QByteArray windowOutput = readAll(output);
    QVERIFY(!windowProgress.isEmpty());
    QVERIFY(QFile::remove(progress) && QFile::remove(output));
    engine->clearRequests();

    const CliProcess::Result result = stopCliAtThirdQuery();
    QCOMPARE(result.status, 130);
    QCOMPARE(readAll(progress), windowProgress);
    QCOMPARE(readAll(output), windowOutput);
    QCOMPARE(lastLineOf(result.out), windowStopLine);
}

void TestCliWindow::resumeInTheOther_data()
{
    QTest::addColumn<bool>("stopInWindow");

    QTest::newRow("window to command line") << true;
    QTest::newRow("command line to window") << false;
}

void TestCliWindow::resumeInTheOther()
{
    QFETCH(bool, stopInWindow);

    if (stopInWindow)
        stopInWindowAfterSecondTick();
    else
        QCOMPARE(stopCliAtThirdQuery().status, 130);
    QVERIFY(QFileInfo::exists(progress));
    engine->clearRequests();

    if (stopInWindow) {
        CliProcess cli(kCli, work->path(), engine->host());
        QCOMPARE(cli.run({"resume", "-t", "0", progress}).status, 0);
    } else {
        auto chosen = chooseInNextFileDialog(progress);
        window->toolButtonLoadTask->click();
        QVERIFY(window->loadTask);
        window->spinBoxGatherInteval->setValue(0);
        auto box = pressOnNextBox(); // a question would mean a fresh run: there is none
        window->toolButtonStartGather->click();
        QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
        QVERIFY(!box->shown);
        QVERIFY(window->plainTextEdit->toPlainText().endsWith(WorkedExample::log.constLast()));
    }
    QCOMPARE(readAll(output), WorkedExample::output);
    // The resume went on in the edges file that the other one began.
    QCOMPARE(readAll(edges), WorkedExample::edges);
    QCOMPARE(engine->words(), WorkedExample::queried.mid(2));
    QVERIFY(!QFileInfo::exists(progress));
}

// A run that fails at red wine and is resumed: the window (its start button again) and the
// command line (resume) write the same edges file, the unbroken run's, beside the output.
void TestCliWindow::edgesThroughFailureAndResume()
{
    FakeEngine::Reply failure;
    failure.status = 500;
    failure.times = 1;
    engine->setReply(QStringLiteral("red wine"), failure);
    startInWindow();
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    QVERIFY(QFileInfo::exists(progress));
    QCOMPARE(readAll(edges), QByteArray("phrase\tasked\tengine\tlevel\n"
                                        "red car\tred\tbaidu\t0\n"
                                        "red wine\tred\tbaidu\t0\n"
                                        "red car price\tred car\tbaidu\t1\n"));
    window->toolButtonStartGather->click();
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    QVERIFY(!QFileInfo::exists(progress));
    QCOMPARE(readAll(output), WorkedExample::output);
    const QByteArray windowEdges = readAll(edges);
    QCOMPARE(windowEdges, WorkedExample::edges);
    QVERIFY(!window->plainTextEdit->toPlainText().contains(QStringLiteral("关系文件从此处开始")));
    QVERIFY(QFile::remove(output) && QFile::remove(edges));

    engine->setReply(QStringLiteral("red wine"), failure);
    CliProcess cli(kCli, work->path(), engine->host());
    QCOMPARE(cli.run({"run", "-d", "2", "-t", "0", "-o", output, "red", "blue"}).status, 1);
    CliProcess resumed(kCli, work->path(), engine->host());
    QCOMPARE(resumed.run({"resume", "-t", "0", progress}).status, 0);
    QCOMPARE(readAll(output), WorkedExample::output);
    QCOMPARE(readAll(edges), windowEdges);
}

// A command-line run without an edges file, failed and loaded in the window: the window's
// resume starts the default edges file, says so in its log, and writes the lines of its own
// ticks, as a resume from the command line does.
void TestCliWindow::windowResumeStartsTheEdgesFileItsRunLacked()
{
    FakeEngine::Reply failure;
    failure.status = 500;
    failure.times = 1;
    engine->setReply(QStringLiteral("red wine"), failure);
    CliProcess cli(kCli, work->path(), engine->host());
    QCOMPARE(
        cli.run({"run", "-d", "2", "-t", "0", "--no-edges", "-o", output, "red", "blue"}).status,
        1);
    QVERIFY(!QFileInfo::exists(edges));

    auto chosen = chooseInNextFileDialog(progress);
    window->toolButtonLoadTask->click();
    QVERIFY(window->loadTask);
    window->spinBoxGatherInteval->setValue(0);
    window->toolButtonStartGather->click();
    QTRY_COMPARE_WITH_TIMEOUT(DialogGatherKeyWord::runState, 0, 60000);
    QCOMPARE(readAll(output), WorkedExample::output);
    QVERIFY(window->plainTextEdit->toPlainText()
                .split(QLatin1Char('\n'))
                .contains(QStringLiteral("关系文件从此处开始：") + edges));
    QCOMPARE(readAll(edges), QByteArray("phrase\tasked\tengine\tlevel\n"
                                        "red wine glass\tred wine\tbaidu\t1\n"
                                        "blue sky\tblue\tbaidu\t0\n"
                                        "blue whale\tblue\tbaidu\t0\n"
                                        "blue sky photo\tblue sky\tbaidu\t1\n"));
}

KWGATHER_WINDOW_TEST_MAIN(TestCliWindow)
#include "tst_cliwindow.moc"
