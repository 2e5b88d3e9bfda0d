#include "CliRun.h"

#include "Console.h"
#include "EngineCommands.h"
#include "engines/EngineCatalogue.h"
#include "net/Exits.h"
#include "net/RedisLink.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

// <working directory>/<first keyword>.txt, or the given path made absolute, so that the
// progress file names a path that a resume from another folder finds.
QString outputPathOf(const CliOptions& options)
{
    if (options.outputPath)
        return QFileInfo(*options.outputPath).absoluteFilePath();
    return QDir::currentPath() + QLatin1Char('/') + splitWords(options.form.keywordText).value(0) +
           QStringLiteral(".txt");
}

// Why a run failed, naming the engine that failed where one did.
QString failureText(const Failure& failure)
{
    QString reason;
    switch (failure.kind) {
    case Failure::Kind::Status:
        reason = QStringLiteral("HTTP 状态 %1").arg(failure.httpStatus);
        break;
    case Failure::Kind::Blocked:
        reason = QStringLiteral("搜索引擎要求验证（可能访问过快）");
        break;
    default:
        reason = failure.reason;
        break;
    }
    if (failure.source.isEmpty() || reason.startsWith(failure.source))
        return QStringLiteral("采集失败：") + reason;
    return QStringLiteral("采集失败：%1：%2").arg(failure.source, reason);
}

QString elapsedText(qint64 seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

CliRun::CliRun(const CliOptions& options, Console& console, QObject* parent)
    : QObject(parent), options(options), console(console), run(new GatherRun(this))
{
    connect(run, &GatherRun::logLine, this, [this](const QString& line) {
        if (heldLines)
            heldLines->append(line);
        else
            this->console.log(line);
    });
    connect(run, &GatherRun::snapshotChanged, this, &CliRun::onSnapshot);
    connect(run, &GatherRun::ended, this, &CliRun::onEnded);

    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &CliRun::retry);
    progressTimer.setInterval(100); // at most ten redraws a second
    connect(&progressTimer, &QTimer::timeout, this, &CliRun::drawProgress);
    // The handler runs inside a write of the console, under its lock: the stop comes from the
    // event loop.
    console.setOnOutputLost([this](const QString& reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { stopForLostOutput(reason); }, Qt::QueuedConnection);
    });
}

// The run goes first: ending a tick still under way reports to this object.
CliRun::~CliRun()
{
    console.setOnOutputLost({});
    run->disconnect(this);
    delete run;
}

Result<QList<EngineDefinition>> selectEngines(const QList<EngineDefinition>& defined,
                                              const QStringList& names)
{
    for (const QString& name : names) {
        if (!findEngine(defined, name))
            return Failure::invalid(
                QStringLiteral("--engine: no engine is named \"%1\" (kwgather-cli engines lists them)")
                    .arg(name));
    }
    // Asked in the definitions' order, each once, whatever the order of the options.
    QList<EngineDefinition> selected;
    for (const EngineDefinition& engine : defined) {
        if (names.contains(engine.name))
            selected.append(engine);
    }
    return selected;
}

std::optional<int> CliRun::start()
{
    const std::optional<QList<EngineDefinition>> defined = definedEngines(options.enginesFile);
    if (!defined)
        return ExitStatus::Refused;
    const Result<QList<EngineDefinition>> selected = selectEngines(*defined, options.engineNames);
    if (!selected) {
        console.error(selected.errorString());
        return ExitStatus::Refused;
    }
    engines = *selected;
    // A bad exits file is refused before anything is written.
    const Result<QList<Exit>> loaded = loadExits(options.exitsFile);
    if (!loaded) {
        console.error(loaded.errorString());
        return ExitStatus::Refused;
    }
    exits = *loaded;
    // So are a bad Redis address and a Redis that cannot be reached or refuses the login.
    const Result<std::optional<RedisAddress>> chosen = chosenRedis(options.redis);
    if (!chosen) {
        console.error(chosen.errorString());
        return ExitStatus::Refused;
    }
    redis = *chosen;
    if (redis) {
        if (const Result<std::unique_ptr<RedisLink>> link = RedisLink::connect(*redis); !link) {
            console.error(link.errorString());
            return ExitStatus::Refused;
        }
    }
    std::optional<GatherRun::StartRequest> request;
    if (options.command == CliOptions::Command::Resume) {
        const Result<ProgressFile::Progress> record =
            ProgressFile::readProgress(options.progressPath);
        if (!record) {
            console.error(record.errorString());
            return ExitStatus::Refused;
        }
        request = resumeRequest(*record);
    } else {
        request = freshRequest();
    }
    if (!request || !begin(*request))
        return ExitStatus::Refused;
    elapsed.start();
    wordsAtStart = run->snapshot().task.numKeyWord;
    if (console.showsProgress()) {
        progressTimer.start();
        drawProgress();
    }
    return std::nullopt;
}

