#include "WordsInFlight.h"

#include "Trace.h"
#include "net/HttpClient.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

namespace WordsInFlight {

namespace {

using LevelWalk::NextWord;
using Outcome = LevelWalk::Tick::Outcome;

// One engine's request of one word.
struct EngineRequest
{
    enum class State { NotAsked, Waiting, Asking, Done };
    State state = State::NotAsked;
    HttpClient::Request request;
    std::optional<Result<QStringList>> answer;
    QList<qsizetype> failedOn; // the exits it failed through, in order
    qsizetype exit = -1;       // the exit asking it
};

// One word read and not yet committed.
struct Ticket
{
    qint64 number = 0; // in walk order
    GatherTask afterRead;
    QString word;
    NextWord next = NextWord::Ready;
    QList<EngineRequest> perEngine; // one per engine
    qsizetype open = 0;             // perEngine waiting or asking
};

QString restReason(const Engine& engine, const Failure& failure)
{
    switch (failure.kind) {
    case Failure::Kind::Blocked:
        return QStringLiteral("%1 要求验证").arg(engine.label());
    case Failure::Kind::Status:
        return QStringLiteral("%1 HTTP %2").arg(engine.label()).arg(failure.httpStatus);
    default:
        return QStringLiteral("%1 %2").arg(engine.label(), failure.reason);
    }
}

class Walk
{
public:
    Walk(const GatherTask& task, const QString& lastWriteFile, const Setup& setup,
         const std::function<void(const Committed&)>& onCommit)
        : setup(setup), context(setup.context), onCommit(onCommit), committedTask(task),
          lastWriteFile(lastWriteFile),
          pace(setup.exits, setup.context.engines.size(), setup.rests),
          pending(static_cast<size_t>(setup.context.engines.size())), session(context.cancel)
    {
        clock.start();
        pace.startAt(0);
        // A request that failed through this many different exits fails its word's tick.
        triesPerRequest = std::min<qsizetype>(3, pace.exitCount());
    }

    Outcome run()
    {
        for (;;) {
            if (stopped())
                return Outcome::Aborted;
            while (!tickets.empty() && tickets.front().open == 0) {
                if (const Outcome committed = commitFront(); committed != Outcome::Continue)
                    return committed;
            }
            if (const std::optional<Outcome> end = readAhead())
                return *end;
            if (tickets.empty())
                continue; // nothing could be read yet: read again
            const qint64 now = clock.elapsed();
            dispatch(now);
            if (setup.gauge) {
                setup.gauge->exitsAtWork = pace.atWork(now);
                setup.gauge->exitsResting = pace.resting(now);
                setup.gauge->inFlight = static_cast<qsizetype>(tickets.size());
            }
            // A word with nothing to ask is committed at once.
            if (tickets.front().open == 0)
                continue;
            const auto ended = [this](HttpClient::Session::Id id, Result<HttpClient::Reply> reply) {
                take(id, std::move(reply));
            };
            if (session.wait(waitMs(now), ended) == HttpClient::TransferLoop::End::Aborted)
                return Outcome::Aborted;
        }
    }

private:
    bool stopped() const { return context.cancel && context.cancel->requested(); }
    qint64 intervalMs() const { return setup.intervalMs ? setup.intervalMs->load() : 0; }
    Ticket& ticket(qint64 number)
    {
        return tickets[static_cast<size_t>(number - tickets.front().number)];
    }
    const Ticket& ticket(qint64 number) const
    {
        return tickets[static_cast<size_t>(number - tickets.front().number)];
    }

    void report(const LevelWalk::Tick& tick, const QString& word)
    {
        onCommit({tick, committedTask, lastWriteFile, word});
    }

