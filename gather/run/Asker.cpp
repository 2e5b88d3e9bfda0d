/*
 * Takes search requests from Redis streams, asks them through the shared HTTP session as the pace
 * of exits and engine lanes allows, and writes each answer to its run's answer stream. Each step()
 * first gives back what it holds when every exit rests. It then reads new requests with
 * XREADGROUP, claims stale ones with XAUTOCLAIM every takeOverEveryMs, and starts those whose lane
 * has a free exit. Session::wait() later calls ended(), which answers the request, then
 * acknowledges and deletes its entry. The deque `held` is the shared state: an entry stays in it
 * from its read until send() or giveBack() erases it, and `asking` marks one under way. askRuns()
 * wraps this in a loop that reconnects each second while Redis is lost.
 */
#include "Asker.h"

#include "Limits.h"

#include <QSet>

#include <QElapsedTimer>

#include <algorithm>

namespace {

using Command = RedisLink::Command;
using Reply = RedisLink::Reply;

// Lanes of the pace, one per engine name; more names share lanes, which only makes the pace
// stricter.
constexpr qsizetype paceEngines = 64;
// How often requests held past their lease are looked for.
constexpr qint64 takeOverEveryMs = 2000;
// Requests taken in one read at most.
constexpr qsizetype maxTakenAtOnce = 64;

// Makes an error reply a transport failure that quotes at most 200 bytes of the server's text and
// names the server through display().
Failure redisFailure(const RedisLink& link, const Reply& reply)
{
    return Failure::transport(
        0, QStringLiteral("Redis %1：%2")
               .arg(link.address().display(), QString::fromUtf8(reply.text.left(200))));
}

} // namespace

// The pace is built from this->setup, the member, because the parameter has already been moved
// into it.
Asker::Asker(RedisLink& link, HttpClient::Session& session, Setup setup)
    : link(link), session(session), setup(std::move(setup)),
      pace(this->setup.exits, paceEngines, this->setup.rests)
{
    pace.startAt(0);
}

void Asker::setRuns(QList<Run> runs)
{
    // The runs are replaced as a whole; requests already held for a run that is no longer listed
    // stay held and are still answered.
    current = std::move(runs);
}

bool Asker::owns(HttpClient::Session::Id id) const
{
    // True only for a request under way: `asking` holds its session id, and a waiting request has
    // none.
    return std::any_of(held.begin(), held.end(),
                       [id](const Held& one) { return one.asking == id; });
}

qsizetype Asker::lane(const QString& engine)
{
    // The first 64 engine names get lanes 0 to 63 in the order they are seen; later names fall by
    // hash on a lane an earlier name already uses. A lane once given never changes, so held
    // requests keep theirs.
    auto found = engineIndexes.constFind(engine);
    if (found == engineIndexes.cend())
        found = engineIndexes.insert(engine, engineIndexes.size() < paceEngines
                                                 ? engineIndexes.size()
                                                 : qHash(engine) % paceEngines);
    return *found;
}

qsizetype Asker::waiting(qsizetype engineLane) const
{
    // A negative lane counts the waiting requests of every lane; a request with `asking` set is
    // under way, not waiting.
    return std::count_if(held.begin(), held.end(), [engineLane](const Held& one) {
        return !one.asking && (engineLane < 0 || one.engineIndex == engineLane);
    });
}

qsizetype Asker::room(qint64 now, const QString& engine) const
{
    // Each exit at work may ask each engine once at a time: one request waiting per exit and
    // engine keeps every lane busy, and none waits much longer than an interval for its lane.
    const auto found = engineIndexes.constFind(engine);
    // An engine never seen has no lane yet and so nothing waiting. Three exits at work and one
    // request waiting give room 2; the result is clamped to 0..64, the most one read may take.
    const qsizetype waitingFor = found == engineIndexes.cend() ? 0 : waiting(*found);
    return std::clamp<qsizetype>(pace.atWork(now) - waitingFor, 0, maxTakenAtOnce);
}

bool Asker::hasRoom(qint64 now) const
{
    // True when any engine of any run could take one more request; askRuns() then polls every
    // lookEveryMs.
    for (const Run& run : current) {
        for (const QString& engine : run.engines) {
            if (room(now, engine) > 0)
                return true;
        }
    }
    return false;
}

