#include "GatherRun.h"

#include "MySele.h"
#include "Settings.h"
#include "store/OutputFile.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"
#include "store/SeenWordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

// What one tick hands back: its end, and the task and words as after it.
struct GatherRun::TickResult
{
    LevelWalk::Tick tick;
    GatherTask task;
    QString lastWriteFile;
    QString word;
    // Why the checkpoint after the tick could not be written, with its path; empty when it was
    // written or none was due.
    QString checkpointFailure;
};

// What a refill hands back: the lines taken, or why it failed; and what was cut off the
// files' ends first.
struct GatherRun::RefillResult
{
    Result<qint64> lines = qint64(0);
    RunFiles::Cut output;
    RunFiles::Cut edges;
};

// The run's side on its own thread: it owns what the ticks work with and runs the jobs the
// run hands it, one after the other. It reports back only by queued calls on the run, so
// its log lines and results arrive in the order it made them.
class GatherRun::Worker : public QObject
{
public:
    explicit Worker(GatherRun* run)
        : run(run), log([this](const QString& line) {
              post([line](GatherRun* r) { emit r->logLine(line); });
          }),
          filter(
              [this](const QString& phrase) { return TellIfIncludeAndExclude(filterTask, phrase); })
    {
    }

    Result<void> open(const QString& outputPath, const QString& edgesPath, const QString& firstSeed,
                      const QList<EngineDefinition>& engines)
    {
        close();
        auto newOutput = std::make_unique<OutputFile>();
        auto newStore = std::make_unique<SeenWordStore>();
        if (Result<void> opened = RunFiles::open(outputPath, firstSeed, *newOutput, *newStore);
            !opened)
            return opened;
        std::unique_ptr<OutputFile> newEdges;
        if (!edgesPath.isEmpty()) {
            newEdges = std::make_unique<OutputFile>(OutputFile::LineEnd::Lf);
            if (const Result<void> opened = newEdges->open(edgesPath); !opened) {
                const QString reason = opened.errorString();
                const bool created = newOutput->createdByOpen();
                newOutput->close();
                newStore->close();
                if (created)
                    QFile::remove(outputPath);
                return Failure::local(QStringLiteral("%1：%2").arg(edgesPath, reason));
            }
        }
        path = outputPath;
        this->edgesPath = edgesPath;
        output = std::move(newOutput);
        edges = std::move(newEdges);
        store = std::move(newStore);
        noteSizes();
        sinceCheckpoint.start();

        scrapers.clear();
        for (const EngineDefinition& engine : engines) {
            std::unique_ptr<MySele> scraper;
            if (engine.name == QLatin1String("baidu"))
                scraper =
                    std::make_unique<MySeleBaidu>(output.get(), log, store.get(), filter, engine);
            else if (engine.name == QLatin1String("soso"))
                scraper =
                    std::make_unique<MySeleSoso>(output.get(), log, store.get(), filter, engine);
            else
                scraper = std::make_unique<MySele>(output.get(), log, store.get(), filter, engine);
            scraper->setCancel(&cancel);
            scrapers.push_back(std::move(scraper));
        }
        return {};
    }

    bool closeFiles()
    {
        bool ok = !output || output->close();
        if (edges && !edges->close())
            ok = false;
        return ok;
    }

    void close()
    {
        closeFiles();
        if (store)
            store->close();
    }

    void tick(const GatherTask& task, const QString& lastWriteFile)
    {
        auto result = std::make_shared<TickResult>();
        result->task = task;
        result->lastWriteFile = lastWriteFile;
        filterTask = task;
        LevelWalk::TickContext context;
        context.outputPath = path;
        for (const auto& scraper : scrapers)
            context.engines.append(scraper.get());
        context.files = {output.get(), edges.get(), store.get()};
        context.filter = filter;
        context.log = log;
        context.cancel = &cancel;
        context.timeoutSeconds = Settings::httpTimeoutSeconds();
        result->tick =
            LevelWalk::runTick(result->task, result->word, result->lastWriteFile, context);
        if (result->tick.outcome == LevelWalk::Tick::Outcome::Continue) {
            noteSizes();
            checkpointAfter(task, *result);
        }
        post([result](GatherRun* r) { r->finishTick(*result); });
    }

