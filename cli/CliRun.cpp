#include "CliRun.h"

#include "Console.h"
#include "store/ProgressFile.h"
#include "store/RunFiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The window's form as a loaded record fills it: one entry per line.
TaskForm formOf(const GatherTask& record)
{
    const QString lineBreak = QStringLiteral("\n");
    return {record.keyword.join(lineBreak), record.include.join(lineBreak),
            record.exclude.join(lineBreak), record.relate.join(lineBreak), record.levelDepthMax};
}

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
    connect(run, &GatherRun::logLine, this,
            [this](const QString& line) { this->console.log(line); });
    connect(run, &GatherRun::tickFinished, this, &CliRun::onTick);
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

Result<QList<EngineDefinition>> selectEngines(const QString& definitionsFile,
                                              const QStringList& names)
{
    const Result<QList<EngineDefinition>> defined = loadEngines(definitionsFile);
    if (!defined)
        return defined.failure();
    for (const QString& name : names) {
        if (!findEngine(*defined, name))
            return Failure::invalid(
                QStringLiteral("--engine: no engine is named \"%1\" (kwgather-cli engines lists them)")
                    .arg(name));
    }
    // Asked in the definitions' order, each once, whatever the order of the options.
    QList<EngineDefinition> selected;
    for (const EngineDefinition& engine : *defined) {
        if (names.contains(engine.name))
            selected.append(engine);
    }
    return selected;
}

std::optional<int> CliRun::start()
{
    const Result<QList<EngineDefinition>> selected =
        selectEngines(options.enginesFile, options.engineNames);
    if (!selected) {
        console.error(selected.errorString());
        return ExitStatus::Refused;
    }
    engines = *selected;
    bool started = false;
    if (options.command == CliOptions::Command::Resume) {
        const Result<ProgressFile::Progress> record =
            ProgressFile::readProgress(options.progressPath);
        if (!record) {
            console.error(record.errorString());
            return ExitStatus::Refused;
        }
        started = resume(record->task, record->marks, {});
    } else {
        started = startFresh();
    }
    if (!started)
        return ExitStatus::Refused;
    elapsed.start();
    wordsAtStart = run->task().numKeyWord;
    if (console.showsProgress()) {
        progressTimer.start();
        drawProgress();
    }
    return std::nullopt;
}

bool CliRun::startFresh()
{
    const QString outputPath = outputPathOf(options);
    if (refused(options.form, outputPath, true))
        return false;
    // A run that a crash ended left its checkpoint: starting afresh would move its output to
    // the backup, so it takes --fresh.
    const QString progress = RunFiles::progressFilePath(outputPath);
    if (!options.fresh) {
        const Result<GatherTask> unfinished = ProgressFile::readProgressFile(progress);
        if (unfinished &&
            RunFiles::isSameFile(withoutTrailingSpace(unfinished->fileLoc), outputPath)) {
            console.error(QStringLiteral("%1 记录着这个输出文件未完成的采集：继续请用 kwgather-cli "
                                         "resume %1，重新开始请加 --fresh")
                              .arg(progress));
            return false;
        }
    }
    const QString edgesPath = options.edgesPath.value_or(QString());
    if (const QString refusal = RunFiles::clearForFreshStart(outputPath, edgesPath).errorString();
        !refusal.isEmpty()) {
        console.error(refusal);
        return false;
    }
    return begin(options.form, outputPath, nullptr, {}, {});
}

bool CliRun::resume(const GatherTask& record, const std::optional<ProgressFile::RunMarks>& marks,
                    const QString& lastWriteFile)
{
    const TaskForm form = formOf(record);
    const QString outputPath = withoutTrailingSpace(record.fileLoc);
    return !refused(form, outputPath, false) &&
           begin(form, outputPath, &record, marks, marks ? marks->lastWriteFile : lastWriteFile);
}

// Every check of a start, before anything is moved, made or deleted.
bool CliRun::refused(const TaskForm& form, const QString& outputPath, bool fresh)
{
    QString refusal = GatherRun::startRefusal(form.keywordText, engines, outputPath, form.depth);
    if (refusal.isEmpty())
        refusal =
            RunFiles::startFilesRefusal(outputPath, options.edgesPath.value_or(QString()), fresh)
                .errorString();
    if (!refusal.isEmpty())
        console.error(refusal);
    return !refusal.isEmpty();
}

