#pragma once

#include "ExitPace.h"
#include "GatherTask.h"
#include "LevelWalk.h"
#include "Result.h"
#include "WordsInFlight.h"
#include "engines/EngineDefinition.h"
#include "net/Exit.h"
#include "net/Exits.h"
#include "net/HttpClient.h"
#include "store/ProgressFile.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

class QThread;
class QTimer;

// A run's life, without widgets, for every front end. A front end turns its input into one
// StartRequest and calls start(); the run checks it, backs up the output file of a fresh run,
// builds the task, opens its files and, on a resume, refills the store, then ticks on a
// worker thread until the walk is done, a tick fails or stop() is called. It tells the front
// ends in values only: log lines, a snapshot at the start, after every tick and at the end, and
// one end with the record it saved.
//
// While a run goes on, its progress file is rewritten as a checkpoint after the first tick
// that ends Settings::checkpointSeconds() or more after the previous one (or after the start)
// and at every change of level: the record a stop would save at that moment, written by the
// worker right after the tick's commit and an fsync of the output and edges files, so that a
// crash loses at most the ticks since. One that cannot be written is logged once and the run
// goes on.
//
// The object lives on the thread that drives it (the GUI thread of the window). What a tick
// works with (the output file, the edges file, the store, the engines and the filter's
// words) belongs to a worker object on the run's own thread, and nothing of it is handed
// out. The driving thread hands the worker a tick's task by value; the worker hands back its
// log lines and results by value, in order, through a mailbox that the driving thread
// empties (see Mailbox in the source).
class GatherRun : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,      // nothing open: before the first start, and after an end
        Refilling, // a resume fills the store from the output file; the first tick waits for it
        Waiting,   // the pause before the first tick: the timer runs
        Asking,    // the walk is under way on the worker, words in flight
        Stopping,  // stop(): the tick in hand is being ended and the record saved
    };
    enum class End { Completed, Failed, Stopped };

    // Everything a start needs; what the form and the run's files give.
    struct StartRequest
    {
        TaskForm form;
        QString outputPath;
        // Asked in this order at every tick.
        QList<EngineDefinition> engines;
        // Where each phrase came from, appended at every tick; empty for none.
        QString edgesPath;
        // The record to resume from (no backup, the walk from its position, the store refilled
        // from the output file); none for a fresh start, which backs the output file up.
        std::optional<ProgressFile::Progress> resumeFrom;
        // The run's last written word, for a resumed record that does not carry it.
        QString lastWriteFile;
        // The pause before the first tick, and each exit's pace to each engine: from the end
        // of its request to an engine to the start of its next.
        int intervalMs = 0;
        // The ways out to the engines; none means `direct` alone.
        QList<Exit> exits;
        // Words read ahead of the commit at most.
        int maxInFlight = Limits::Run::defaultInFlight;
        ExitPace::Rests rests; // of an exit in trouble
        // The Redis through which askers on other machines take the run's requests too;
        // none: the run's exits alone.
        std::optional<RedisAddress> redis;
    };

    // One of the run's files as a front end sees it.
    struct FileState
    {
        QString path;
        bool open = false;
        qint64 size = 0; // after the last commit (or the open)
        bool isOpen() const { return open; }
    };

    // Where the run stands; sent at the start, after every tick and at the end.
    struct Snapshot
    {
        State state = State::Idle;
        // The task as after the last committed tick, the run's last written word of more than
        // two characters, and the last query word.
        GatherTask task;
        QString lastWriteFile;
        QString webKeyword;
        // Ticks ended since the object was made: committed, or the one that ended a walk.
        qint64 queries = 0;
        FileState output;    // the current or last run's output file; no path before a start
        FileState store;     // its seen-word store
        QStringList engines; // the names of the run's engines, in the order asked
        // While the walk runs, as it is at this moment: the exits at work and resting, and the
        // words read and not yet committed.
        qsizetype exitsAtWork = 0;
        qsizetype exitsResting = 0;
        qsizetype wordsInFlight = 0;
        // With Redis: the other machines' askers at work.
        qsizetype askersAtWork = 0;
    };

    // How a run ended.
    struct Ending
    {
        End end = End::Completed;
        // For Failed: what made the run fail.
        std::optional<Failure> failure;
        // The record a next start resumes from: the one a stop or a failure saved (none when
        // the save failed, and after a completion), or, for a resume whose refill failed, the
        // one it was started from.
        std::optional<ProgressFile::Progress> record;
        // The output file, or the edges file, could not be closed.
        bool closeFailed = false;
        // The engines that answered at least one page and never gave a phrase in any (their
        // format may have changed), with the last word asked of each.
        QList<std::pair<EngineDefinition, QString>> silentEngines;
    };

    explicit GatherRun(QObject* parent = nullptr);
    // Ends a run still under way without saving (closing the program): the request in hand is
    // left, the tick ends, and the files are closed before the worker goes.
    ~GatherRun() override;

    // Starts a run. Refused, with nothing moved, made or written, when the request does not
    // allow a start (Failure::Kind::Refused: the form, the engines, the paths, the backup);
    // fails when a file cannot be opened (Local, the reason; nothing is left open, and an
    // output file this start created is removed). Else the first tick comes one interval
    // later. Refused while a run is under way.
    Result<void> start(const StartRequest& request);
    // What start() would refuse `request` for before it moves or makes anything, or nothing.
    static Result<void> refusal(const StartRequest& request);
    // Stops a run under way: the pending requests are left at once and the tick in hand ends
    // without a trace, the task staying at the position before it (a tick whose commit had
    // begun is finished whole); then the files are closed, the stop line logged and the
    // progress file written, and the run ends as Stopped. Does nothing when no run is under
    // way.
    void stop();

    // The pace of the exits from now on, and the pause before a first tick still to come.
    void setIntervalSeconds(int seconds);
    // The timer of the pause before the first tick; stopped once the walk runs.
    QTimer* timer() const { return tickTimer; }

    // Where the run stands now; while the walk runs, its exits and words in flight as they
    // are at this moment.
    Snapshot snapshot() const;

    // The hint for an engine whose pages hold nothing: the log line that a run gives once its
    // first three pages held nothing, and that a front end repeats at the end.
    static QString silentEngineHint(const EngineDefinition& engine, const QString& word);

