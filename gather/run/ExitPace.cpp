#include "ExitPace.h"

#include <algorithm>
#include <limits>

ExitPace::ExitPace(QList<Exit> exits, qsizetype engineCount, Rests rests)
    : exits(std::move(exits)), engines(engineCount), rests(rests)
{
    if (this->exits.isEmpty())
        this->exits.append(Exit{});
    lanes.resize(this->exits.size() * engines);
    states.resize(this->exits.size());
}

void ExitPace::startAt(qint64 now)
{
    // As if each lane had just ended a request one interval before: free at once. The
    // interval is added when a lane is looked at, so a lane that ended "at minus infinity"
    // stands for that.
    for (Lane& each : lanes)
        each = {std::numeric_limits<qint64>::min() / 2, false};
    for (State& each : states)
        each = {now, 0};
}

qint64 ExitPace::freeAt(qsizetype exit, qsizetype engine, qint64 intervalMs) const
{
    return std::max(lane(exit, engine).lastEnd + intervalMs, states.at(exit).restUntil);
}

std::optional<qsizetype> ExitPace::exitFor(qsizetype engine, qint64 now, qint64 intervalMs,
                                           const QList<qsizetype>& avoid) const
{
    std::optional<qsizetype> best;
    qint64 bestAt = 0;
    for (qsizetype exit = 0; exit < exits.size(); ++exit) {
        if (lane(exit, engine).busy || avoid.contains(exit))
            continue;
        const qint64 at = freeAt(exit, engine, intervalMs);
        if (at <= now && (!best || at < bestAt)) {
            best = exit;
            bestAt = at;
        }
    }
    return best;
}

std::optional<qint64> ExitPace::nextFreeAt(qsizetype engine, qint64 now, qint64 intervalMs,
                                           const QList<qsizetype>& avoid) const
{
    std::optional<qint64> next;
    for (qsizetype exit = 0; exit < exits.size(); ++exit) {
        if (lane(exit, engine).busy || avoid.contains(exit))
            continue;
        const qint64 at = std::max(freeAt(exit, engine, intervalMs), now);
        if (!next || at < *next)
            next = at;
    }
    return next;
}

void ExitPace::asking(qsizetype exit, qsizetype engine)
{
    lane(exit, engine).busy = true;
}

void ExitPace::answered(qsizetype exit, qsizetype engine, qint64 now)
{
    lane(exit, engine) = {now, false};
    states[exit].failuresInRow = 0;
}

qint64 ExitPace::failed(qsizetype exit, qsizetype engine, qint64 now, bool refused)
{
    lane(exit, engine) = {now, false};
    State& state = states[exit];
    // Requests that were under way when the exit's trouble began fail with it: they are one
    // failure, which a rest already answers (unless it asks for a longer one).
    if (state.restUntil > now) {
        if (!refused || now + rests.refusedMs <= state.restUntil)
            return 0;
        state.restUntil = now + rests.refusedMs;
        return rests.refusedMs;
    }
    state.failuresInRow = std::min(state.failuresInRow + 1, 20);
    const qint64 restMs = refused
                              ? rests.refusedMs
                              : std::min(rests.maxMs, rests.firstMs << (state.failuresInRow - 1));
    state.restUntil = now + restMs;
    return restMs;
}

qsizetype ExitPace::atWork(qint64 now) const
{
    return std::count_if(states.cbegin(), states.cend(),
                         [now](const State& state) { return state.restUntil <= now; });
}

bool isExitFailure(const Failure& failure)
{
    return failure.kind == Failure::Kind::Transport || failure.kind == Failure::Kind::Status ||
           failure.kind == Failure::Kind::Blocked;
}

bool isRefusal(const Failure& failure)
{
    return failure.kind == Failure::Kind::Blocked ||
           (failure.kind == Failure::Kind::Status &&
            (failure.httpStatus == 403 || failure.httpStatus == 429));
}

QString restLine(const QString& exit, qint64 restMs, const QString& reason)
{
    return QStringLiteral("出口 %1 暂停 %2 秒：%3")
        .arg(exit)
        .arg((restMs + 999) / 1000)
        .arg(reason);
}

QString restReason(const QString& label, const Failure& failure)
{
    switch (failure.kind) {
    case Failure::Kind::Blocked:
        return QStringLiteral("%1 要求验证").arg(label);
    case Failure::Kind::Status:
        return QStringLiteral("%1 HTTP %2").arg(label).arg(failure.httpStatus);
    default:
        return QStringLiteral("%1 %2").arg(label, failure.reason);
    }
}
