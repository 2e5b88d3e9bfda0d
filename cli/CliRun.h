#pragma once

#include "CommandLine.h"
#include "net/RedisAddress.h"
#include "run/GatherRun.h"
#include "store/ProgressFile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

class Console;

// The engines of `names` among `defined`, in the order of the definitions, or why not: a
// name that is not defined.
Result<QList<EngineDefinition>> selectEngines(const QList<EngineDefinition>& defined,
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

    // The request of `run`: the form of the options, afresh; or nothing when a checkpoint of
    // an unfinished run of that output file lies there and --fresh is not given.
    std::optional<GatherRun::StartRequest> freshRequest();
    // The request of a start from a saved record, as the window's after loading it: no
    // backup, the walk from the record's position, the store refilled from the output file.
    GatherRun::StartRequest resumeRequest(const ProgressFile::Progress& record) const;
    // Starts the run; false when it was refused (the reason is on standard error, and none of
    // the run's log lines is on standard output).
    bool begin(const GatherRun::StartRequest& request);

    // Standard output failed (its reader went away): a stop that says why on standard error.
    void stopForLostOutput(const QString& reason);
    void onSnapshot(const GatherRun::Snapshot& snapshot);
    void onEnded(const GatherRun::Ending& ending);
    void retry();
    void finish(int status, const GatherRun::Ending& ending);
    void drawProgress();
    // The exits at work and resting and the words in flight, for a run with an exits file.
    QString exitsProgress(const GatherRun::Snapshot& snapshot) const;

    CliOptions options;
    Console& console;
    GatherRun* run = nullptr;
    QList<EngineDefinition> engines;
    QList<Exit> exits; // of the exits file, or `direct` alone
    std::optional<RedisAddress> redis; // of shared asking
    State state = State::Idle;
    // The end of the failed run that a retry resumes from.
    GatherRun::Ending lastEnding;
    // While a start is made: its log lines, shown once it has started.
    std::optional<QStringList> heldLines;
    int failuresInRow = 0;
    QTimer retryTimer;
    QTimer progressTimer;
    QElapsedTimer elapsed;
    qint64 wordsAtStart = 0;
};