signals:
    void logLine(const QString& line);
    void snapshotChanged(const GatherRun::Snapshot& snapshot);
    // The run ended: the walk is done (the completion line is logged and the progress file
    // deleted), a tick failed (the failure's lines are logged and the position before the
    // failed tick saved), or stop() ended it. The files are closed.
    void ended(const GatherRun::Ending& ending);

private:
    class Worker;
    class Mailbox;
    struct TickResult;
    struct RefillResult;

    void onTimer();
    // Hands the walk to the worker.
    void startWalk();
    // The worker's call for the letter it handed back.
    void onLetter();
    // Takes the oldest letter the worker handed back; false when there was none.
    bool takeLetter();
    void finishTick(const TickResult& result);
    void finishRefill(const RefillResult& refilled);
    void complete();
    void fail(const LevelWalk::Tick& tick);
    // Stops the timer and ends the job in hand; its results are taken before this returns.
    void halt();
    // Closes the files and the store; notes in `ending` a file that could not be closed.
    void closeFiles(Ending* ending);
    // Ends a run under way without a save or an end.
    void abandon();
    // Closes the files and the store if still open, ends the run and tells the front ends.
    void end(Ending ending);
    // Writes the progress file with the task as it stands.
    Result<void> saveProgress();
    void setState(State state);
    // Runs `job` on the worker and waits for it; for the work between ticks.
    void onWorker(const std::function<void()>& job);

    // Ends the job in hand at once; the worker reads it.
    const std::unique_ptr<HttpClient::Cancel> cancel;
    const std::shared_ptr<Mailbox> mailbox;
    QThread* thread = nullptr;
    Worker* worker = nullptr;
    QTimer* tickTimer = nullptr;
    // The pace; the worker reads it as it goes.
    std::atomic<qint64> intervalMs{0};
    QList<Exit> exits;
    int maxInFlight = 1;
    ExitPace::Rests rests;
    std::optional<RedisAddress> redis;
    WordsInFlight::Gauge gauge;

    Snapshot current;
    // Letters that a stop took before their posted calls came.
    qint64 lettersTakenEarly = 0;
    // Starts since the object was made: what the worker hands back carries the start it
    // belongs to, so nothing of an ended run is taken for the next one.
    quint64 startNumber = 0;
    bool checkpointFailed = false; // logged once a run
    std::optional<ProgressFile::Progress> savedRecord;
    // The record the run was resumed from, if it was.
    std::optional<ProgressFile::Progress> resumedFrom;

    // For the hint on an engine whose pages hold nothing: per engine of the run, in order.
    struct EnginePages
    {
        EngineDefinition engine;
        int answered = 0;   // pages answered in committed ticks, counted up to 3
        bool found = false; // a page gave a phrase
        bool hinted = false;
        QString lastWord;
    };
    QList<EnginePages> pages;
    void notePages(const QList<std::pair<QString, qsizetype>>& found, const QString& word);
    QList<std::pair<EngineDefinition, QString>> silentEngines() const;
};

Q_DECLARE_METATYPE(GatherRun::Snapshot)
Q_DECLARE_METATYPE(GatherRun::Ending)
