/*
 * Runs a gather run from the thread that owns the object. A repeating timer calls onTimer, and
 * each tick is posted to a worker thread through runOnWorker. The closure the worker returns is
 * applied back here by collect, after the log lines the worker queued are drained. Each job gets a
 * new generation and the future is emptied once read, so a job's result is applied at most once.
 * halt cancels an in-flight job and waits for it, and complete, fail and stopAndSave all call halt
 * before saving or deleting the progress file.
 */
#include "GatherRun.h"

#include "MySele.h"
#include "OutputFile.h"
#include "ProgressFile.h"
#include "RunFiles.h"
#include "SeenWordStore.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

GatherRun::GatherRun(QObject* parent) : QObject(parent)
{
    tickTimer = new QTimer(this);
    tickTimer->setSingleShot(false);
    connect(tickTimer, &QTimer::timeout, this, &GatherRun::onTimer);

    worker = new QThread(this);
    worker->setObjectName(QStringLiteral("gather-run"));
    // Made without a parent so it can be moved to the worker thread; it is deleted through
    // deleteLater once the worker's event loop finishes.
    workerContext = new QObject;
    workerContext->moveToThread(worker);
    connect(worker, &QThread::finished, workerContext, &QObject::deleteLater);
    worker->start();
}

GatherRun::~GatherRun()
{
    // Closing the window during a request: abort it, let the tick end, close the files, and
    // only then let the worker go, so nothing is written after the close.
    halt();
    closeOutputFile();
    closeStore();
    worker->quit();
    worker->wait();
}

QString GatherRun::startRefusal(const QString& keywordText, const Engines& engines,
                                const QString& outputPath, qint64 depth)
{
    if (keywordText.trimmed().isEmpty())
        return QStringLiteral("请输入要查询的关键词");
    if (!engines.any())
        return QStringLiteral("请至少选择一个搜索引擎");
    if (const QString refusal = RunFiles::outputPathRefusal(outputPath); !refusal.isEmpty())
        return refusal;
    if (depth < 1)
        return QStringLiteral("采集深度至少为 1");
    return {};
}

bool GatherRun::open(const QString& outputPath, const QString& firstSeed, const Engines& engines)
{
    // An earlier run is stopped and its files closed before new ones are made, so no pending tick
    // is left using objects that are about to be replaced.
    halt();
    closeOutputFile();
    closeStore();
    auto newOutput = std::make_unique<OutputFile>();
    auto newStore = std::make_unique<SeenWordStore>();
    if (!RunFiles::open(outputPath, firstSeed, *newOutput, *newStore))
        return false;
    outputFilePath = outputPath;
    output = std::move(newOutput);
    store = std::move(newStore);

    // The scrapers log through the queue, since they run on the worker.
    const LogFunction log = [this](const QString& line) { queueLog(line); };
    // The filter reads `current` at each call, so the include and exclude words are those of the
    // task that start() set.
    const MySele::Filter filter = [this](const QString& phrase) {
        return TellIfIncludeAndExclude(current, phrase);
    };
    // The null pointer only carries the scraper type; a disabled engine yields nullptr. Each
    // scraper shares the run's output, store and filter, and gets the run's cancel flag, so a halt
    // reaches its requests.
    const auto make = [&](bool on, auto* type) -> std::unique_ptr<MySele> {
        using Scraper = std::remove_pointer_t<decltype(type)>;
        if (!on)
            return nullptr;
        auto scraper = std::make_unique<Scraper>(output.get(), log, store.get(), filter);
        scraper->setCancel(&cancel);
        return scraper;
    };
    baidu = make(engines.baidu, static_cast<MySeleBaidu*>(nullptr));
    google = make(engines.google, static_cast<MySeleGoogle*>(nullptr));
    soso = make(engines.soso, static_cast<MySeleSoso*>(nullptr));
    return true;
}

MySele* GatherRun::scraper(int slot) const
{
    switch (slot) {
    case 0:
        return baidu.get();
    case 1:
        return google.get();
    case 2:
        return soso.get();
    default:
        return nullptr;
    }
}