Result<void> Asker::step(qint64 now)
{
    // With every exit resting nothing it waits with could start soon: others take it.
    if (pace.atWork(now) == 0 && waiting() > 0) {
        if (Result<void> given = giveBack(); !given)
            return given;
    }
    // New requests are read on every step; a takeover runs at most once every 2000 ms.
    if (Result<void> taken = take(now, false); !taken)
        return taken;
    if (now - lastTakeOver >= takeOverEveryMs) {
        lastTakeOver = now;
        if (Result<void> taken = take(now, true); !taken)
            return taken;
    }
    // Starting comes after reading, so requests taken in this step can start in it too.
    return start(now);
}

Result<void> Asker::take(qint64 now, bool takeOver)
{
    // One read of each stream whose engine has room, all in one round trip.
    QList<Command> reads;
    // streams[i] names the run and engine of reads[i], so reply i can be matched back to its
    // stream.
    QList<std::pair<qsizetype, QString>> streams; // run, engine
    for (qsizetype index = 0; index < current.size(); ++index) {
        const Run& run = current.at(index);
        for (const QString& engine : run.engines) {
            // COUNT is the engine's room, so a read takes at most that many; an engine without
            // room is not read.
            const qsizetype free = room(now, engine);
            if (free <= 0)
                continue;
            const QByteArray stream = AskerQueue::requestsKey(setup.prefix, run.id, engine);
            // XAUTOCLAIM takes entries idle longer than the run's lease from any consumer of the
            // group, going on from the stream's saved cursor; XREADGROUP with ">" takes only
            // entries the group has never delivered.
            if (takeOver)
                reads.append({"XAUTOCLAIM", stream, AskerQueue::groupName, setup.consumer,
                              QByteArray::number(run.leaseMs), claimCursors.value(stream, "0-0"),
                              "COUNT", QByteArray::number(free)});
            else
                reads.append({"XREADGROUP", "GROUP", AskerQueue::groupName, setup.consumer, "COUNT",
                              QByteArray::number(free), "STREAMS", stream, ">"});
            streams.append({index, engine});
        }
    }
    if (reads.isEmpty())
        return {};
    // A lost connection fails the whole step; an error reply to one read is handled below for its
    // stream alone.
    const Result<QList<Reply>> replies = link.runAll(reads);
    if (!replies)
        return replies.failure();
    QList<Command> drops;
    QSet<qsizetype> gone;
    for (qsizetype i = 0; i < replies->size(); ++i) {
        const Reply& reply = replies->at(i);
        const auto& [index, engine] = streams.at(i);
        const Run& run = current.at(index);
        const QByteArray stream = AskerQueue::requestsKey(setup.prefix, run.id, engine);
        if (reply.isError()) {
            // The run has ended, or its stream has lost its group.
            if (reply.text.startsWith("NOGROUP"))
                gone.insert(index);
            else
                return redisFailure(link, reply);
            continue;
        }
        if (takeOver) {
            // An XAUTOCLAIM reply is [next cursor, claimed entries, ...]; a shorter one is
            // skipped.
            if (reply.items.size() < 2)
                continue;
            // Where the next look goes on: Redis looks at a bounded part of the pending list.
            claimCursors.insert(stream, reply.items.at(0).text.isEmpty() ? QByteArray("0-0")
                                                                         : reply.items.at(0).text);
            // Claimed entries have the same [id, fields] shape as read ones, so hold() takes both.
            drops += hold(run.id, stream, reply.items.at(1));
            continue;
        }
        // An XREADGROUP reply lists [stream, entries] pairs; with one stream per command there is
        // one pair.
        for (const Reply& read : reply.items) {
            if (read.items.size() == 2)
                drops += hold(run.id, stream, read.items.at(1));
        }
    }
    // The answers, XACKs and XDELs for the requests hold() refused go in one batch, after every
    // reply has been read.
    if (!drops.isEmpty()) {
        if (const Result<QList<Reply>> done = link.runAll(drops); !done)
            return done.failure();
    }
    if (!gone.isEmpty()) {
        // Left out from now on, and taken out of the list of runs.
        QList<Run> still;
        for (qsizetype index = 0; index < current.size(); ++index) {
            if (gone.contains(index))
                link.run({"HDEL", AskerQueue::runsKey(setup.prefix), current.at(index).id});
            else
                still.append(current.at(index));
        }
        current = still;
    }
    return {};
}

