#include "GatherRun.h"

#include "Settings.h"
#include "WordsInFlight.h"
#include "store/OutputFile.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"
#include "store/SeenWordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <deque>
#include <mutex>
#include <variant>

namespace {

// The record a save of `task` writes.
GatherTask progressRecord(const GatherTask& task, const QString& outputPath)
{
    GatherTask record = task;
    record.fileLoc = outputPath;
    return record;
}

} // namespace

// What one tick hands back: the commit (its end, the task and words as after it), the output
// file's size after it, and how its checkpoint went.
struct GatherRun::TickResult
{
    WordsInFlight::Committed committed;
    qint64 outputSize = 0;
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

// What the worker hands back to the driving thread, in the order it was made: log lines and
// the results of its jobs, each with the start it belongs to. The worker puts a letter in and
// posts one call of onLetter() for it, so that each letter is taken in its turn among the
// driving thread's other events, as a queued call would be. A stop takes the letters itself
// once the worker has ended the job in hand, so it needs no round of the event loop; the
// calls already posted for them then do nothing.
class GatherRun::Mailbox
{
public:
    using Content = std::variant<QString, TickResult, RefillResult>;
    struct Letter
    {
        quint64 start = 0;
        Content content;
    };

    void put(Letter letter)
    {
        const std::lock_guard lock(mutex);
        letters.push_back(std::move(letter));
    }

    std::optional<Letter> take()
    {
        const std::lock_guard lock(mutex);
        if (letters.empty())
            return std::nullopt;
        Letter letter = std::move(letters.front());
        letters.pop_front();
        return letter;
    }

private:
    std::mutex mutex;
    std::deque<Letter> letters;
};

// The run's side on its own thread: it owns what the ticks work with and runs the jobs the
// run hands it, one after the other. It reports back only through the mailbox, so its log
// lines and results arrive in the order it made them.
class GatherRun::Worker : public QObject
{
public:
    Worker(GatherRun* run, std::shared_ptr<Mailbox> mailbox, const HttpClient::Cancel* cancel)
        : cancel(cancel), run(run), mailbox(std::move(mailbox)),
          log([this](const QString& line) { post(line); }), filter([this](const QString& phrase) {
              return passesIncludeAndExclude(filterTask, phrase);
          })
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

        askedEngines.clear();
        for (const EngineDefinition& engine : engines)
            askedEngines.append(Engine(engine));
        return {};
    }

    bool closeFiles()
    {
        bool ok = !output || output->close();
        if (edges && !edges->close())
            ok = false;
        return ok;
    }

    void closeStore()
    {
        if (store)
            store->close();
    }

    void close()
    {
        closeFiles();
        closeStore();
    }

    // The walk from `task` until it ends or a stop ends it, with the words in flight; each
    // committed tick is handed back as it commits, then the end.
    void walk(quint64 start, const GatherTask& task, const QString& lastWriteFile,
              const WordsInFlight::Setup& pattern)
    {
        job = start;
        filterTask = task;
        WordsInFlight::Setup setup = pattern;
        LevelWalk::TickContext& context = setup.context;
        context.outputPath = path;
        context.engines = askedEngines;
        context.files = {output.get(), edges.get(), store.get()};
        context.filter = filter;
        context.log = log;
        context.cancel = cancel;
        context.timeoutSeconds = Settings::httpTimeoutSeconds();
        GatherTask before = task;
        WordsInFlight::walk(task, lastWriteFile, setup,
                            [&](const WordsInFlight::Committed& committed) {
                                TickResult result{committed, 0, {}};
                                if (committed.tick.outcome == LevelWalk::Tick::Outcome::Continue) {
                                    noteSizes();
                                    checkpointAfter(before, result);
                                    before = committed.task;
                                }
                                result.outputSize = outputSize;
                                post(std::move(result));
                            });
    }

