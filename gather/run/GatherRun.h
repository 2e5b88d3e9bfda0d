#pragma once

#include "GatherTask.h"
#include "LevelWalk.h"
#include "Result.h"
#include "Trace.h"
#include "engines/EngineDefinition.h"
#include "net/HttpClient.h"
#include "store/ProgressFile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

class MySele;
class OutputFile;
class SeenWordStore;
class QThread;
class QTimer;

// A run's life, without widgets, for every front end: the files of the run, the repeating
// timer, the ticks on a worker thread, and the ends of a run (completion, failure with its
// progress saved, stop and save).
//
// While a run goes on, its progress file is rewritten as a checkpoint after the first tick
// that ends Settings::checkpointSeconds() or more after the previous one (or after the start)
// and at every change of level: the record a stop would save at that moment, written by the
// worker right after the tick's commit and an fsync of the output and edges files, so that a
// crash loses at most the ticks since. One that cannot be written is logged once and the run
// goes on.
//
// The object lives on the thread that drives it (the GUI thread of the window). What a tick
// works with (the output file, the edges file, the store, the scrapers and the filter's
// words) belongs to a worker object on the run's own thread for the whole run; the driving
// thread hands it a tick's task by value and gets the tick's result and log lines back by
// value, in order, as queued calls. So nothing is touched from two threads at once. The
// pointers that outputFile(), seenWordStore() and scraper() give are views for the front
// ends' own bookkeeping between ticks.
class GatherRun : public QObject
{
    Q_OBJECT

public:
    enum class End { Completed, Failed };

    explicit GatherRun(QObject* parent = nullptr);
    ~GatherRun() override;

    // The text that refuses a start, or an empty text; the checks in the order a start makes
    // them.
    static QString startRefusal(const QString& keywordText, const QList<EngineDefinition>& engines,
                                const QString& outputPath, qint64 depth);

    // The edges file that the next open() appends to (where each phrase came from); empty
    // for none.
    void setEdgesPath(const QString& path) { edgesFilePath = path; }

    // Opens the output file (appending), the edges file if one is set, and a fresh store
    // named after `firstSeed`, and makes the scrapers of `engines`, asked in that order. On
    // failure nothing is open, an output file that this call created is removed, and the
    // reason is given.
    Result<void> open(const QString& outputPath, const QString& firstSeed,
                      const QList<EngineDefinition>& engines);
    OutputFile* outputFile() const;
    SeenWordStore* seenWordStore() const;
    // The scraper of the engine of that name, or null.
    MySele* scraper(const QString& name) const;

    // The engines of the run that answered at least one page and never gave a phrase in any
    // (their format may have changed), with the last word asked of each.
    QList<std::pair<EngineDefinition, QString>> silentEngines() const;
    // The hint for such an engine: the log line that a run gives once its first three pages
    // held nothing.
    static QString silentEngineHint(const EngineDefinition& engine, const QString& word);

    // Starts the ticks over `task`, the first one `intervalSeconds` after. With `refill`
    // (a resume), the store is first filled from the output file's lines on the worker. The
    // marks of the record resumed, if it has them, first cut the output and edges files back
    // to the sizes it accounts for (see RunFiles::cutBack). If that or the refill fails the
    // run ends as failed before its first tick, with the reason logged and no tick written
    // (savedProgress() and savedMarks() then give `task` and `resumed` back).
    void start(const GatherTask& task, const QString& lastWriteFile, int intervalSeconds,
               bool refill, const std::optional<ProgressFile::RunMarks>& resumed = {});
    // The pause before the next tick; read at every restart of the timer.
    void setIntervalSeconds(int seconds);
    bool isRunning() const { return running; }
    // The repeating timer of the ticks; stopped while a tick is under way.
    QTimer* timer() const { return tickTimer; }

    // Between ticks: the task as after the last tick, the run's last written word of more
    // than two characters and the last query word.
    const GatherTask& task() const { return current; }
    QString lastWriteFile() const { return lastWritten; }
    QString webKeyword() const { return queryWord; }
    QString outputPath() const { return opened ? outputFilePath : QString(); }
    // What made the run fail, once it ended as failed.
    std::optional<Failure> failure() const { return failedBy; }
    // Ticks started since the object was made.
    qint64 ticksStarted() const { return queries; }

    // Stops the ticks: pending requests are left at once and the tick in hand ends without
    // a trace, the task staying at the position before it (a tick whose commit had begun is
    // finished whole). Leaves the files open. Does nothing on a halted run.
    void halt();
    // Closes the output file (and the edges file); false when that failed.
    bool closeOutputFile();
    void closeStore();
    // After halt(): logs the stop line and writes the progress file with the task, its
    // depth set to `depth`. On failure logs so, with the reason, and returns false.
    bool saveStopped(qint64 depth);
    // halt(), close both files and saveStopped() with the task's own depth.
    bool stopAndSave();

    // The record that the last save wrote, and its marks.
    std::optional<GatherTask> savedProgress() const { return saved; }
    std::optional<ProgressFile::RunMarks> savedMarks() const { return savedRunMarks; }

signals:
    void logLine(const QString& line);
    // After every tick, whatever its end; task() holds its result, and isRunning() says
    // whether the run goes on.
    void tickFinished();
    // The run ended by itself: the walk is done (the completion line is logged and the
    // progress file deleted), or it failed (the failure's lines are logged and the position
    // before the failed tick is saved). The files are still open for the front end's stop.
    void ended(GatherRun::End end);

private:
    class Worker;
    struct TickResult;
    struct RefillResult;

    void onTimer();
    void startTick();
    void finishTick(const TickResult& result);
    void finishRefill(const RefillResult& refilled);
    void complete();
    void fail(const LevelWalk::Tick& tick);
    Result<void> saveProgress(qint64 depth);
    // The record a save of `task` writes.
    static GatherTask progressRecord(const GatherTask& task, const QString& outputPath,
                                     qint64 depth);
    void restartTimer();
    // Runs `job` on the worker and waits for it; for the work between ticks.
    void onWorker(const std::function<void()>& job);

    QThread* thread = nullptr;
    Worker* worker = nullptr;
    QTimer* tickTimer = nullptr;
    int intervalMs = 0;

    QString outputFilePath;
    QString edgesFilePath;
    bool opened = false;

    GatherTask current;
    QString lastWritten;
    QString queryWord;
    bool running = false;
    bool halting = false;
    bool tickWaiting = false;
    // Jobs handed to the worker whose results have not been taken yet.
    int jobsOut = 0;
    bool checkpointFailed = false; // logged once a run
    qint64 queries = 0;
    std::optional<Failure> failedBy;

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
    std::optional<GatherTask> saved;
    std::optional<ProgressFile::RunMarks> savedRunMarks;
    std::optional<ProgressFile::RunMarks> resumedMarks;
};