    // Right after a tick that committed, while nothing else can write: a checkpoint when the
    // level changed or enough time has passed, with the record a stop would save now.
    void checkpointAfter(const GatherTask& before, TickResult& result)
    {
        const GatherTask& after = result.task;
        const bool levelChanged =
            after.levelDepth != before.levelDepth || after.wholeIndex != before.wholeIndex;
        if (!levelChanged && sinceCheckpoint.elapsed() < Settings::checkpointSeconds() * 1000LL)
            return;
        sinceCheckpoint.start();
        const QString progressPath = RunFiles::progressFilePath(path);
        if (const Result<void> written =
                checkpoint(progressPath, progressRecord(after, path, after.levelDepthMax),
                           marks(result.lastWriteFile));
            !written)
            result.checkpointFailure = progressPath + QLatin1Char(' ') + written.errorString();
    }

    // Makes the output and edges files durable, then replaces the progress file with
    // `record`; the failure's reason, if any.
    Result<void> checkpoint(const QString& progressPath, const GatherTask& record,
                            const ProgressFile::RunMarks& marks)
    {
        QElapsedTimer clock;
        clock.start();
        if (Result<void> synced = output ? output->sync() : Result<void>(); !synced)
            return synced;
        if (Result<void> synced = edges ? edges->sync() : Result<void>(); !synced)
            return synced;
        if (Result<void> written = ProgressFile::writeProgressFile(progressPath, record, marks);
            !written)
            return written;
        trace(QStringLiteral("checkpoint %1 written in %2 us")
                  .arg(progressPath, QString::number(clock.nsecsElapsed() / 1000)));
        return {};
    }

    // Before the store is filled from the output file, the files are cut back to the sizes
    // the resumed record accounts for: what lies past them was written by ticks after that
    // record, which the run asks again.
    void refill(const std::optional<ProgressFile::RunMarks>& resumed)
    {
        RefillResult result;
        if (resumed) {
            const Result<RunFiles::Cut> outputCut =
                RunFiles::cutBack(*output, path, resumed->outputSize);
            // The edges file is cut only when it is the one the record was written with.
            const bool sameEdges =
                edges && resumed->edgesSize && RunFiles::isSameFile(resumed->edgesFile, edgesPath);
            const Result<RunFiles::Cut> edgesCut =
                sameEdges ? RunFiles::cutBack(*edges, edgesPath, *resumed->edgesSize)
                          : Result<RunFiles::Cut>(RunFiles::Cut());
            if (outputCut)
                result.output = *outputCut;
            if (edgesCut)
                result.edges = *edgesCut;
            noteSizes();
            if (!outputCut || !edgesCut) {
                result.lines = outputCut ? edgesCut.failure() : outputCut.failure();
                // A save before the next try must still account for the record's sizes only.
                outputSize = std::min(outputSize, resumed->outputSize);
                if (sameEdges)
                    edgesSize = std::min(edgesSize, *resumed->edgesSize);
            }
        }
        if (result.lines)
            result.lines =
                RunFiles::refillStore(path, *store, [this] { return cancel.requested(); });
        post([result](GatherRun* r) { r->finishRefill(result); });
    }

    // The marks of a record saved now, with the run's last written word.
    ProgressFile::RunMarks marks(const QString& lastWriteFile) const
    {
        if (!edges)
            return {lastWriteFile, outputSize, std::nullopt, {}};
        return {lastWriteFile, outputSize, edgesSize, edgesPath};
    }

    OutputFile* outputFile() const { return output.get(); }
    SeenWordStore* seenWordStore() const { return store.get(); }
    MySele* scraper(const QString& name) const
    {
        for (const auto& scraper : scrapers) {
            if (scraper->name() == name)
                return scraper.get();
        }
        return nullptr;
    }

    // Thread-safe: the run's thread uses it to end the job in hand at once.
    HttpClient::Cancel cancel;

private:
    // The files' sizes after the last commit (or the open, or the cut of a resume): what a
    // record saved now accounts for. Kept after the files close, for the stop's save.
    void noteSizes()
    {
        outputSize = output ? output->size() : 0;
        edgesSize = edges ? edges->size() : 0;
    }

    void post(std::function<void(GatherRun*)> call)
    {
        GatherRun* target = run;
        QMetaObject::invokeMethod(
            run, [target, call = std::move(call)] { call(target); }, Qt::QueuedConnection);
    }