void GatherRun::start(const GatherTask& task, const QString& lastWriteFile, int intervalSeconds,
                      bool refill)
{
    current = task;
    lastWritten = lastWriteFile;
    // Per-run state is reset before the timer starts, including a cancel that an earlier halt
    // requested.
    queryWord.clear();
    failedBy = Failure::None;
    saved.reset();
    cancel.reset();
    running = true;
    setIntervalSeconds(intervalSeconds);
    tickTimer->start(intervalMs);

    if (!refill)
        return;
    // The refill is a job of its own, so pending stays valid until it is collected and onTimer
    // defers the first tick through tickWaiting; the cancel predicate lets halt cut the refill
    // short.
    runOnWorker([this]() -> Apply {
        const std::optional<qint64> lines = RunFiles::refillStore(
            outputFilePath, *store, [this] { return cancel.requested(); });
        return [this, lines] {
            if (lines)
                emit logLine(QStringLiteral("已从输出文件恢复去重记录 %1 条").arg(*lines));
            else if (!cancel.requested())
                emit logLine(QStringLiteral("无法从输出文件恢复去重记录：%1").arg(outputFilePath));
            if (tickWaiting) {
                tickWaiting = false;
                startTick();
            }
        };
    });
}

// Negative seconds become 0, meaning no pause; 3 seconds gives 3000 ms.
void GatherRun::setIntervalSeconds(int seconds) { intervalMs = std::max(0, seconds) * 1000; }

void GatherRun::restartTimer()
{
    // Nothing restarts during halt's waiting collect or after the run has ended, so a finishing
    // tick cannot start a stopped timer again.
    if (running && !halting)
        tickTimer->start(intervalMs);
}

void GatherRun::onTimer()
{
    // The timer repeats, so it is stopped first to keep a second tick from being posted while this
    // one runs; finishTick restarts it.
    tickTimer->stop();
    if (pending.valid()) {
        // The store is still being filled: the first tick follows it.
        tickWaiting = true;
        return;
    }
    startTick();
}

void GatherRun::startTick()
{
    ++queries;
    // The task and the last written word are copied into the job, so the worker walks its own copy
    // while `current` stays as it was until finishTick decides whether to take the result.
    runOnWorker([this, task = current, last = lastWritten]() mutable -> Apply {
        QString word;
        const LevelWalk::Tick tick = LevelWalk::runTick(
            task, word, last, outputFilePath, baidu.get(), soso.get(),
            [this](const QString& line) { queueLog(line); },
            [this] { return cancel.requested(); });
        return [this, tick, task, last, word] { finishTick(tick, task, last, word); };
    });
}

void GatherRun::finishTick(const LevelWalk::Tick& tick, const GatherTask& after,
                           const QString& lastWriteAfter, const QString& word)
{
    // A tick that continues, or that advanced before ending, keeps its new position; otherwise
    // `current` stays at the position before the tick, and that is what fail() saves.
    const bool keep = tick.outcome == LevelWalk::Tick::Outcome::Continue || tick.advanced;
    if (keep) {
        current = after;
        lastWritten = lastWriteAfter;
    }
    queryWord = word;
    // A stop that met this tick keeps its position and ends nothing more: the stop saves.
    if (halting) {
        emit tickFinished();
        return;
    }
    switch (tick.outcome) {
    case LevelWalk::Tick::Outcome::Continue:
        restartTimer();
        emit tickFinished();
        // With no pause the next tick goes to the worker at once, without a round of the
        // event loop for the timer; a stop in the handlers above has stopped the timer.
        if (intervalMs == 0 && tickTimer->isActive()) {
            tickTimer->stop();
            startTick();
        }
        return;
    case LevelWalk::Tick::Outcome::Completed:
        // Completion takes the walk's final task even when the tick did not advance, so the count
        // that complete() logs is the final one.
        current = after;
        running = false;
        emit tickFinished();
        complete();
        return;
    default:
        running = false;
        emit tickFinished();
        fail(tick);
        return;
    }
}

void GatherRun::complete()
{
    // finishTick runs from collect, which has already emptied the future, so halt here only stops
    // the timer and clears `running`.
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
    switch (tick.outcome) {
    case LevelWalk::Tick::Outcome::RequestFailed:
        failedBy = Failure::Network;
        emit logLine(QStringLiteral("网络异常，采集终止"));
        break;
    case LevelWalk::Tick::Outcome::Blocked:
        // The scraper's line says the engine asks for a verification.
        failedBy = Failure::Blocked;
        break;
    default:
        failedBy = Failure::Local;
        emit logLine(tick.message);
        break;
    }
    // The position is saved as a stop would save it, so that the next start resumes there.
    const QString path = RunFiles::progressFilePath(outputFilePath);
    if (saveProgress(current.levelDepthMax))
        emit logLine(QStringLiteral("进度已保存，再次点击开始采集将从中断处继续：%1").arg(path));
    else
        emit logLine(QStringLiteral("保存进度文件失败：%1").arg(path));
    emit ended(End::Failed);
}