    Outcome commitFront()
    {
        if (stopped())
            return Outcome::Aborted;
        const Ticket& front = tickets.front();
        GatherTask task = front.afterRead;
        // Read ahead of the commits before it: only the count has moved since.
        task.numKeyWord = committedTask.numKeyWord;
        LevelWalk::Answers answers;
        answers.reserve(front.perEngine.size());
        for (const EngineRequest& slot : front.perEngine)
            answers.append(slot.answer);
        QString last = lastWriteFile;
        const LevelWalk::Tick tick =
            LevelWalk::commitTick(task, front.word, front.next, answers, last, context);
        if (tick.outcome == Outcome::Aborted)
            return Outcome::Aborted;
        if (tick.outcome == Outcome::Continue) {
            committedTask = task;
            lastWriteFile = last;
        }
        const QString word = front.word;
        report(tick, word);
        tickets.pop_front();
        return tick.outcome;
    }

    // Reads words while the walk allows and the cap leaves room; the walk's end when it has
    // one.
    std::optional<Outcome> readAhead()
    {
        // Nothing behind a word that failed is ever committed.
        while (!failedAt && tickets.size() < static_cast<size_t>(std::max(1, setup.maxInFlight))) {
            GatherTask from = committedTask;
            if (!tickets.empty()) {
                const Ticket& last = tickets.back();
                // The tick of a whole word, or of a level's last word, decides the next level.
                if (last.afterRead.levelDepth == 0 || last.word == last.afterRead.levelWord ||
                    !LevelWalk::lineReadyAt(last.afterRead, context.outputPath))
                    return std::nullopt;
                from = last.afterRead;
            }
            QString word;
            const NextWord next = LevelWalk::nextWord(from, context.outputPath, word);
            // The words before it commit first; the read is tried again after them.
            if (next == NextWord::ReadFailed && !tickets.empty())
                return std::nullopt;
            if (next == NextWord::Exhausted || next == NextWord::ReadFailed) {
                LevelWalk::Tick tick;
                if (next == NextWord::Exhausted) {
                    tick.outcome = Outcome::Completed;
                    // The completed walk's task is past its last whole word.
                    committedTask = from;
                } else {
                    const QString line =
                        QStringLiteral("无法读取输出文件，采集终止：%1").arg(context.outputPath);
                    if (context.log)
                        context.log(line);
                    tick.outcome = Outcome::Failed;
                    tick.failure = Failure::local(line);
                }
                report(tick, word);
                return tick.outcome;
            }
            Ticket ticket;
            ticket.number = nextNumber++;
            ticket.afterRead = from;
            ticket.word = word;
            ticket.next = next;
            ticket.perEngine.resize(context.engines.size());
            for (qsizetype engine = 0; engine < context.engines.size(); ++engine) {
                if (next != NextWord::Ready)
                    break;
                Result<HttpClient::Request> request = context.engines.at(engine).request(word);
                if (!request)
                    continue;
                EngineRequest& slot = ticket.perEngine[engine];
                slot.state = EngineRequest::State::Waiting;
                slot.request = std::move(request).value();
                ++ticket.open;
                pending[static_cast<size_t>(engine)].insert(ticket.number);
            }
            tickets.push_back(std::move(ticket));
        }
        return std::nullopt;
    }

    // Sends every waiting request that an exit may carry now, in walk order.
    void dispatch(qint64 now)
    {
        const qint64 interval = intervalMs();
        for (qsizetype engine = 0; engine < context.engines.size(); ++engine) {
            std::set<qint64>& waiting = pending[static_cast<size_t>(engine)];
            for (auto it = waiting.begin(); it != waiting.end();) {
                // Behind a word that failed nothing more is asked.
                if (failedAt && *it > *failedAt)
                    break;
                Ticket& owner = ticket(*it);
                EngineRequest& slot = owner.perEngine[engine];
                const std::optional<qsizetype> exit =
                    pace.exitFor(engine, now, interval, slot.failedOn);
                if (!exit) {
                    // No exit at all for this engine now: the requests behind wait too.
                    if (slot.failedOn.isEmpty())
                        break;
                    ++it;
                    continue;
                }
                HttpClient::Request request = slot.request;
                request.exit = pace.exit(*exit);
                const HttpClient::Session::Id id = session.start(request, context.timeoutSeconds);
                asking.insert(id, {owner.number, engine});
                slot.state = EngineRequest::State::Asking;
                slot.exit = *exit;
                pace.asking(*exit, engine);
                it = waiting.erase(it);
            }
        }
    }

