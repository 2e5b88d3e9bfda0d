#pragma once

#include "CommandLine.h"
#include "run/GatherRun.h"
#include "store/ProgressFile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

class Console;

// The engines of `names`, in the order of the definitions (the built-ins with the user's file
// merged in), or why not: a definitions file that is not valid, a name that is not defined.
Result<QList<EngineDefinition>> selectEngines(const QString& definitionsFile,
                                              const QStringList& names);

// One run of `run` or `resume` on a GatherRun, with the window's rules for a start, and
// what the command line adds: a stop on SIGINT or SIGTERM or when standard output can no
// longer be written, the retries after a network failure, the progress line and the exit
// status.
class CliRun : public QObject
{
    Q_OBJECT

public:
    CliRun(const CliOptions& options, Console& console, QObject* parent = nullptr);
    ~CliRun() override;

    // Checks the input and starts the run: nothing when it is under way, the exit status
    // when it was refused (the reason is on standard error and nothing was written).
    std::optional<int> start();

    // SIGINT or SIGTERM. Under way: stop and save as the window's stop button does. Waiting
    // to retry: the failed run's progress file is in place already. Later signals, as while
    // the stop saves, change nothing.
    void stop();

signals:
    // The run is over, with the exit status.
    void finished(int status);

private:
    enum class State { Idle, Running, Waiting, Finished };

    bool startFresh();
    // A start from a saved record, as the window's after loading it: no backup, the walk
    // from the record's position, the store refilled from the output file.
    // Resumes `record`; its marks, when it has them, carry the run's last written word and
    // the file sizes it accounts for.
    bool resume(const GatherTask& record, const std::optional<ProgressFile::RunMarks>& marks,
                const QString& lastWriteFile);
    // The task, the files and the ticks, once the checks have passed.
    bool begin(const TaskForm& form, const QString& outputPath, const GatherTask* resumeFrom,
               const std::optional<ProgressFile::RunMarks>& marks, const QString& lastWriteFile);
    bool refused(const TaskForm& form, const QString& outputPath, bool fresh);

    // Standard output failed (its reader went away): a stop that says why on standard error.
    void stopForLostOutput(const QString& reason);
    void onTick();
    void onEnded(GatherRun::End end);
    void retry();
    bool closeFiles();
    void finish(int status);
    void drawProgress();

    CliOptions options;
    Console& console;
    GatherRun* run = nullptr;
    QList<EngineDefinition> engines;
    State state = State::Idle;
    int failuresInRow = 0;
    QTimer retryTimer;
    QTimer progressTimer;
    QElapsedTimer elapsed;
    qint64 wordsAtStart = 0;
};