    GatherRun* run;
    // Log lines go to the run's thread in order; the filter reads the tick's own words.
    const LogFunction log;
    const TickUnit::Filter filter;
    QString path;
    std::unique_ptr<OutputFile> output;
    std::unique_ptr<OutputFile> edges;
    std::unique_ptr<SeenWordStore> store;
    std::vector<std::unique_ptr<MySele>> scrapers; // in the order the ticks ask them
    GatherTask filterTask; // the include and exclude words of the tick in hand
    QElapsedTimer sinceCheckpoint;
    QString edgesPath;
    qint64 outputSize = 0;
    qint64 edgesSize = 0;
};

GatherRun::GatherRun(QObject* parent) : QObject(parent)
{
    tickTimer = new QTimer(this);
    tickTimer->setSingleShot(false);
    connect(tickTimer, &QTimer::timeout, this, &GatherRun::onTimer);

    thread = new QThread(this);
    thread->setObjectName(QStringLiteral("gather-run"));
    worker = new Worker(this);
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
}

GatherRun::~GatherRun()
{
    // Closing the window during a request: leave it, let the tick end, close the files, and
    // only then let the worker go, so nothing is written after the close.
    halt();
    onWorker([w = worker] { w->close(); });
    thread->quit();
    thread->wait();
}

QString GatherRun::startRefusal(const QString& keywordText, const QList<EngineDefinition>& engines,
                                const QString& outputPath, qint64 depth)
{
    if (keywordText.trimmed().isEmpty())
        return QStringLiteral("请输入要查询的关键词");
    if (engines.isEmpty())
        return QStringLiteral("请至少选择一个搜索引擎");
    if (const QString refusal = RunFiles::outputPathRefusal(outputPath).errorString();
        !refusal.isEmpty())
        return refusal;
    if (depth < 1)
        return QStringLiteral("采集深度至少为 1");
    return {};
}

void GatherRun::onWorker(const std::function<void()>& job)
{
    QMetaObject::invokeMethod(worker, job, Qt::BlockingQueuedConnection);
}

Result<void> GatherRun::open(const QString& outputPath, const QString& firstSeed,
                             const QList<EngineDefinition>& engines)
{
    halt();
    Result<void> result;
    onWorker([&] { result = worker->open(outputPath, edgesFilePath, firstSeed, engines); });
    opened = result.ok();
    if (opened)
        outputFilePath = outputPath;
    pages.clear();
    for (const EngineDefinition& engine : engines)
        pages.append({engine, 0, false, false, {}});
    return result;
}

void GatherRun::notePages(const QList<std::pair<QString, qsizetype>>& found, const QString& word)
{
    constexpr int pagesBeforeHint = 3;
    for (const auto& [name, phrases] : found) {
        for (EnginePages& engine : pages) {
            if (engine.engine.name != name)
                continue;
            engine.lastWord = word;
            if (phrases > 0)
                engine.found = true;
            if (engine.answered < pagesBeforeHint)
                ++engine.answered;
            if (!engine.found && !engine.hinted && engine.answered == pagesBeforeHint) {
                engine.hinted = true;
                emit logLine(silentEngineHint(engine.engine, word));
            }
        }
    }
}

QString GatherRun::silentEngineHint(const EngineDefinition& engine, const QString& word)
{
    return QStringLiteral("%1：连续 3 个结果页中没有找到相关搜索，页面格式可能已变化"
                          "（可用 kwgather-cli probe %2 %3 检查）")
        .arg(engine.label, engine.name, word);
}

QList<std::pair<EngineDefinition, QString>> GatherRun::silentEngines() const
{
    QList<std::pair<EngineDefinition, QString>> silent;
    for (const EnginePages& engine : pages) {
        if (engine.answered > 0 && !engine.found)
            silent.append({engine.engine, engine.lastWord});
    }
    return silent;
}

OutputFile* GatherRun::outputFile() const
{
    return opened ? worker->outputFile() : nullptr;
}
SeenWordStore* GatherRun::seenWordStore() const
{
    return opened ? worker->seenWordStore() : nullptr;
}
MySele* GatherRun::scraper(const QString& name) const
{
    return opened ? worker->scraper(name) : nullptr;
}