std::optional<GatherRun::StartRequest> CliRun::freshRequest()
{
    GatherRun::StartRequest request;
    request.form = options.form;
    request.outputPath = outputPathOf(options);
    request.engines = engines;
    if (!options.noEdges)
        request.edgesPath = options.edgesPath.value_or(RunFiles::edgesFilePath(request.outputPath));
    request.intervalMs = options.intervalMs;
    request.exits = exits;
    request.maxInFlight = options.maxInFlight;
    request.redis = redis;
    // A run that a crash ended left its checkpoint: starting afresh would move its output to
    // the backup, so it takes --fresh.
    const QString progress = RunFiles::progressFilePath(request.outputPath);
    if (!options.fresh) {
        const Result<GatherTask> unfinished = ProgressFile::readProgressFile(progress);
        if (unfinished &&
            RunFiles::isSameFile(withoutTrailingSpace(unfinished->fileLoc), request.outputPath)) {
            console.error(QStringLiteral("%1 记录着这个输出文件未完成的采集：继续请用 kwgather-cli "
                                         "resume %1，重新开始请加 --fresh")
                              .arg(progress));
            return std::nullopt;
        }
    }
    return request;
}

GatherRun::StartRequest CliRun::resumeRequest(const ProgressFile::Progress& record) const
{
    GatherRun::StartRequest request;
    request.form = formOf(record.task);
    request.outputPath = withoutTrailingSpace(record.task.fileLoc);
    request.engines = engines;
    // Without a choice, the tree goes on in the file its run wrote.
    if (!options.noEdges)
        request.edgesPath = options.edgesPath.value_or(
            RunFiles::resumeEdgesFilePath(record.marks, request.outputPath));
    request.resumeFrom = record;
    request.intervalMs = options.intervalMs;
    request.exits = exits;
    request.maxInFlight = options.maxInFlight;
    request.redis = redis;
    return request;
}

bool CliRun::begin(const GatherRun::StartRequest& request)
{
    // The run's log lines wait until it has started: a refused start logs nothing.
    heldLines.emplace();
    const Result<void> started = run->start(request);
    const QStringList lines = *std::exchange(heldLines, std::nullopt);
    if (!started) {
        if (started.failure().kind == Failure::Kind::Refused)
            console.error(started.errorString());
        else
            console.error(QStringLiteral("打开写入文件失败：") + started.errorString());
        return false;
    }
    for (const QString& line : std::as_const(lines))
        console.log(line);
    // A word of one character is never asked: said once, so that a run of such seeds does not
    // end in silence.
    for (const QString& word : run->snapshot().task.wholeWords) {
        if (characterCount(word) < 2)
            console.error(QStringLiteral("“%1”只有一个字符，不会被查询").arg(word));
    }
    state = State::Running;
    return true;
}

void CliRun::onSnapshot(const GatherRun::Snapshot& snapshot)
{
    // A tick that ends well ends a row of failures: a snapshot while the walk runs comes
    // after each commit.
    if (snapshot.state == GatherRun::State::Asking)
        failuresInRow = 0;
}