// Turns the entries of one read into Held requests and returns the commands that drop the entries
// it cannot use; the caller sends them.
QList<Command> Asker::hold(const QByteArray& run, const QByteArray& stream, const Reply& entries)
{
    QList<Command> drops;
    for (const Reply& entry : entries.items) {
        // Entries without the [id, fields] shape, or with an empty id, are skipped and left
        // unacknowledged.
        if (entry.items.size() != 2 || entry.items.at(0).text.isEmpty())
            continue;
        const QByteArray& id = entry.items.at(0).text;
        // A request it holds itself, taken over from itself after a long wait.
        if (std::any_of(held.begin(), held.end(),
                        [&](const Held& one) { return one.stream == stream && one.entry == id; }))
            continue;
        // The field replies are flattened into texts, in which fieldOf looks up "request".
        QList<QByteArray> fields;
        for (const Reply& field : entry.items.at(1).items)
            fields.append(field.text);
        const std::optional<QByteArray> json = AskerQueue::fieldOf(fields, "request");
        Result<AskerQueue::Request> request = json ? AskerQueue::decodeRequest(*json)
                                                   : Result<AskerQueue::Request>(Failure::invalid(
                                                         QStringLiteral("没有 request 字段")));
        // A request must name the run and engine of the stream it came from; any other is refused
        // as invalid, so it is never answered under a run it does not belong to.
        if (request && (request->run != run ||
                        stream != AskerQueue::requestsKey(setup.prefix, run, request->engine.name)))
            request = Failure::invalid(QStringLiteral("请求的 run 或引擎不是其流的"));
        if (!request) {
            trace(QStringLiteral("Redis：丢弃请求 %1 %2：%3")
                      .arg(AskerQueue::shownText(QString::fromLatin1(stream)),
                           AskerQueue::shownText(QString::fromLatin1(id)),
                           AskerQueue::shownText(request.errorString())));
            // A request of this run that cannot be asked: the run hears why, and counts it
            // as a failed try, rather than waiting for an answer that never comes.
            const std::optional<AskerQueue::RequestIdentity> identity =
                json ? AskerQueue::requestIdentity(*json) : std::nullopt;
            // The key of the run with an empty engine is the part every engine stream of this run
            // starts with, and what follows it is the engine's name: with that part K, stream
            // K+"x" gives engine "x".
            const QByteArray streamOfRun = AskerQueue::requestsKey(setup.prefix, run, QString());
            // Without a readable identity of this run the answer has no address, so the entry is
            // only dropped.
            if (identity && identity->run == run && stream.startsWith(streamOfRun)) {
                AskerQueue::Answer answer;
                answer.run = run;
                answer.id = identity->id;
                answer.attempt = identity->attempt;
                answer.engine = QString::fromLatin1(stream.mid(streamOfRun.size()));
                answer.reply =
                    Failure::transport(0, QStringLiteral("请求无法读取：") +
                                              AskerQueue::shownText(request.errorString()));
                const AskerQueue::AnswerFields fields = AskerQueue::encodeAnswer(answer);
                // NOMKSTREAM: an ended run, whose answer stream is gone, gets nothing instead of a
                // new stream.
                drops.append({"XADD", AskerQueue::answersKey(setup.prefix, run), "NOMKSTREAM", "*",
                              "answer", fields.answer, "body", fields.body});
                ++tally.failed;
            }
            // Acknowledged and deleted in every refused case, so it is neither delivered nor
            // claimed again.
            drops.append({"XACK", stream, AskerQueue::groupName, id});
            drops.append({"XDEL", stream, id});
            continue;
        }
        Held one;
        one.stream = stream;
        one.entry = id;
        one.json = *json;
        one.engine = Engine(request->engine);
        one.engineIndex = lane(request->engine.name);
        // The request is moved last, after its engine and name have been read from it.
        one.request = std::move(request).value();
        held.push_back(std::move(one));
    }
    return drops;
}