void GatherRun::start(const GatherTask& task, const QString& lastWriteFile, int intervalSeconds,
                      bool refill, const std::optional<ProgressFile::RunMarks>& resumed)
{
    // A run that is still under way ends first, so no tick of it outlives the start.
    if (jobsOut > 0)
        halt();
    current = task;
    lastWritten = lastWriteFile;
    queryWord.clear();
    failedBy.reset();
    saved.reset();
    savedRunMarks.reset();
    resumedMarks = resumed;
    checkpointFailed = false;
    worker->cancel.reset();
    running = true;
    setIntervalSeconds(intervalSeconds);
    tickTimer->start(intervalMs);
    if (refill) {
        ++jobsOut;
        QMetaObject::invokeMethod(
            worker, [w = worker, resumed] { w->refill(resumed); }, Qt::QueuedConnection);
    }
}

void GatherRun::finishRefill(const RefillResult& refilled)
{
    --jobsOut;
    const Result<qint64>& lines = refilled.lines;
    if (refilled.output.bytes > 0)
        emit logLine(QStringLiteral("输出文件末尾有 %1 字节写于最后一次保存进度之后，已移到 %2，"
                                    "这些词将重新查询")
                         .arg(refilled.output.bytes)
                         .arg(QDir::toNativeSeparators(refilled.output.keptIn)));
    if (refilled.output.notAtLineEnd)
        emit logLine(QStringLiteral("进度文件记录的输出文件大小不在行尾，输出文件未截去"));
    if (refilled.edges.bytes > 0)
        emit logLine(QStringLiteral("来源文件末尾有 %1 字节写于最后一次保存进度之后，已移到 %2")
                         .arg(refilled.edges.bytes)
                         .arg(QDir::toNativeSeparators(refilled.edges.keptIn)));
    if (refilled.edges.notAtLineEnd)
        emit logLine(QStringLiteral("进度文件记录的来源文件大小不在行尾，来源文件未截去"));
    if (lines) {
        emit logLine(QStringLiteral("已从输出文件恢复去重记录 %1 条").arg(*lines));
        if (tickWaiting && !halting) {
            tickWaiting = false;
            startTick();
        }
        return;
    }
    if (halting || lines.failure().kind == Failure::Kind::Aborted)
        return;
    // Without the file's lines the run would write them again: it does not start. The
    // progress file it came from is left as it is.
    tickTimer->stop();
    tickWaiting = false;
    running = false;
    failedBy = lines.failure();
    saved = current; // no tick has run: the task and marks the start was given
    savedRunMarks = resumedMarks;
    emit logLine(QStringLiteral("无法从输出文件恢复去重记录，采集未开始：%1：%2")
                     .arg(outputFilePath, lines.errorString()));
    emit ended(End::Failed);
}

void GatherRun::setIntervalSeconds(int seconds)
{
    intervalMs = std::max(0, seconds) * 1000;
}

void GatherRun::restartTimer()
{
    if (running && !halting)
        tickTimer->start(intervalMs);
}

void GatherRun::onTimer()
{
    tickTimer->stop();
    if (jobsOut > 0) {
        // The store is still being filled: the first tick follows it.
        tickWaiting = true;
        return;
    }
    startTick();
}

void GatherRun::startTick()
{
    ++queries;
    ++jobsOut;
    QMetaObject::invokeMethod(
        worker, [w = worker, task = current, last = lastWritten] { w->tick(task, last); },
        Qt::QueuedConnection);
}

void GatherRun::finishTick(const TickResult& result)
{
    --jobsOut;
    using Outcome = LevelWalk::Tick::Outcome;
    const Outcome outcome = result.tick.outcome;
    // A completed walk's task is past its last whole word: a stop that meets that tick
    // keeps the task before it, which a progress file can hold.
    if (outcome == Outcome::Continue || (outcome == Outcome::Completed && !halting)) {
        current = result.task;
        lastWritten = result.lastWriteFile;
    }
    if (outcome == Outcome::Continue) {
        notePages(result.tick.found, result.word);
        if (!result.checkpointFailure.isEmpty() && !checkpointFailed) {
            checkpointFailed = true;
            emit logLine(QStringLiteral("进度检查点无法写入：") + result.checkpointFailure);
        }
    }
    queryWord = result.word;
    // A stop that met this tick keeps the position the tick left and ends nothing more:
    // the stop saves.
    if (halting || outcome == Outcome::Aborted) {
        emit tickFinished();
        return;
    }
    switch (outcome) {
    case Outcome::Continue:
        restartTimer();
        emit tickFinished();
        // With no pause the next tick goes to the worker at once, without a round of the
        // event loop for the timer; a stop in the handlers above has stopped the timer.
        if (intervalMs == 0 && tickTimer->isActive()) {
            tickTimer->stop();
            startTick();
        }
        return;
    case Outcome::Completed:
        running = false;
        emit tickFinished();
        complete();
        return;
    default:
        running = false;
        emit tickFinished();
        fail(result.tick);
        return;
    }
}

