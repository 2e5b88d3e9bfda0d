#pragma once

#include "ExitPace.h"
#include "GatherTask.h"
#include "LevelWalk.h"
#include "net/Exit.h"
#include "net/RedisAddress.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

// The level walk with many words at once. Words are read ahead of the commit and asked of
// every engine through the run's exits as fast as the exits' pace allows; finished ticks are
// committed strictly in walk order, each as the one-word walk would commit it, so the files,
// the log and the counts are the same whatever order the answers come back in. The words of
// the next level only exist once the current level has committed: the read-ahead waits at a
// change of level or of whole word, and at a line the commits have not written yet.
//
// A request that fails through an exit (see isExitFailure) makes that exit rest, with a log
// line, and is asked again through another; the answers its tick already has are kept. A
// request that has failed through three different exits (or through every exit, when there
// are fewer), or fails otherwise, fails its tick: nothing behind that word is asked any more,
// the words before it are asked and committed, and then the tick fails at its commit as a
// one-word walk's tick would, with the same lines.
namespace WordsInFlight {

// The walk's state as it goes, for another thread to read at any time.
struct Gauge
{
    std::atomic<qsizetype> exitsAtWork{0};
    std::atomic<qsizetype> exitsResting{0};
    std::atomic<qsizetype> inFlight{0}; // words read and not yet committed
    std::atomic<qsizetype> askersAtWork{0}; // other machines' askers taking the requests
};

struct Setup
{
    // Files, engines, filter, log, stop and time limit, as for one tick.
    LevelWalk::TickContext context;
    QList<Exit> exits; // at least one
    ExitPace::Rests rests;
    int maxInFlight = 64; // words read and not yet committed
    // The pace of each exit to each engine, read as it goes.
    const std::atomic<qint64>* intervalMs = nullptr;
    Gauge* gauge = nullptr; // kept up to date when given
    // When given, the requests go on a stream in this Redis, and the run's exits take them
    // from there as the askers of other machines do: whoever is free first asks. A request
    // is then asked up to three times, through whatever exits take it, before its tick
    // fails. When Redis fails the walk fails, with its position after the last commit.
    std::optional<RedisAddress> redis;
};

// After each committed tick, and once at the end (Completed or Failed): the tick, the task
// and the run's last written word after it, and the word asked.
struct Committed
{
    LevelWalk::Tick tick;
    GatherTask task;
    QString lastWriteFile;
    QString word;
};

// Walks from `task` until the walk is done (Completed), a request or a commit fails
// (Failed; `task` in the last report is the position after the last commit) or the context's
// Cancel is requested (Aborted, with nothing reported for the words not committed: a stop
// sees the task of the last report). `onCommit` runs on this thread right after each commit.
LevelWalk::Tick::Outcome walk(const GatherTask& task, const QString& lastWriteFile,
                              const Setup& setup,
                              const std::function<void(const Committed&)>& onCommit);

} // namespace WordsInFlight