Result<void> Asker::start(qint64 now)
{
    // Waiting requests start in deque order whenever the pace gives their lane an exit at `now`;
    // the others wait for a later step.
    for (auto it = held.begin(); it != held.end();) {
        if (it->asking) {
            ++it;
            continue;
        }
        const std::optional<qsizetype> exit =
            pace.exitFor(it->engineIndex, now, it->request.intervalMs);
        if (!exit) {
            ++it;
            continue;
        }
        // The engine builds the HTTP request for the word; its exit is then the one the pace
        // chose.
        Result<HttpClient::Request> request = it->engine.request(it->request.word);
        if (!request) {
            // Nothing this machine can ask (its setting of the engine's host is not valid, or
            // the word has no form for the engine): the run hears why.
            AskerQueue::Answer answer = answerTo(*it);
            answer.reply = Failure::transport(0, request.errorString());
            ++tally.failed;
            // send() erases the entry and moves `it` to the next one, so the loop does not advance
            // here.
            if (Result<void> sent = send(it, answer); !sent)
                return sent;
            continue;
        }
        HttpClient::Request asked = std::move(request).value();
        asked.exit = pace.exit(*exit);
        // `asking` now holds the session id that ended() looks for, and pace.asking() marks the
        // exit and lane busy.
        it->asking = session.start(asked, it->request.timeoutSeconds);
        it->exit = *exit;
        pace.asking(*exit, it->engineIndex);
        ++it;
    }
    return {};
}

Result<void> Asker::ended(HttpClient::Session::Id id, const Result<HttpClient::Reply>& reply,
                          qint64 now)
{
    auto one =
        std::find_if(held.begin(), held.end(), [id](const Held& h) { return h.asking == id; });
    // A session id no longer held is ignored.
    if (one == held.end())
        return {};
    // A stop: the request is given back, not answered.
    if (!reply && reply.failure().kind == Failure::Kind::Aborted) {
        // The request becomes waiting again, so giveBack() can return it; the pace releases the
        // exit as for an answer instead of resting it.
        one->asking.reset();
        pace.answered(one->exit, one->engineIndex, now);
        return {};
    }
    AskerQueue::Answer answer = answerTo(*one);
    answer.reply = reply;
    // The exit's trouble: no reply, or a verification page instead of results.
    std::optional<Failure> trouble;
    if (!reply) {
        trouble = reply.failure();
    } else if (const Result<QStringList> read = one->engine.read(one->request.word, reply);
               !read && read.failure().kind == Failure::Kind::Blocked) {
        trouble = read.failure();
    }
    // Only failures that isExitFailure lays on the exit rest it, with refusals told apart for
    // pace.failed(); the rest goes out with the answer and, when a rest log is set, as a line.
    if (trouble && isExitFailure(*trouble)) {
        answer.reply = *trouble;
        answer.restMs = pace.failed(one->exit, one->engineIndex, now, isRefusal(*trouble));
        if (answer.restMs > 0 && setup.restLog)
            setup.restLog(restLine(pace.exit(one->exit).display(), answer.restMs,
                                   restReason(one->engine.label(), *trouble)));
    } else {
        pace.answered(one->exit, one->engineIndex, now);
        // Trouble not laid on the exit still reaches the run as a transport failure, with its
        // reason.
        if (trouble)
            answer.reply = Failure::transport(0, trouble->reason);
    }
    // Counted by the final answer: a 200 whose page reads as Blocked counts as failed, because
    // answer.reply was replaced.
    ++(answer.reply ? tally.answered : tally.failed);
    return send(one, answer);
}

AskerQueue::Answer Asker::answerTo(const Held& one) const
{
    AskerQueue::Answer answer;
    answer.run = one.request.run;
    answer.id = one.request.id;
    answer.attempt = one.request.attempt;
    answer.engine = one.request.engine.name;
    // An exit below 0 means none was chosen, as for a request start() could not build, and then
    // the answer names no exit.
    if (one.exit >= 0)
        answer.exit = setup.exitLabel + pace.exit(one.exit).display();
    return answer;
}