    // How long to wait for an answer before the next request may go.
    int waitMs(qint64 now) const
    {
        const qint64 interval = intervalMs();
        qint64 wait = Limits::Net::maxPollWaitMs;
        for (qsizetype engine = 0; engine < context.engines.size(); ++engine) {
            // Each waiting request by the exits it may take: those that failed through some
            // exits wait for the others.
            bool plainSeen = false;
            for (const qint64 number : pending[static_cast<size_t>(engine)]) {
                const QList<qsizetype>& avoid = ticket(number).perEngine[engine].failedOn;
                if (avoid.isEmpty()) {
                    if (plainSeen)
                        continue;
                    plainSeen = true;
                }
                if (const std::optional<qint64> at = pace.nextFreeAt(engine, now, interval, avoid))
                    wait = std::min(wait, *at - now);
            }
        }
        return static_cast<int>(std::clamp<qint64>(wait, 1, Limits::Net::maxPollWaitMs));
    }

    // A request has ended: its answer is kept, or its exit rests and it waits for another.
    void take(HttpClient::Session::Id id, Result<HttpClient::Reply> reply)
    {
        const auto where = asking.find(id);
        if (where == asking.end())
            return;
        const auto [number, engineIndex] = where.value();
        asking.erase(where);
        Ticket& owner = ticket(number);
        EngineRequest& slot = owner.perEngine[engineIndex];
        const Engine& engine = context.engines.at(engineIndex);
        const qint64 now = clock.elapsed();
        const std::function<bool()> stop = [this] { return stopped(); };
        Result<QStringList> phrases = engine.read(owner.word, reply, nullptr, stop);
        if (phrases || phrases.failure().kind == Failure::Kind::Aborted) {
            pace.answered(slot.exit, engineIndex, now);
            slot.answer = std::move(phrases);
            slot.state = EngineRequest::State::Done;
            --owner.open;
            return;
        }
        const Failure& why = phrases.failure();
        if (isExitFailure(why)) {
            slot.failedOn.append(slot.exit);
            const qint64 restMs = pace.failed(slot.exit, engineIndex, now, isRefusal(why));
            if (slot.failedOn.size() < triesPerRequest) {
                if (restMs > 0 && context.log)
                    context.log(restLine(pace.exit(slot.exit), restMs, restReason(engine, why)));
                slot.state = EngineRequest::State::Waiting;
                pending[static_cast<size_t>(engineIndex)].insert(number);
                return;
            }
        } else {
            pace.answered(slot.exit, engineIndex, now);
        }
        // The word's tick fails when it comes to be committed, as a one-word walk's would:
        // the words before it are asked and committed first, nothing behind it.
        slot.answer = std::move(phrases);
        slot.state = EngineRequest::State::Done;
        --owner.open;
        failedAt = failedAt ? std::min(*failedAt, number) : number;
    }

    const Setup& setup;
    const LevelWalk::TickContext& context;
    const std::function<void(const Committed&)>& onCommit;
    GatherTask committedTask;
    QString lastWriteFile;
    ExitPace pace;
    qsizetype triesPerRequest = 1;
    std::deque<Ticket> tickets;
    qint64 nextNumber = 0;
    // Per engine, the words whose request waits for an exit.
    std::vector<std::set<qint64>> pending;
    QHash<HttpClient::Session::Id, std::pair<qint64, qsizetype>> asking;
    std::optional<qint64> failedAt; // the first word whose request failed for good
    QElapsedTimer clock;
    // Last: its requests end before the tickets they belong to go.
    HttpClient::Session session;
};

} // namespace

Outcome walk(const GatherTask& task, const QString& lastWriteFile, const Setup& setup,
             const std::function<void(const Committed&)>& onCommit)
{
    Walk walk(task, lastWriteFile, setup, onCommit);
    return walk.run();
}

QString restLine(const Exit& exit, qint64 restMs, const QString& reason)
{
    return QStringLiteral("出口 %1 暂停 %2 秒：%3")
        .arg(exit.display())
        .arg((restMs + 999) / 1000)
        .arg(reason);
}

} // namespace WordsInFlight