bool CliRun::begin(const TaskForm& form, const QString& outputPath, const GatherTask* resumeFrom,
                   const std::optional<ProgressFile::RunMarks>& marks, const QString& lastWriteFile)
{
    // The task's log lines wait until the files are open: a refused start logs nothing.
    QStringList lines;
    GatherTask task;
    establishTask(task, form, resumeFrom, [&lines](const QString& line) { lines.append(line); });
    run->setEdgesPath(options.edgesPath.value_or(QString()));
    if (const Result<void> opened = run->open(outputPath, task.keyword.value(0), engines);
        !opened) {
        console.error(QStringLiteral("打开写入文件失败：") + opened.errorString());
        return false;
    }
    for (const QString& line : std::as_const(lines))
        console.log(line);
    RunFiles::removeStaleProgressTemps(RunFiles::progressFilePath(outputPath));
    // A word of one character is never asked: said once, so that a run of such seeds does not
    // end in silence.
    for (const QString& word : std::as_const(task.wholeWords)) {
        if (characterCount(word) < 2)
            console.error(QStringLiteral("“%1”只有一个字符，不会被查询").arg(word));
    }
    run->start(task, lastWriteFile, options.intervalSeconds, resumeFrom != nullptr, marks);
    state = State::Running;
    return true;
}

void CliRun::onTick()
{
    // A tick that ends well ends a row of failures.
    if (run->isRunning())
        failuresInRow = 0;
}

void CliRun::onEnded(GatherRun::End end)
{
    const bool closed = closeFiles();
    if (end == GatherRun::End::Completed) {
        finish(closed ? ExitStatus::Completed : ExitStatus::Failed);
        return;
    }
    const std::optional<Failure> failure = run->failure();
    const bool byNetwork = failure && (failure->kind == Failure::Kind::Transport ||
                                       failure->kind == Failure::Kind::Status ||
                                       failure->kind == Failure::Kind::Blocked);
    if (!byNetwork || !run->savedProgress() || failuresInRow >= options.retries) {
        // Standard error says why, also when --quiet keeps only the last log line.
        if (failure)
            console.error(failureText(*failure));
        finish(ExitStatus::Failed);
        return;
    }
    ++failuresInRow;
    console.log(QStringLiteral("%1 秒后重试（第 %2 次，共 %3 次）")
                    .arg(options.retryWaitSeconds)
                    .arg(failuresInRow)
                    .arg(options.retries));
    state = State::Waiting;
    retryTimer.start(options.retryWaitSeconds * 1000);
}

void CliRun::retry()
{
    if (state != State::Waiting)
        return;
    // The saved record and the last written word carry on, as in the window after a failure.
    if (!resume(*run->savedProgress(), run->savedMarks(), run->lastWriteFile()))
        finish(ExitStatus::Failed);
}

void CliRun::stop()
{
    switch (state) {
    case State::Running: {
        state = State::Finished;
        // The pending request is aborted and the tick in hand ends before the files close.
        run->halt();
        const bool closed = closeFiles();
        const bool saved = run->stopAndSave();
        finish(closed && saved ? ExitStatus::Stopped : ExitStatus::Failed);
        return;
    }
    case State::Waiting:
        retryTimer.stop();
        finish(ExitStatus::Stopped);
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

bool CliRun::closeFiles()
{
    const bool closed = run->closeOutputFile();
    if (!closed)
        console.error(QStringLiteral("关闭写入文件失败"));
    run->closeStore();
    return closed;
}

void CliRun::finish(int status)
{
    state = State::Finished;
    progressTimer.stop();
    console.finish();
    // An engine that never gave a phrase in this run may have changed its pages.
    for (const auto& [engine, word] : run->silentEngines())
        console.error(GatherRun::silentEngineHint(engine, word));
    // A walk whose last line could not be written did not end as reported.
    if (status == ExitStatus::Completed && console.outputWasLost())
        status = ExitStatus::Failed;
    emit finished(status);
}

void CliRun::drawProgress()
{
    const GatherTask& task = run->task();
    const qint64 seconds = elapsed.elapsed() / 1000;
    const double minutes = std::max<qint64>(elapsed.elapsed(), 1) / 60000.0;
    const qint64 wholeWords = task.wholeWords.size();
    console.setProgress(QStringLiteral("%1 words, %2 queries, whole word %3 of %4, level %5 of %6, "
                                       "%7 words/min, %8")
                            .arg(task.numKeyWord)
                            .arg(run->ticksStarted())
                            .arg(std::clamp<qint64>(task.wholeIndex + 1, 0, wholeWords))
                            .arg(wholeWords)
                            .arg(task.levelDepth)
                            .arg(task.levelDepthMax)
                            .arg((task.numKeyWord - wordsAtStart) / minutes, 0, 'f', 1)
                            .arg(elapsedText(seconds)));
}