Result<void> Asker::send(std::deque<Held>::iterator& one, const AskerQueue::Answer& answer)
{
    const AskerQueue::AnswerFields fields = AskerQueue::encodeAnswer(answer);
    const QByteArray stream = one->stream;
    const QByteArray entry = one->entry;
    // Stream and entry are copied before the erase; `one` then points to the next held request,
    // for the caller's loop.
    one = held.erase(one);
    // To a run that has ended (its answer stream gone) nothing is sent: nil.
    const Result<Reply> sent =
        link.run({"XADD", AskerQueue::answersKey(setup.prefix, answer.run), "NOMKSTREAM", "*",
                  "answer", fields.answer, "body", fields.body});
    if (!sent)
        return sent.failure();
    // A refused answer (Redis out of memory) leaves the request pending, for a takeover.
    if (sent->isError())
        return redisFailure(link, *sent);
    // Reached after the answer was added, or after a nil reply for an ended run; in both cases the
    // request is acknowledged and deleted.
    return acknowledge(stream, entry);
}

Result<void> Asker::acknowledge(const QByteArray& stream, const QByteArray& entry)
{
    // XACK and XDEL go in one round trip; only the connection's failure is checked, not their
    // replies.
    const Result<QList<Reply>> done =
        link.runAll({{"XACK", stream, AskerQueue::groupName, entry}, {"XDEL", stream, entry}});
    if (!done)
        return done.failure();
    return {};
}

int Asker::waitMs(qint64 now) const
{
    // Starts from the longest poll and cuts it to the earliest time a waiting request's lane
    // frees, with 1 ms as the floor: lanes that free in 30 ms and 80 ms give 30.
    qint64 wait = Limits::Net::maxPollWaitMs;
    for (const Held& one : held) {
        if (one.asking)
            continue;
        if (const std::optional<qint64> at =
                pace.nextFreeAt(one.engineIndex, now, one.request.intervalMs))
            wait = std::min(wait, *at - now);
    }
    return static_cast<int>(std::clamp<qint64>(wait, 1, Limits::Net::maxPollWaitMs));
}

Result<void> Asker::giveBack()
{
    for (auto it = held.begin(); it != held.end();) {
        if (it->asking) {
            ++it;
            continue;
        }
        // Copied before the erase, because its stream, entry and JSON are still needed.
        const Held one = *it;
        it = held.erase(it);
        // Added again as a new entry of the same stream, then the old entry is acknowledged and
        // deleted, so any consumer can read it with ">".
        const Result<Reply> added =
            link.run({"XADD", one.stream, "NOMKSTREAM", "*", "request", one.json});
        if (!added)
            return added.failure();
        // Not put back (refused): it stays pending, for a takeover after its lease.
        if (added->isError())
            continue;
        if (Result<void> done = acknowledge(one.stream, one.entry); !done)
            return done;
    }
    return {};
}

Result<void> Asker::leave()
{
    if (Result<void> given = giveBack(); !given)
        return given;
    for (const Run& run : std::as_const(current)) {
        for (const QString& engine : run.engines) {
            const QByteArray stream = AskerQueue::requestsKey(setup.prefix, run.id, engine);
            // A consumer goes with its pending requests: one that still has some (taken before
            // a reconnection) stays, so that they are taken over.
            const Result<Reply> pending = link.run(
                {"XPENDING", stream, AskerQueue::groupName, "-", "+", "1", setup.consumer});
            if (!pending)
                return pending.failure();
            // An error (the stream or its group gone) or any pending entry keeps the consumer;
            // asking XPENDING for one entry is enough to learn whether any exist.
            if (pending->isError() || !pending->items.isEmpty())
                continue;
            link.run({"XGROUP", "DELCONSUMER", stream, AskerQueue::groupName, setup.consumer});
        }
    }
    return {};
}