void GatherRun::halt()
{
    tickTimer->stop();
    tickWaiting = false;
    // With a job in flight, `halting` makes finishTick return early, the cancel aborts the
    // worker's request, and collect waits on the future until the worker hands its result over,
    // then applies it on this thread.
    if (pending.valid()) {
        halting = true;
        cancel.request();
        collect(generation);
        halting = false;
    }
    running = false;
}

bool GatherRun::closeOutputFile() { return !output || output->close(); }

void GatherRun::closeStore()
{
    if (store)
        store->close();
}

bool GatherRun::saveStopped(qint64 depth)
{
    emit logLine(QStringLiteral("采集停止，已经采集词数 %1").arg(current.numKeyWord));
    if (saveProgress(depth))
        return true;
    emit logLine(
        QStringLiteral("保存进度文件失败：%1").arg(RunFiles::progressFilePath(outputFilePath)));
    return false;
}

bool GatherRun::stopAndSave()
{
    halt();
    closeOutputFile();
    closeStore();
    return saveStopped(current.levelDepthMax);
}

bool GatherRun::saveProgress(qint64 depth)
{
    const QString path = RunFiles::progressFilePath(outputFilePath);
    // current and saved change only after the write succeeds, so a failed save leaves the run's
    // task as it was.
    GatherTask record = current;
    record.fileLoc = outputFilePath;
    record.levelDepthMax = depth;
    trace(QStringLiteral("original file path is %1").arg(path));
    if (!ProgressFile::writeProgressFile(path, record))
        return false;
    current = record;
    saved = record;
    trace(QStringLiteral("save levelWord %1").arg(record.levelWord));
    trace(QStringLiteral("save keyWordPos %1").arg(record.keyWordPos));
    trace(QStringLiteral("save levelDepth %1").arg(record.levelDepth));
    trace(QStringLiteral("save levelDepthMax %1").arg(record.levelDepthMax));
    trace(QStringLiteral("save wholeIndex %1").arg(record.wholeIndex));
    return true;
}

void GatherRun::runOnWorker(std::function<Apply()> job)
{
    // The promise is held through a shared pointer so the posted lambda can own it while its
    // future stays here as `pending`.
    auto result = std::make_shared<std::promise<Apply>>();
    pending = result->get_future();
    // A queued collect that carries an older id does nothing once this job has replaced it.
    const quint64 id = ++generation;
    QMetaObject::invokeMethod(
        workerContext,
        [this, job = std::move(job), result, id] {
            Apply apply = job();
            // The collect is posted before the result is handed over: once a waiting halt()
            // has the result, this thread touches the run no more, so the run may go.
            QMetaObject::invokeMethod(this, [this, id] { collect(id); }, Qt::QueuedConnection);
            result->set_value(std::move(apply));
        },
        Qt::QueuedConnection);
}

void GatherRun::collect(quint64 id)
{
    // A result that a stop has collected already, or one of an earlier job, is gone.
    if (id != generation || !pending.valid())
        return;
    // get() waits until the worker calls set_value and empties the future, so a second collect for
    // the same id returns early. Draining first makes the tick's log lines come out before its
    // result is applied.
    const Apply apply = pending.get();
    drainLog();
    apply();
}

void GatherRun::queueLog(const QString& line)
{
    bool first = false;
    {
        const std::lock_guard lock(logMutex);
        // Only the line that finds the queue empty posts a drain; after a drain has taken the
        // queue, the next line posts a new one.
        first = logQueue.isEmpty();
        logQueue.append(line);
    }
    // One drain takes every line queued until it runs.
    if (first)
        QMetaObject::invokeMethod(this, &GatherRun::drainLog, Qt::QueuedConnection);
}

void GatherRun::drainLog()
{
    QStringList lines;
    {
        const std::lock_guard lock(logMutex);
        // The lines are emitted after the lock is released, so the worker's queueLog never waits
        // on slots.
        lines.swap(logQueue);
    }
    for (const QString& line : lines)
        emit logLine(line);
}
