#pragma once

#include "GatherTask.h"
#include "HttpClient.h"
#include "LevelWalk.h"
#include "Trace.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

class MySele;
class OutputFile;
class SeenWordStore;
class QThread;
class QTimer;

// A run's life, without widgets, for every front end: the files of the run, the repeating
// timer, the ticks on a worker thread, and the ends of a run (completion, failure with its
// progress saved, stop and save).
//
// The object lives on the thread that drives it (the GUI thread of the window). Each tick
// runs whole on the worker: the word choice, the engines' requests and the file work. The
// task, the output file, the store and the scrapers belong to the worker while a tick is
// under way and to the driving thread between ticks; a tick gets its task by value and hands
// the result back, so nothing is touched from two threads at once. Log lines of a tick reach
// the driving thread in order, before the tick's result.
class GatherRun : public QObject
{
    Q_OBJECT

public:
    enum class End { Completed, Failed };
    // What made a run fail: the network (a failed request, a verification page), or a local
    // failure (the output file could not be read or written).
    enum class Failure { None, Network, Blocked, Local };

    struct Engines
    {
        bool baidu = false;
        bool google = false;
        bool soso = false;
        bool any() const { return baidu || google || soso; }
    };

    explicit GatherRun(QObject* parent = nullptr);
    ~GatherRun() override;

    // The text that refuses a start, or an empty text; the checks in the order a start makes
    // them.
    static QString startRefusal(const QString& keywordText, const Engines& engines,
                                const QString& outputPath, qint64 depth);

    // Opens the output file (appending) and a fresh store named after `firstSeed`, and makes
    // the scrapers of `engines`. On failure nothing is open and an output file that this
    // call created is removed.
    bool open(const QString& outputPath, const QString& firstSeed, const Engines& engines);
    OutputFile* outputFile() const { return output.get(); }
    SeenWordStore* seenWordStore() const { return store.get(); }
    MySele* scraper(int slot) const; // 0 Baidu, 1 Google, 2 Soso

    // Starts the ticks over `task`, the first one `intervalSeconds` after. With `refill`
    // (a resume), the store is first filled from the output file's lines on the worker.
    void start(const GatherTask& task, const QString& lastWriteFile, int intervalSeconds,
               bool refill);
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
    QString outputPath() const { return output ? outputFilePath : QString(); }
    Failure failure() const { return failedBy; }
    // Ticks started since the object was made.
    qint64 ticksStarted() const { return queries; }

    // Stops the ticks: a pending request is aborted at once and the tick in hand ends (a
    // tick that has written phrases finishes with them, one that has not goes back to the
    // position before it). Leaves the files open. Does nothing on a halted run.
    void halt();
    // Closes the output file; false when that failed (reported once).
    bool closeOutputFile();
    void closeStore();
    // After halt(): logs the stop line and writes the progress file with the task, its
    // depth set to `depth`. On failure logs so and returns false.
    bool saveStopped(qint64 depth);
    // halt(), close both files and saveStopped() with the task's own depth.
    bool stopAndSave();

    // The record that the last save wrote.
    std::optional<GatherTask> savedProgress() const { return saved; }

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
    using Apply = std::function<void()>;

    void onTimer();
    void startTick();
    void finishTick(const LevelWalk::Tick& tick, const GatherTask& after,
                    const QString& lastWriteAfter, const QString& word);
    void complete();
    void fail(const LevelWalk::Tick& tick);
    bool saveProgress(qint64 depth);
    void restartTimer();

    // Runs `job` on the worker; its result is applied on this thread, in collect().
    void runOnWorker(std::function<Apply()> job);
    void collect(quint64 generation);
    void queueLog(const QString& line);
    void drainLog();

    QThread* worker = nullptr;
    QObject* workerContext = nullptr;
    QTimer* tickTimer = nullptr;
    int intervalMs = 0;

    QString outputFilePath;
    std::unique_ptr<OutputFile> output;
    std::unique_ptr<SeenWordStore> store;
    std::unique_ptr<MySele> baidu;
    std::unique_ptr<MySele> google;
    std::unique_ptr<MySele> soso;
    HttpClient::Cancel cancel;

    GatherTask current;
    QString lastWritten;
    QString queryWord;
    bool running = false;
    bool halting = false;
    bool tickWaiting = false;
    qint64 queries = 0;
    Failure failedBy = Failure::None;
    std::optional<GatherTask> saved;

    std::future<Apply> pending;
    quint64 generation = 0;

    std::mutex logMutex;
    QStringList logQueue;
};