namespace {

// How often a standing asker reads the list of runs, and how often it looks for requests
// while it has room.
constexpr qint64 runsEveryMs = 250;
// While there is room, the wait is cut to this, so new requests are found soon after they are
// added.
constexpr int lookEveryMs = 5;
// At most 256 runs are read from the hash; any others are left out of this asker's list.
constexpr qsizetype maxRuns = 256;

Result<QList<Asker::Run>> runsOn(RedisLink& link, const QByteArray& prefix)
{
    const Result<Reply> all = link.run({"HGETALL", AskerQueue::runsKey(prefix)});
    if (!all)
        return all.failure();
    if (all->isError())
        return redisFailure(link, *all);
    QList<Asker::Run> runs;
    // HGETALL gives field and value pairs one after the other; `i + 1 < size` ignores an odd last
    // item, and an entry with an invalid run id or an undecodable value is skipped.
    for (qsizetype i = 0; i + 1 < all->items.size() && runs.size() < maxRuns; i += 2) {
        const QByteArray& id = all->items.at(i).text;
        const std::optional<AskerQueue::RunEntry> entry =
            AskerQueue::decodeRunEntry(all->items.at(i + 1).text);
        if (AskerQueue::isRunId(id) && entry)
            runs.append({id, entry->leaseMs, entry->engines});
    }
    return runs;
}

} // namespace

void askRuns(const RedisAddress& address, const Asker::Setup& setup,
             const HttpClient::Cancel& cancel, const AskingHooks& hooks)
{
    // One session outlives every connection; replies to the requests of a lost Asker are dropped
    // by the waits that follow, and their entries stay pending until a takeover.
    HttpClient::Session session(&cancel);
    QElapsedTimer clock;
    clock.start();
    // Said once when Redis goes away, and once when the asker works again.
    bool saidLost = false;
    const auto say = [&](const QString& line) {
        if (hooks.say)
            hooks.say(line);
    };
    const auto lostWith = [&](const QString& reason) {
        if (!saidLost)
            say(QStringLiteral("Redis 不可用，每秒重试连接：%1").arg(reason));
        saidLost = true;
        // This wait doubles as the one-second pause before the next try; a stop ends it early.
        session.wait(1000, [](HttpClient::Session::Id, Result<HttpClient::Reply>) {});
    };
    while (!cancel.requested()) {
        Result<std::unique_ptr<RedisLink>> link = RedisLink::connect(address);
        if (!link) {
            lostWith(link.errorString());
            continue;
        }
        // Copied for each connection, so the rest log can fall back to hooks.say without touching
        // the caller's setup.
        Asker::Setup mine = setup;
        if (!mine.restLog)
            mine.restLog = hooks.say;
        Asker asker(**link, session, mine);
        // -runsEveryMs makes the first pass read the runs at once, because `now` starts at 0.
        qint64 lastRuns = -runsEveryMs;
        std::optional<Failure> lost;
        while (!lost && !cancel.requested()) {
            const qint64 now = clock.elapsed();
            if (now - lastRuns >= runsEveryMs) {
                lastRuns = now;
                Result<QList<Asker::Run>> runs = runsOn(**link, setup.prefix);
                if (!runs) {
                    lost = runs.failure();
                    break;
                }
                asker.setRuns(std::move(runs).value());
            }
            if (Result<void> stepped = asker.step(now); !stepped) {
                lost = stepped.failure();
                break;
            }
            if (saidLost) {
                say(QStringLiteral("Redis 已重新连接：%1").arg(address.display()));
                saidLost = false;
            }
            if (hooks.status)
                hooks.status({asker.counts(), asker.exitsAtWork(now), asker.exitsResting(now),
                              asker.holding(), asker.runs().size()});
            // The wait lasts until a lane frees, cut to lookEveryMs while there is room and runs
            // to read from.
            int wait = asker.waitMs(now);
            if (asker.hasRoom(now) && !asker.runs().isEmpty())
                wait = std::min(wait, lookEveryMs);
            session.wait(wait, [&](HttpClient::Session::Id id, Result<HttpClient::Reply> reply) {
                // Once the link is lost, replies that end later are skipped, and their requests
                // are not answered on this link.
                if (lost)
                    return;
                if (Result<void> sent = asker.ended(id, reply, clock.elapsed()); !sent)
                    lost = sent.failure();
            });
        }
        if (lost) {
            lostWith(lost->reason);
            continue;
        }
        // Stopped: what it holds goes back for the others.
        session.wait(0, [&](HttpClient::Session::Id id, Result<HttpClient::Reply> reply) {
            // Wait 0 hands over what has ended; with the Cancel requested, each request still
            // under way ends as aborted, and ended() makes it waiting again, so leave() gives it
            // back.
            asker.ended(id, reply, clock.elapsed());
        });
        // The outer loop then sees the stop and returns.
        asker.leave();
    }
}