    // Right after a tick that committed, while nothing else can write: a checkpoint when the
    // level changed or enough time has passed, with the record a stop would save now.
    void checkpointAfter(const GatherTask& before, TickResult& result)
    {
        const GatherTask& after = result.committed.task;
        const bool levelChanged =
            after.levelDepth != before.levelDepth || after.wholeIndex != before.wholeIndex;
        if (!levelChanged && sinceCheckpoint.elapsed() < Settings::checkpointSeconds() * 1000LL)
            return;
        sinceCheckpoint.start();
        const QString progressPath = RunFiles::progressFilePath(path);
        if (const Result<void> written = checkpoint(progressPath, progressRecord(after, path),
                                                    marks(result.committed.lastWriteFile));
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
    void refill(quint64 start, const std::optional<ProgressFile::RunMarks>& resumed)
    {
        job = start;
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
                RunFiles::refillStore(path, *store, [this] { return cancel->requested(); });
        post(std::move(result));
    }

    // The marks of a record saved now, with the run's last written word.
    ProgressFile::RunMarks marks(const QString& lastWriteFile) const
    {
        if (!edges)
            return {lastWriteFile, outputSize, std::nullopt, {}};
        return {lastWriteFile, outputSize, edgesSize, edgesPath};
    }

    // Ends the job in hand at once; the run's, read from this thread.
    const HttpClient::Cancel* const cancel;

private:
    // The files' sizes after the last commit (or the open, or the cut of a resume): what a
    // record saved now accounts for. Kept after the files close, for the stop's save.
    void noteSizes()
    {
        outputSize = output ? output->size() : 0;
        edgesSize = edges ? edges->size() : 0;
    }

    void post(Mailbox::Content content)
    {
        mailbox->put({job, std::move(content)});
        QMetaObject::invokeMethod(run, &GatherRun::onLetter, Qt::QueuedConnection);
    }

    GatherRun* const run;
    const std::shared_ptr<Mailbox> mailbox;
    quint64 job = 0; // the start that the job in hand belongs to
    // Log lines go to the run's thread in order; the filter reads the tick's own words.
    const LogFunction log;
    const TickUnit::Filter filter;
    QString path;
    std::unique_ptr<OutputFile> output;
    std::unique_ptr<OutputFile> edges;
    std::unique_ptr<SeenWordStore> store;
    QList<Engine> askedEngines;                    // in the order the ticks ask them
    GatherTask filterTask; // the include and exclude words of the tick in hand
    QElapsedTimer sinceCheckpoint;
    QString edgesPath;
    qint64 outputSize = 0;
    qint64 edgesSize = 0;
};

GatherRun::GatherRun(QObject* parent)
    : QObject(parent), cancel(std::make_unique<HttpClient::Cancel>()),
      mailbox(std::make_shared<Mailbox>())
{
    qRegisterMetaType<GatherRun::Snapshot>();
    qRegisterMetaType<GatherRun::Ending>();
    tickTimer = new QTimer(this);
    tickTimer->setSingleShot(false);
    connect(tickTimer, &QTimer::timeout, this, &GatherRun::onTimer);

    thread = new QThread(this);
    thread->setObjectName(QStringLiteral("gather-run"));
    worker = new Worker(this, mailbox, cancel.get());
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
}

GatherRun::~GatherRun()
{
    // Closing the window during a request: leave it, let the tick end, close the files, and
    // only then let the worker go, so nothing is written after the close.
    abandon();
    thread->quit();
    thread->wait();
}

void GatherRun::onWorker(const std::function<void()>& job)
{
    QMetaObject::invokeMethod(worker, job, Qt::BlockingQueuedConnection);
}

void GatherRun::setState(State state)
{
    current.state = state;
}

Result<void> GatherRun::refusal(const StartRequest& request)
{
    const TaskForm& form = request.form;
    if (form.keywordText.trimmed().isEmpty())
        return Failure::refused(QStringLiteral("请输入要查询的关键词"));
    if (request.engines.isEmpty())
        return Failure::refused(QStringLiteral("请至少选择一个搜索引擎"));
    if (Result<void> path = RunFiles::outputPathRefusal(request.outputPath); !path)
        return path;
    if (form.depth < 1)
        return Failure::refused(QStringLiteral("采集深度至少为 1"));
    return RunFiles::startFilesRefusal(request.outputPath, request.edgesPath, !request.resumeFrom);
}

Result<void> GatherRun::start(const StartRequest& request)
{
    // One run at a time: a front end stops the run under way first.
    if (current.state != State::Idle)
        return Failure::refused(QStringLiteral("采集正在进行，请先停止"));
    // Every check comes before anything is moved or deleted.
    if (Result<void> refused = refusal(request); !refused)
        return refused;
    const bool resume = request.resumeFrom.has_value();
    if (!resume) {
        if (Result<void> cleared =
                RunFiles::clearForFreshStart(request.outputPath, request.edgesPath);
            !cleared)
            return cleared;
    }
    const QString outputPath = request.outputPath;
    RunFiles::removeStaleProgressTemps(RunFiles::progressFilePath(outputPath));

    GatherTask task;
    establishTask(task, request.form, resume ? &request.resumeFrom->task : nullptr,
                  [this](const QString& line) { emit logLine(line); });
    const QString firstSeed = task.keyword.value(0);
    // A resume that writes an edges file its record does not account for (its run wrote none,
    // or another one, or the file is gone) holds the tree from this resume on: the log says so.
    const std::optional<ProgressFile::RunMarks> marks =
        resume ? request.resumeFrom->marks : std::nullopt;
    const bool edgesStartHere = resume && !request.edgesPath.isEmpty() &&
                                (!marks || !marks->edgesSize ||
                                 !RunFiles::isSameFile(marks->edgesFile, request.edgesPath) ||
                                 !QFileInfo(request.edgesPath).isFile());
    Result<void> opened;
    onWorker(
        [&] { opened = worker->open(outputPath, request.edgesPath, firstSeed, request.engines); });
    if (!opened)
        return opened;
    if (edgesStartHere)
        emit logLine(QStringLiteral("关系文件从此处开始：%1")
                         .arg(QDir::toNativeSeparators(request.edgesPath)));

    ++startNumber;
    current.task = task;
    current.lastWriteFile = resume && request.resumeFrom->marks
                                ? request.resumeFrom->marks->lastWriteFile
                                : request.lastWriteFile;
    current.webKeyword.clear();
    current.output = {outputPath, true, QFileInfo(outputPath).size()};
    current.store = {RunFiles::seenWordStorePath(QDir::currentPath(), firstSeed), true, 0};
    current.engines.clear();
    pages.clear();
    for (const EngineDefinition& engine : request.engines) {
        current.engines.append(engine.name);
        pages.append({engine, 0, false, false, {}});
    }
    savedRecord.reset();
    resumedFrom = request.resumeFrom;
    checkpointFailed = false;
    cancel->reset();

    intervalMs = std::max(0, request.intervalMs);
    exits = request.exits.isEmpty() ? QList<Exit>{Exit{}} : request.exits;
    maxInFlight = std::clamp(request.maxInFlight, 1, Limits::Run::maxInFlight);
    rests = request.rests;
    redis = request.redis;
    current.exitsAtWork = exits.size();
    current.askersAtWork = 0;
    gauge.askersAtWork = 0;
    current.exitsResting = 0;
    current.wordsInFlight = 0;
    gauge.exitsAtWork = exits.size();
    gauge.exitsResting = 0;
    gauge.inFlight = 0;
    // An exits file is named in the log; a run without one logs as it always did.
    if (!isDirectAlone(exits)) {
        emit logLine(QStringLiteral("出口：%1 个").arg(exits.size()));
        QStringList shown;
        for (const Exit& exit : std::as_const(exits))
            shown.append(exit.display());
        trace(QStringLiteral("exits: ") + shown.join(QStringLiteral(", ")));
    }
    tickTimer->start(static_cast<int>(intervalMs.load()));
    if (resume) {
        setState(State::Refilling);
        QMetaObject::invokeMethod(
            worker,
            [w = worker, start = startNumber, marks = resumedFrom->marks] {
                w->refill(start, marks);
            },
            Qt::QueuedConnection);
    } else {
        setState(State::Waiting);
    }
    emit snapshotChanged(current);
    return {};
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

void GatherRun::onLetter()
{
    // The call of a letter that a stop has taken already.
    if (lettersTakenEarly > 0) {
        --lettersTakenEarly;
        return;
    }
    takeLetter();
}

bool GatherRun::takeLetter()
{
    std::optional<Mailbox::Letter> letter = mailbox->take();
    if (!letter)
        return false;
    if (letter->start != startNumber)
        return true; // of a run that has ended
    if (const auto* line = std::get_if<QString>(&letter->content))
        emit logLine(*line);
    else if (const auto* tick = std::get_if<TickResult>(&letter->content))
        finishTick(*tick);
    else
        finishRefill(std::get<RefillResult>(letter->content));
    return true;
}

void GatherRun::finishRefill(const RefillResult& refilled)
{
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
        if (current.state != State::Refilling)
            return;
        setState(State::Waiting);
        // The timer that fired during the refill left the first tick to its end.
        if (!tickTimer->isActive())
            startWalk();
        return;
    }
    if (current.state != State::Refilling || lines.failure().kind == Failure::Kind::Aborted)
        return;
    // Without the file's lines the run would write them again: it does not start. The
    // progress file it came from is left as it is.
    emit logLine(QStringLiteral("无法从输出文件恢复去重记录，采集未开始：%1：%2")
                     .arg(current.output.path, lines.errorString()));
    Ending ending;
    ending.end = End::Failed;
    ending.failure = lines.failure();
    // No tick has run: the next try resumes from the record the start was given.
    ending.record = resumedFrom;
    end(std::move(ending));
}

void GatherRun::setIntervalSeconds(int seconds)
{
    intervalMs = std::max(0, seconds) * 1000LL;
}

GatherRun::Snapshot GatherRun::snapshot() const
{
    Snapshot now = current;
    if (current.state == State::Asking) {
        now.exitsAtWork = gauge.exitsAtWork;
        now.exitsResting = gauge.exitsResting;
        now.wordsInFlight = gauge.inFlight;
        now.askersAtWork = gauge.askersAtWork;
    }
    return now;
}

void GatherRun::onTimer()
{
    tickTimer->stop();
    // During a refill the walk waits for its end.
    if (current.state == State::Waiting)
        startWalk();
}

void GatherRun::startWalk()
{
    setState(State::Asking);
    WordsInFlight::Setup setup;
    setup.exits = exits;
    setup.rests = rests;
    setup.maxInFlight = maxInFlight;
    setup.intervalMs = &intervalMs;
    setup.gauge = &gauge;
    setup.redis = redis;
    QMetaObject::invokeMethod(
        worker,
        [w = worker, start = startNumber, task = current.task, last = current.lastWriteFile,
         setup] { w->walk(start, task, last, setup); },
        Qt::QueuedConnection);
}

void GatherRun::finishTick(const TickResult& result)
{
    using Outcome = LevelWalk::Tick::Outcome;
    const WordsInFlight::Committed& committed = result.committed;
    const Outcome outcome = committed.tick.outcome;
    const bool stopping = current.state == State::Stopping;
    ++current.queries;
    // A completed walk's task is past its last whole word: a stop that meets that tick
    // keeps the task before it, which a progress file can hold.
    if (outcome == Outcome::Continue || (outcome == Outcome::Completed && !stopping)) {
        current.task = committed.task;
        current.lastWriteFile = committed.lastWriteFile;
    }
    current.webKeyword = committed.word;
    current.output.size = result.outputSize;
    if (outcome == Outcome::Continue) {
        notePages(committed.tick.found, committed.word);
        if (!result.checkpointFailure.isEmpty() && !checkpointFailed) {
            checkpointFailed = true;
            emit logLine(QStringLiteral("进度检查点无法写入：") + result.checkpointFailure);
        }
    }
    // A stop that met this tick (before it, or in a handler of the lines above) keeps the
    // position the tick left and ends nothing more: the stop saves.
    if (stopping || current.state != State::Asking || outcome == Outcome::Aborted)
        return;
    switch (outcome) {
    case Outcome::Continue:
        // A handler may stop the run.
        emit snapshotChanged(snapshot());
        return;
    case Outcome::Completed:
        // The end of a run is under way from here: a stop that a handler of its lines asks
        // for finds nothing to do.
        setState(State::Stopping);
        complete();
        return;
    default:
        setState(State::Stopping);
        fail(committed.tick);
        return;
    }
}

void GatherRun::complete()
{
    emit logLine(QStringLiteral("采集全部完成，总计采集词数 %1").arg(current.task.numKeyWord));
    const QString progress = RunFiles::progressFilePath(current.output.path);
    if (QFileInfo::exists(progress))
        QFile::remove(progress);
    end({End::Completed, std::nullopt, std::nullopt, false, {}});
}

void GatherRun::fail(const LevelWalk::Tick& tick)
{
    Ending ending;
    ending.end = End::Failed;
    ending.failure = tick.failure;
    if (!tick.message.isEmpty())
        emit logLine(tick.message);
    // The position is saved as a stop would save it, so that the next start resumes there.
    const QString path = RunFiles::progressFilePath(current.output.path);
    if (const Result<void> written = saveProgress()) {
        ending.record = savedRecord;
        emit logLine(QStringLiteral("进度已保存，再次点击开始采集将从中断处继续：%1").arg(path));
    } else {
        emit logLine(QStringLiteral("保存进度文件失败：%1（%2）").arg(path, written.errorString()));
    }
    end(std::move(ending));
}

void GatherRun::halt()
{
    tickTimer->stop();
    if (current.state != State::Asking && current.state != State::Refilling)
        return;
    setState(State::Stopping);
    cancel->request();
    // Once the worker has taken this empty job, the job in hand has ended and all it handed
    // back is in the mailbox: it is taken now, in order.
    onWorker([] {});
    while (takeLetter())
        ++lettersTakenEarly;
}

void GatherRun::closeFiles(Ending* ending)
{
    bool closed = true;
    onWorker([&] {
        closed = worker->closeFiles();
        worker->closeStore();
    });
    current.output.open = false;
    current.store.open = false;
    if (ending)
        ending->closeFailed = !closed;
}

void GatherRun::abandon()
{
    if (current.state == State::Idle)
        return;
    halt();
    closeFiles(nullptr);
    setState(State::Idle);
}

void GatherRun::stop()
{
    if (current.state == State::Idle || current.state == State::Stopping)
        return;
    halt();
    setState(State::Stopping);
    Ending ending;
    ending.end = End::Stopped;
    closeFiles(&ending);
    emit logLine(QStringLiteral("采集停止，已经采集词数 %1").arg(current.task.numKeyWord));
    if (const Result<void> written = saveProgress())
        ending.record = savedRecord;
    else
        emit logLine(
            QStringLiteral("保存进度文件失败：%1（%2）")
                .arg(RunFiles::progressFilePath(current.output.path), written.errorString()));
    end(std::move(ending));
}

void GatherRun::end(Ending ending)
{
    // Every caller has taken the last job's result: nothing is out on the worker.
    tickTimer->stop();
    if (current.output.open) {
        const bool failedBefore = ending.closeFailed;
        closeFiles(&ending);
        ending.closeFailed = ending.closeFailed || failedBefore;
    }
    ending.silentEngines = silentEngines();
    setState(State::Idle);
    emit snapshotChanged(current);
    emit ended(ending);
}

Result<void> GatherRun::saveProgress()
{
    const QString path = RunFiles::progressFilePath(current.output.path);
    const GatherTask record = progressRecord(current.task, current.output.path);
    ProgressFile::RunMarks marks;
    onWorker([&] { marks = worker->marks(current.lastWriteFile); });
    trace(QStringLiteral("original file path is %1").arg(path));
    if (Result<void> written = ProgressFile::writeProgressFile(path, record, marks); !written)
        return written;
    current.task = record;
    savedRecord = ProgressFile::Progress{record, marks};
    trace(QStringLiteral("save levelWord %1").arg(record.levelWord));
    trace(QStringLiteral("save keyWordPos %1").arg(record.keyWordPos));
    trace(QStringLiteral("save levelDepth %1").arg(record.levelDepth));
    trace(QStringLiteral("save levelDepthMax %1").arg(record.levelDepthMax));
    trace(QStringLiteral("save wholeIndex %1").arg(record.wholeIndex));
    return {};
}
