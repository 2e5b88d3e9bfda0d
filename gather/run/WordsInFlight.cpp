#include "WordsInFlight.h"

#include "Asker.h"
#include "AskerQueue.h"
#include "Trace.h"
#include "net/HttpClient.h"
#include "net/RedisLink.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

namespace WordsInFlight {

namespace {

using LevelWalk::NextWord;
using Outcome = LevelWalk::Tick::Outcome;
using Reply = RedisLink::Reply;

// A shared walk asks a request this many times at most, through whatever exits take it.
constexpr int sharedAttempts = 3;
// How often a shared walk looks for answers, and its own exits for requests, while it waits.
constexpr int sharedPollMs = 5;
// How often the streams are kept alive, and the askers at work counted.
constexpr qint64 keepAliveEveryMs = 20'000;
constexpr qint64 countAskersEveryMs = 1000;
// Answers read at once: each may hold a page of up to Limits::Net::maxBodyBytes.
constexpr char answersAtOnce[] = "8";
// An asker counts as at work when it holds requests or asked for some this recently.
constexpr qint64 askerSeenMs = 5000;

// What a walk that shares its requests through Redis keeps.
struct Shared
{
    std::unique_ptr<RedisLink> link;
    QByteArray prefix;
    QByteArray run;
    QList<QByteArray> requests; // one stream per engine, in the engines' order
    QByteArray answers;
    QByteArray consumer;
    QByteArray lastAnswer = "0-0";
    std::optional<Asker> asker; // the run's own exits
    qint64 lastKeepAlive = 0;
    qint64 lastCount = -countAskersEveryMs;
    std::optional<Failure> failure; // Redis failed
};

// One engine's request of one word.
struct EngineRequest
{
    enum class State { NotAsked, Waiting, Asking, Done };
    State state = State::NotAsked;
    HttpClient::Request request;
    std::optional<Result<QStringList>> answer;
    QList<qsizetype> failedOn; // the exits it failed through, in order
    qsizetype exit = -1;       // the exit asking it
    int attempt = 0;           // shared: the times it was put on the stream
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
        if (setup.redis) {
            if (const std::optional<Outcome> failed = openShared())
                return *failed;
        }
        const Outcome outcome = walk();
        // Its keys go with the run, unless Redis is what failed.
        if (shared && shared->link && !shared->link->broken())
            closeShared();
        return outcome;
    }

private:
    Outcome walk()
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
            if (shared) {
                if (const std::optional<Outcome> failed = pumpShared(now))
                    return *failed;
                if (tickets.front().open == 0)
                    continue;
            } else {
                dispatch(now);
            }
            if (shared) {
                if (setup.gauge) {
                    setup.gauge->exitsAtWork = shared->asker->exitsAtWork(now);
                    setup.gauge->exitsResting = shared->asker->exitsResting(now);
                    setup.gauge->inFlight = static_cast<qsizetype>(tickets.size());
                }
            } else if (setup.gauge) {
                setup.gauge->exitsAtWork = pace.atWork(now);
                setup.gauge->exitsResting = pace.resting(now);
                setup.gauge->inFlight = static_cast<qsizetype>(tickets.size());
            }
            // A word with nothing to ask is committed at once.
            if (tickets.front().open == 0)
                continue;
            const auto ended = [this](HttpClient::Session::Id id, Result<HttpClient::Reply> reply) {
                if (!shared) {
                    take(id, std::move(reply));
                    return;
                }
                if (Result<void> sent = shared->asker->ended(id, reply, clock.elapsed());
                    !sent && !shared->failure)
                    shared->failure = sent.failure();
            };
            const int wait =
                shared ? std::min(sharedPollMs, shared->asker->waitMs(now)) : waitMs(now);
            if (session.wait(wait, ended) == HttpClient::TransferLoop::End::Aborted)
                return Outcome::Aborted;
            if (shared && shared->failure)
                return failShared(*shared->failure);
        }
    }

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

    // Makes the run's streams and its entry among the runs, and the asker of its own exits.
    std::optional<Outcome> openShared()
    {
        shared = std::make_unique<Shared>();
        Result<std::unique_ptr<RedisLink>> link = RedisLink::connect(*setup.redis);
        if (!link)
            return failShared(link.failure());
        shared->link = std::move(link).value();
        shared->prefix = AskerQueue::keyPrefix();
        shared->run = AskerQueue::newRunId();
        QList<RedisLink::Command> streams;
        for (const Engine& engine : context.engines) {
            shared->requests.append(
                AskerQueue::requestsKey(shared->prefix, shared->run, engine.name()));
            streams.append({"XGROUP", "CREATE", shared->requests.constLast(), AskerQueue::groupName,
                            "$", "MKSTREAM"});
        }
        shared->answers = AskerQueue::answersKey(shared->prefix, shared->run);
        shared->consumer = "run-" + shared->run;
        // The streams first, so that an asker that finds the run finds them.
        streams.append({"XGROUP", "CREATE", shared->answers, "run", "$", "MKSTREAM"});
        const Result<QList<Reply>> made = shared->link->runAll(streams);
        if (!made)
            return failShared(made.failure());
        for (const Reply& reply : *made) {
            if (reply.isError())
                return failShared(Failure::transport(0, QString::fromUtf8(reply.text.left(200))));
        }
        if (const std::optional<Failure> kept = keepAlive(0))
            return failShared(*kept);
        forgetDeadRuns();
        Asker::Setup askerSetup;
        askerSetup.exits = setup.exits;
        askerSetup.rests = setup.rests;
        askerSetup.prefix = shared->prefix;
        askerSetup.consumer = shared->consumer;
        shared->asker.emplace(*shared->link, session, askerSetup);
        shared->asker->setRuns({runEntry()});
        trace(QStringLiteral("Redis：%1，运行 %2")
                  .arg(setup.redis->display(), QString::fromLatin1(shared->run)));
        return std::nullopt;
    }

    // Runs whose machine died stay in the list of runs after their streams expired: they
    // are taken out, so that the list holds runs under way.
    void forgetDeadRuns()
    {
        const QByteArray runs = AskerQueue::runsKey(shared->prefix);
        const Result<Reply> all = shared->link->run({"HGETALL", runs});
        if (!all || all->items.size() > 2000)
            return;
        for (qsizetype i = 0; i + 1 < all->items.size(); i += 2) {
            const QByteArray& run = all->items.at(i).text;
            if (run == shared->run)
                continue;
            const std::optional<AskerQueue::RunEntry> entry =
                AskerQueue::decodeRunEntry(all->items.at(i + 1).text);
            const Result<Reply> exists =
                entry && AskerQueue::isRunId(run)
                    ? shared->link->run(
                          {"EXISTS", AskerQueue::requestsKey(shared->prefix, run,
                                                             entry->engines.constFirst())})
                    : Result<Reply>(Reply{});
            if (exists && exists->integer == 0)
                shared->link->run({"HDEL", runs, run});
        }
    }

    qint64 leaseMs() const
    {
        return intervalMs() + context.timeoutSeconds * 1000 + AskerQueue::leaseMarginMs;
    }

    Asker::Run runEntry() const
    {
        QStringList names;
        for (const Engine& engine : context.engines)
            names.append(engine.name());
        return {shared->run, leaseMs(), names};
    }

    // The streams live on while the run does; its entry among the runs says its lease.
    std::optional<Failure> keepAlive(qint64 now)
    {
        shared->lastKeepAlive = now;
        const QByteArray life = QByteArray::number(AskerQueue::keysLifeMs);
        const Asker::Run entry = runEntry();
        QList<RedisLink::Command> commands;
        for (const QByteArray& stream : std::as_const(shared->requests) + QList{shared->answers})
            commands.append({"PEXPIRE", stream, life});
        commands.append({"HSET", AskerQueue::runsKey(shared->prefix), shared->run,
                         AskerQueue::encodeRunEntry({entry.leaseMs, entry.engines})});
        const Result<QList<Reply>> kept = shared->link->runAll(commands);
        if (!kept)
            return kept.failure();
        // Streams that are gone (expired while the run was suspended, or removed by hand)
        // would lose every request and answer: the run ends as a failure does.
        for (qsizetype i = 0; i + 1 < kept->size(); ++i) {
            if (kept->at(i).integer != 1)
                return Failure::transport(0, QStringLiteral("本次运行在 Redis 中的流已不在"));
        }
        if (kept->constLast().isError())
            return Failure::transport(0, QString::fromUtf8(kept->constLast().text.left(200)));
        if (shared->asker)
            shared->asker->setRuns({entry});
        return std::nullopt;
    }

    void closeShared()
    {
        if (!shared->link)
            return;
        RedisLink::Command remove{"DEL", shared->answers};
        remove += shared->requests;
        shared->link->runAll({remove, {"HDEL", AskerQueue::runsKey(shared->prefix), shared->run}});
    }

    // Redis failed: the walk fails as a request that failed for good does, its position
    // after the last commit.
    Outcome failShared(const Failure& why)
    {
        if (shared)
            shared->failure = why;
        const QString line = QStringLiteral("Redis 不可用，采集终止：%1").arg(why.reason);
        if (context.log)
            context.log(line);
        LevelWalk::Tick tick;
        tick.outcome = Outcome::Failed;
        tick.failure = Failure::transport(why.curlCode, line);
        tick.failure->source = QStringLiteral("Redis");
        report(tick, tickets.empty() ? QString() : tickets.front().word);
        return Outcome::Failed;
    }

    // One round of the shared walk: the waiting requests go on the stream, the run's exits
    // take what they may, and the answers that came are read.
    std::optional<Outcome> pumpShared(qint64 now)
    {
        if (const std::optional<Failure> posted = post(); posted)
            return failShared(*posted);
        if (Result<void> stepped = shared->asker->step(now); !stepped)
            return failShared(stepped.failure());
        if (const std::optional<Failure> read = readAnswers(); read)
            return failShared(*read);
        if (now - shared->lastKeepAlive >= keepAliveEveryMs) {
            if (const std::optional<Failure> kept = keepAlive(now))
                return failShared(*kept);
        }
        if (setup.gauge && now - shared->lastCount >= countAskersEveryMs) {
            shared->lastCount = now;
            QList<RedisLink::Command> looks;
            for (const QByteArray& stream : std::as_const(shared->requests))
                looks.append({"XINFO", "CONSUMERS", stream, AskerQueue::groupName});
            const Result<QList<Reply>> consumers = shared->link->runAll(looks);
            if (!consumers)
                return failShared(consumers.failure());
            setup.gauge->askersAtWork = askersAtWork(*consumers);
        }
        return std::nullopt;
    }

    // The consumers of the engines' streams, other than the run's own, that hold requests or
    // asked for some lately.
    qsizetype askersAtWork(const QList<Reply>& streams) const
    {
        QSet<QByteArray> atWork;
        for (const Reply& consumers : streams) {
            for (const Reply& consumer : consumers.items) {
                QByteArray name;
                long long pending = 0;
                long long idle = askerSeenMs;
                for (qsizetype i = 0; i + 1 < consumer.items.size(); i += 2) {
                    const QByteArray& key = consumer.items.at(i).text;
                    const Reply& value = consumer.items.at(i + 1);
                    if (key == "name")
                        name = value.text;
                    else if (key == "pending")
                        pending = value.integer;
                    else if (key == "idle")
                        idle = value.integer;
                }
                if (name != shared->consumer && (pending > 0 || idle < askerSeenMs))
                    atWork.insert(name);
            }
        }
        return atWork.size();
    }

    // Puts every waiting request on the stream, in walk order.
    std::optional<Failure> post()
    {
        QList<RedisLink::Command> commands;
        QList<std::pair<qint64, qsizetype>> posted;
        for (auto& ticketOf : tickets) {
            if (failedAt && ticketOf.number > *failedAt)
                break;
            for (qsizetype engine = 0; engine < ticketOf.perEngine.size(); ++engine) {
                EngineRequest& slot = ticketOf.perEngine[engine];
                if (slot.state != EngineRequest::State::Waiting)
                    continue;
                AskerQueue::Request request;
                request.run = shared->run;
                request.id = QByteArray::number(ticketOf.number) + '.' + QByteArray::number(engine);
                request.attempt = slot.attempt + 1;
                request.word = ticketOf.word;
                request.engine = context.engines.at(engine).definition();
                // The origin this run asks, its own settings applied.
                if (const Result<QString> origin = engineOrigin(request.engine))
                    request.engine.origin = *origin;
                request.intervalMs = intervalMs();
                request.timeoutSeconds = context.timeoutSeconds;
                commands.append({"XADD", shared->requests.at(engine), "NOMKSTREAM", "*", "request",
                                 AskerQueue::encodeRequest(request)});
                posted.append({ticketOf.number, engine});
            }
        }
        if (commands.isEmpty())
            return std::nullopt;
        const Result<QList<Reply>> added = shared->link->runAll(commands);
        if (!added)
            return added.failure();
        for (const Reply& reply : *added) {
            // Refused (out of memory, read-only) or a stream that is gone: the request is not
            // on the stream, and nobody would ever answer it.
            if (reply.isError() || reply.isNil())
                return Failure::transport(0, reply.isError()
                                                 ? QString::fromUtf8(reply.text.left(200))
                                                 : QStringLiteral("本次运行在 Redis 中的流已不在"));
        }
        for (const auto& [number, engine] : posted) {
            EngineRequest& slot = ticket(number).perEngine[engine];
            slot.state = EngineRequest::State::Asking;
            ++slot.attempt;
            pending[static_cast<size_t>(engine)].erase(number);
        }
        return std::nullopt;
    }

    // Takes the answers that have come, each checked against what was asked.
    std::optional<Failure> readAnswers()
    {
        const Result<Reply> read = shared->link->run(
            {"XREAD", "COUNT", answersAtOnce, "STREAMS", shared->answers, shared->lastAnswer});
        if (!read)
            return read.failure();
        if (read->isError())
            return Failure::transport(0, QString::fromUtf8(read->text.left(200)));
        RedisLink::Command done{"XDEL", shared->answers};
        for (const Reply& stream : read->items) {
            if (stream.items.size() != 2)
                continue;
            for (const Reply& entry : stream.items.at(1).items) {
                if (entry.items.size() != 2)
                    continue;
                const QByteArray& id = entry.items.at(0).text;
                shared->lastAnswer = id;
                done.append(id);
                QList<QByteArray> fields;
                for (const Reply& field : entry.items.at(1).items)
                    fields.append(field.text);
                const std::optional<QByteArray> answer = AskerQueue::fieldOf(fields, "answer");
                const QByteArray body = AskerQueue::fieldOf(fields, "body").value_or(QByteArray());
                Result<AskerQueue::Answer> decoded =
                    answer ? AskerQueue::decodeAnswer(*answer, body)
                           : Result<AskerQueue::Answer>(
                                 Failure::invalid(QStringLiteral("没有 answer 字段")));
                const QString dropped =
                    decoded ? takeAnswer(std::move(decoded).value()) : decoded.errorString();
                if (!dropped.isEmpty())
                    trace(QStringLiteral("Redis：丢弃回答 %1：%2")
                              .arg(AskerQueue::shownText(QString::fromLatin1(id)),
                                   AskerQueue::shownText(dropped)));
            }
        }
        if (done.size() > 2) {
            if (const Result<Reply> deleted = shared->link->run(done); !deleted)
                return deleted.failure();
        }
        return std::nullopt;
    }

    // An answer that was checked: taken as the reply of its request, or why it is dropped.
    QString takeAnswer(AskerQueue::Answer answer)
    {
        if (answer.run != shared->run)
            return QStringLiteral("不是本次运行的");
        const qsizetype dot = answer.id.indexOf('.');
        bool numberOk = false;
        bool engineOk = false;
        const qint64 number = answer.id.left(dot).toLongLong(&numberOk);
        const qsizetype engineIndex = answer.id.mid(dot + 1).toLongLong(&engineOk);
        if (!numberOk || !engineOk || tickets.empty() || number < tickets.front().number ||
            number >= nextNumber || engineIndex < 0 || engineIndex >= context.engines.size())
            return QStringLiteral("没有请求 %1").arg(QString::fromLatin1(answer.id));
        Ticket& owner = ticket(number);
        EngineRequest& slot = owner.perEngine[engineIndex];
        const Engine& engine = context.engines.at(engineIndex);
        if (answer.engine != engine.name())
            return QStringLiteral("请求 %1 问的是 %2，不是 %3")
                .arg(QString::fromLatin1(answer.id), engine.name(),
                     AskerQueue::shownText(answer.engine));
        if (slot.state != EngineRequest::State::Asking || slot.attempt != answer.attempt)
            return QStringLiteral("请求 %1 第 %2 次的回答已迟或重复")
                .arg(QString::fromLatin1(answer.id))
                .arg(answer.attempt);
        const std::function<bool()> stop = [this] { return stopped(); };
        Result<QStringList> phrases = answer.reply
                                          ? engine.read(owner.word, answer.reply, nullptr, stop)
                                          : Result<QStringList>(answer.reply.failure());
        if (phrases || !isExitFailure(phrases.failure())) {
            settle(owner, slot, std::move(phrases));
            return {};
        }
        const Failure& why = phrases.failure();
        if (answer.restMs > 0 && context.log)
            context.log(restLine(answer.exit, answer.restMs, restReason(engine.label(), why)));
        if (slot.attempt < sharedAttempts) {
            slot.state = EngineRequest::State::Waiting;
            pending[static_cast<size_t>(engineIndex)].insert(number);
            return {};
        }
        settle(owner, slot, std::move(phrases));
        return {};
    }

    // The request's answer is final: phrases, or the failure that fails its word's tick.
    void settle(Ticket& owner, EngineRequest& slot, Result<QStringList> phrases)
    {
        const bool failed = !phrases && phrases.failure().kind != Failure::Kind::Aborted;
        slot.answer = std::move(phrases);
        slot.state = EngineRequest::State::Done;
        --owner.open;
        if (failed)
            failedAt = failedAt ? std::min(*failedAt, owner.number) : owner.number;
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
                    context.log(restLine(pace.exit(slot.exit).display(), restMs,
                                         restReason(engine.label(), why)));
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
    std::unique_ptr<Shared> shared; // when the requests go through Redis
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

} // namespace WordsInFlight