void CliRun::onEnded(const GatherRun::Ending& ending)
{
    if (ending.closeFailed)
        console.error(QStringLiteral("关闭写入文件失败"));
    switch (ending.end) {
    case GatherRun::End::Completed:
        finish(ending.closeFailed ? ExitStatus::Failed : ExitStatus::Completed, ending);
        return;
    case GatherRun::End::Stopped:
        finish(ending.closeFailed || !ending.record ? ExitStatus::Failed : ExitStatus::Stopped,
               ending);
        return;
    case GatherRun::End::Failed:
        break;
    }
    const std::optional<Failure>& failure = ending.failure;
    const bool byNetwork = failure && (failure->kind == Failure::Kind::Transport ||
                                       failure->kind == Failure::Kind::Status ||
                                       failure->kind == Failure::Kind::Blocked);
    if (!byNetwork || !ending.record || failuresInRow >= options.retries) {
        // Standard error says why, also when --quiet keeps only the last log line.
        if (failure)
            console.error(failureText(*failure));
        finish(ExitStatus::Failed, ending);
        return;
    }
    ++failuresInRow;
    console.log(QStringLiteral("%1 秒后重试（第 %2 次，共 %3 次）")
                    .arg(options.retryWaitSeconds)
                    .arg(failuresInRow)
                    .arg(options.retries));
    lastEnding = ending;
    state = State::Waiting;
    retryTimer.start(options.retryWaitSeconds * 1000);
}

void CliRun::retry()
{
    if (state != State::Waiting)
        return;
    // The saved record, with the run's last written word, carries on, as in the window after
    // a failure.
    if (!begin(resumeRequest(*lastEnding.record)))
        finish(ExitStatus::Failed, lastEnding);
}

void CliRun::stop()
{
    switch (state) {
    case State::Running:
        // The pending request is aborted and the tick in hand ends before the files close;
        // the end it reports finishes this run.
        run->stop();
        return;
    case State::Waiting:
        retryTimer.stop();
        finish(ExitStatus::Stopped, lastEnding);
        return;
    case State::Idle:
    case State::Finished:
        return;
    }
}

void CliRun::stopForLostOutput(const QString& reason)
{
    if (state != State::Running && state != State::Waiting)
        return;
    console.error(lostOutputMessage(reason) + QStringLiteral("，采集停止"));
    stop();
}

void CliRun::finish(int status, const GatherRun::Ending& ending)
{
    state = State::Finished;
    progressTimer.stop();
    console.finish();
    // An engine that never gave a phrase in this run may have changed its pages.
    for (const auto& [engine, word] : ending.silentEngines)
        console.error(GatherRun::silentEngineHint(engine, word));
    // A walk whose last line could not be written did not end as reported.
    if (status == ExitStatus::Completed && console.outputWasLost())
        status = ExitStatus::Failed;
    emit finished(status);
}

QString CliRun::exitsProgress(const GatherRun::Snapshot& snapshot) const
{
    // A run through the one exit `direct` shows what it always showed.
    QString text;
    if (!isDirectAlone(exits) || redis)
        text = QStringLiteral(", exits: %1 at work, %2 resting, %3 words in flight")
                   .arg(snapshot.exitsAtWork)
                   .arg(snapshot.exitsResting)
                   .arg(snapshot.wordsInFlight);
    if (redis)
        text += QStringLiteral(", askers: %1 at work").arg(snapshot.askersAtWork);
    return text;
}

void CliRun::drawProgress()
{
    const GatherRun::Snapshot snapshot = run->snapshot();
    const GatherTask& task = snapshot.task;
    const qint64 seconds = elapsed.elapsed() / 1000;
    const double minutes = std::max<qint64>(elapsed.elapsed(), 1) / 60000.0;
    const qint64 wholeWords = task.wholeWords.size();
    console.setProgress(QStringLiteral("%1 words, %2 queries, whole word %3 of %4, level %5 of %6, "
                                       "%7 words/min, %8")
                            .arg(task.numKeyWord)
                            .arg(snapshot.queries)
                            .arg(std::clamp<qint64>(task.wholeIndex + 1, 0, wholeWords))
                            .arg(wholeWords)
                            .arg(task.levelDepth)
                            .arg(task.levelDepthMax)
                            .arg((task.numKeyWord - wordsAtStart) / minutes, 0, 'f', 1)
                            .arg(elapsedText(seconds)) +
                        exitsProgress(snapshot));
}
