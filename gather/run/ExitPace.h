#pragma once

#include "Result.h"
#include "net/Exit.h"

#include <QList>
#include <QString>

#include <optional>

// When each exit of a run may ask each engine. An exit asks one engine at most once per
// interval, measured from the end of its previous request to that engine to the start of the
// next, and never twice at once. An exit in trouble rests: it asks nothing until its rest is
// over. Times are milliseconds on one steady clock, given by the caller.
class ExitPace
{
public:
    // How long an exit rests after a failure through it.
    struct Rests
    {
        // A verification page, HTTP 403 or 429: the engine has taken the address for a robot.
        qint64 refusedMs = 10 * 60 * 1000;
        // Any other failure: the first in a row, doubled for each further one up to maxMs.
        qint64 firstMs = 30 * 1000;
        qint64 maxMs = 10 * 60 * 1000;
    };

    ExitPace(QList<Exit> exits, qsizetype engineCount, Rests rests);

    qsizetype exitCount() const { return exits.size(); }
    const Exit& exit(qsizetype index) const { return exits.at(index); }

    // Every exit may ask every engine from `now` on.
    void startAt(qint64 now);

    // The exit through which `engine` may be asked at `now` with `intervalMs` between
    // requests, leaving out `avoid`; the one that has waited longest. None when every other
    // exit is asking that engine, rests or asked it less than an interval ago.
    std::optional<qsizetype> exitFor(qsizetype engine, qint64 now, qint64 intervalMs,
                                     const QList<qsizetype>& avoid = {}) const;
    // The earliest time from `now` on at which an exit that is not asking `engine`, leaving
    // out `avoid`, may ask it; none when every such exit is asking it.
    std::optional<qint64> nextFreeAt(qsizetype engine, qint64 now, qint64 intervalMs,
                                     const QList<qsizetype>& avoid = {}) const;

    void asking(qsizetype exit, qsizetype engine);
    // The request ended with an answer: the exit's row of failures ends.
    void answered(qsizetype exit, qsizetype engine, qint64 now);
    // The request failed: the exit rests from `now`; the rest in milliseconds. `refused`
    // for a verification page, 403 or 429. A failure while the exit rests already (a request
    // that was under way when its trouble began) changes nothing and gives 0, unless it asks
    // for a longer rest.
    qint64 failed(qsizetype exit, qsizetype engine, qint64 now, bool refused);

    // Exits not resting at `now`, and those resting.
    qsizetype atWork(qint64 now) const;
    qsizetype resting(qint64 now) const { return exits.size() - atWork(now); }

private:
    struct Lane // one exit to one engine
    {
        qint64 lastEnd = 0;
        bool busy = false;
    };
    struct State
    {
        qint64 restUntil = 0;
        int failuresInRow = 0;
    };
    Lane& lane(qsizetype exit, qsizetype engine) { return lanes[exit * engines + engine]; }
    const Lane& lane(qsizetype exit, qsizetype engine) const
    {
        return lanes[exit * engines + engine];
    }
    qint64 freeAt(qsizetype exit, qsizetype engine, qint64 intervalMs) const;

    QList<Exit> exits;
    qsizetype engines = 0;
    Rests rests;
    QList<Lane> lanes;
    QList<State> states;
};

// Whether `failure` of a request is the exit's trouble, which another exit may not have: the
// network, a time-out, an error status or a verification page.
bool isExitFailure(const Failure& failure);
// Whether it says the engine took the exit for a robot: a verification page, 403 or 429.
bool isRefusal(const Failure& failure);

// The log line of an exit that rests: "出口 <exit> 暂停 <N> 秒：<reason>".
QString restLine(const QString& exit, qint64 restMs, const QString& reason);
// Why it rests, after `failure` of a request to the engine labelled `label`:
// "<label> 要求验证", "<label> HTTP <status>" or "<label> <curl's reason>".
QString restReason(const QString& label, const Failure& failure);
