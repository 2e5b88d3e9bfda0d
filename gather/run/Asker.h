#pragma once

#include "AskerQueue.h"
#include "ExitPace.h"
#include "Trace.h"
#include "engines/Engine.h"
#include "net/Exit.h"
#include "net/HttpClient.h"
#include "net/RedisLink.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

// One consumer of the runs' request streams: takes requests while one of its exits may ask,
// asks each through an exit at the pace the request carries (each exit keeps that pace to
// each engine, and rests after trouble, as in a run), and sends back the engine's reply or
// the failure to the run's answer stream; then acknowledges and deletes the request. It
// takes no more than it could start within an interval, and takes over a request another
// consumer has held past its lease. A run's own exits ask through one of these, so that a
// run's requests go to whoever is free first.
//
// Everything runs on the calling thread: step() between waits of the session, ended() for
// each of the session's requests that ends.
class Asker
{
public:
    struct Setup
    {
        QList<Exit> exits; // at least one
        ExitPace::Rests rests;
        QByteArray prefix;   // of the keys
        QByteArray consumer; // its name in the consumer groups
        // What the answers show before an exit's name ("host-1234 "), so that a run's log
        // tells other machines' exits from its own; empty for the run's own.
        QString exitLabel;
        // The line of an exit that rests, and the traces of what was dropped.
        LogFunction restLog;
    };
    struct Run
    {
        QByteArray id;
        qint64 leaseMs = 0;
        QStringList engines; // the names of its engines: one stream each
    };
    struct Counts
    {
        qint64 answered = 0; // with the engine's reply
        qint64 failed = 0;   // with a failure
    };

    Asker(RedisLink& link, HttpClient::Session& session, Setup setup);

    // The runs whose requests it takes.
    void setRuns(QList<Run> runs);
    const QList<Run>& runs() const { return current; }

    // Takes requests while an exit may ask, takes over those past their lease (every few
    // seconds), starts what an exit may ask now. Failure when Redis fails.
    Result<void> step(qint64 now);
    // Whether the session's request `id` is one of its own.
    bool owns(HttpClient::Session::Id id) const;
    // One of its requests ended: the answer goes to the run, the request is acknowledged.
    Result<void> ended(HttpClient::Session::Id id, const Result<HttpClient::Reply>& reply,
                       qint64 now);
    // How long until a request it holds may start (Limits::Net::maxPollWaitMs at most).
    int waitMs(qint64 now) const;
    // Whether it could take a request now.
    bool hasRoom(qint64 now) const;
    // Puts back on their streams the requests it holds and has not answered, for others to
    // take; they are not asked here any more.
    Result<void> giveBack();
    // Gives back what it holds and leaves the consumer groups of its runs, so that an asker
    // that has gone holds nothing.
    Result<void> leave();

    qsizetype holding() const { return static_cast<qsizetype>(held.size()); }
    qsizetype exitsAtWork(qint64 now) const { return pace.atWork(now); }
    qsizetype exitsResting(qint64 now) const { return pace.resting(now); }
    const Counts& counts() const { return tally; }

private:
    struct Held
    {
        QByteArray stream; // the requests key
        QByteArray entry;  // the stream entry's id
        QByteArray json;   // the request as the stream held it
        AskerQueue::Request request;
        Engine engine;
        qsizetype engineIndex = 0;
        std::optional<HttpClient::Session::Id> asking;
        qsizetype exit = -1;
    };

    // Takes new requests of the engines with room, or (`takeOver`) those held by another
    // consumer past their lease.
    Result<void> take(qint64 now, bool takeOver);
    // Reads the entries of an XREADGROUP or XAUTOCLAIM reply of `stream` into `held`; the
    // commands that drop the entries that are not requests of `run` to that engine.
    QList<RedisLink::Command> hold(const QByteArray& run, const QByteArray& stream,
                                   const RedisLink::Reply& entries);
    // Acknowledges and deletes a request that is answered or put back.
    Result<void> acknowledge(const QByteArray& stream, const QByteArray& entry);
    Result<void> start(qint64 now);
    AskerQueue::Answer answerTo(const Held& one) const;
    // Sends `answer` to its run, acknowledges and deletes the request `one`, and lets it go
    // (`one` then points behind it).
    Result<void> send(std::deque<Held>::iterator& one, const AskerQueue::Answer& answer);
    // The pace lane of an engine, by its name.
    qsizetype lane(const QString& engine);
    // The requests waiting for an exit, for the engine of `engineLane` or for all.
    qsizetype waiting(qsizetype engineLane = -1) const;
    // How many more requests to `engine` it may take now.
    qsizetype room(qint64 now, const QString& engine) const;

    RedisLink& link;
    HttpClient::Session& session;
    Setup setup;
    ExitPace pace;
    QList<Run> current;
    std::deque<Held> held;
    QHash<QString, qsizetype> engineIndexes; // pace lanes by engine name
    QHash<QByteArray, QByteArray> claimCursors; // by stream: where the takeover looks next
    qint64 lastTakeOver = 0;
    Counts tally;
};

// Where a standing asker is, for the lines that show it.
struct AskingStatus
{
    Asker::Counts counts;
    qsizetype exitsAtWork = 0;
    qsizetype exitsResting = 0;
    qsizetype holding = 0; // requests taken and not yet answered
    qsizetype runs = 0;    // runs whose requests it takes
};

struct AskingHooks
{
    // A line for a person: an exit that rests, Redis lost and back.
    LogFunction say;
    // After each round.
    std::function<void(const AskingStatus&)> status;
};

// Takes and asks the requests of every run on `address` until `cancel` is requested, then
// gives back what it holds and leaves. When Redis goes away it says so once, waits and
// connects again each second; the requests it was asking are left to the others' takeover.
void askRuns(const RedisAddress& address, const Asker::Setup& setup,
             const HttpClient::Cancel& cancel, const AskingHooks& hooks);