void GatherRun::complete()
{
    halt();
    running = false;
    emit logLine(QStringLiteral("采集全部完成，总计采集词数 %1").arg(current.numKeyWord));
    const QString progress = RunFiles::progressFilePath(outputFilePath);
    if (QFileInfo::exists(progress))
        QFile::remove(progress);
    emit ended(End::Completed);
}

void GatherRun::fail(const LevelWalk::Tick& tick)
{
    halt();
    running = false;
    failedBy = tick.failure.value_or(Failure::local(tick.message));
    switch (tick.outcome) {
    case LevelWalk::Tick::Outcome::RequestFailed:
        emit logLine(QStringLiteral("网络异常，采集终止"));
        break;
    case LevelWalk::Tick::Outcome::Blocked:
        // The engine's line says it asks for a verification.
        break;
    default:
        emit logLine(tick.message);
        break;
    }
    // The position is saved as a stop would save it, so that the next start resumes there.
    const QString path = RunFiles::progressFilePath(outputFilePath);
    if (const Result<void> written = saveProgress(current.levelDepthMax))
        emit logLine(QStringLiteral("进度已保存，再次点击开始采集将从中断处继续：%1").arg(path));
    else
        emit logLine(QStringLiteral("保存进度文件失败：%1（%2）").arg(path, written.errorString()));
    emit ended(End::Failed);
}

void GatherRun::halt()
{
    tickTimer->stop();
    tickWaiting = false;
    if (jobsOut > 0) {
        halting = true;
        worker->cancel.request();
        // Once the worker has taken this empty job, the job in hand has ended and its result
        // and log lines wait in this object's queue: they are taken now, in order.
        onWorker([] {});
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        halting = false;
    }
    running = false;
}

bool GatherRun::closeOutputFile()
{
    bool closed = true;
    onWorker([&] { closed = worker->closeFiles(); });
    return closed;
}

void GatherRun::closeStore()
{
    onWorker([w = worker] {
        if (SeenWordStore* store = w->seenWordStore())
            store->close();
    });
}

bool GatherRun::saveStopped(qint64 depth)
{
    emit logLine(QStringLiteral("采集停止，已经采集词数 %1").arg(current.numKeyWord));
    const Result<void> written = saveProgress(depth);
    if (written)
        return true;
    emit logLine(QStringLiteral("保存进度文件失败：%1（%2）")
                     .arg(RunFiles::progressFilePath(outputFilePath), written.errorString()));
    return false;
}

bool GatherRun::stopAndSave()
{
    halt();
    closeOutputFile();
    closeStore();
    return saveStopped(current.levelDepthMax);
}

GatherTask GatherRun::progressRecord(const GatherTask& task, const QString& outputPath,
                                     qint64 depth)
{
    GatherTask record = task;
    record.fileLoc = outputPath;
    record.levelDepthMax = depth;
    return record;
}

Result<void> GatherRun::saveProgress(qint64 depth)
{
    const QString path = RunFiles::progressFilePath(outputFilePath);
    const GatherTask record = progressRecord(current, outputFilePath, depth);
    ProgressFile::RunMarks marks;
    onWorker([&] { marks = worker->marks(lastWritten); });
    trace(QStringLiteral("original file path is %1").arg(path));
    if (Result<void> written = ProgressFile::writeProgressFile(path, record, marks); !written)
        return written;
    current = record;
    saved = record;
    savedRunMarks = marks;
    trace(QStringLiteral("save levelWord %1").arg(record.levelWord));
    trace(QStringLiteral("save keyWordPos %1").arg(record.keyWordPos));
    trace(QStringLiteral("save levelDepth %1").arg(record.levelDepth));
    trace(QStringLiteral("save levelDepthMax %1").arg(record.levelDepthMax));
    trace(QStringLiteral("save wholeIndex %1").arg(record.wholeIndex));
    return {};
}
