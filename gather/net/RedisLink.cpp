/*
 * Wraps a hiredis context as one blocking connection. connect() opens it, then logs in and checks
 * it with a first batch sent through runAll(). runAll() appends every command before it reads the
 * replies back in order. Each reply is copied out of hiredis's objects into RedisLink::Reply and
 * freed at once. The context's err field is the shared state: once hiredis or runAll() sets it,
 * broken() is true and every later call returns lost()'s Failure without touching the socket.
 */
#include "RedisLink.h"

#include <hiredis/hiredis.h>

#include <sys/time.h>

#include <cstdio>

#include <vector>

namespace {

// Splits milliseconds into a timeval's seconds and microseconds: 2500 gives 2 s and 500000 µs.
timeval timeOf(int milliseconds)
{
    return {milliseconds / 1000, (milliseconds % 1000) * 1000};
}

// A null reply, and every type not listed below (nil among them), becomes a Nil Reply.
RedisLink::Reply toReply(const redisReply* reply)
{
    RedisLink::Reply result;
    if (!reply)
        return result;
    switch (reply->type) {
    case REDIS_REPLY_STRING:
        result.type = RedisLink::Reply::Type::Text;
        result.text = QByteArray(reply->str, static_cast<qsizetype>(reply->len));
        break;
    case REDIS_REPLY_STATUS:
        result.type = RedisLink::Reply::Type::Status;
        result.text = QByteArray(reply->str, static_cast<qsizetype>(reply->len));
        break;
    case REDIS_REPLY_ERROR:
        result.type = RedisLink::Reply::Type::Error;
        result.text = QByteArray(reply->str, static_cast<qsizetype>(reply->len));
        break;
    case REDIS_REPLY_INTEGER:
        result.type = RedisLink::Reply::Type::Integer;
        result.integer = reply->integer;
        break;
    case REDIS_REPLY_ARRAY:
        result.type = RedisLink::Reply::Type::List;
        // Arrays nest, so each element goes through this same function and a stream read keeps its
        // shape of lists within lists.
        result.items.reserve(static_cast<qsizetype>(reply->elements));
        for (size_t i = 0; i < reply->elements; ++i)
            result.items.append(toReply(reply->element[i]));
        break;
    default:
        break;
    }
    return result;
}

// An error reply that refuses a login: a wrong user or password, or none where one is needed.
bool refusesLogin(const RedisLink::Reply& reply)
{
    // Decided from the error's leading code, or from a phrase within its text, because these error
    // replies carry no other mark.
    return reply.isError() && (reply.text.startsWith("WRONGPASS") ||
                               reply.text.startsWith("NOAUTH") || reply.text.startsWith("NOPERM") ||
                               reply.text.contains("AUTH <password> called without"));
}

} // namespace

RedisLink::RedisLink(redisContext* context, RedisAddress address)
    : context(context), where(std::move(address))
{
}

RedisLink::~RedisLink()
{
    // The link owns the context and frees it only here, also when err is set.
    if (context)
        redisFree(context);
}

Result<std::unique_ptr<RedisLink>> RedisLink::connect(const RedisAddress& address, int timeoutMs)
{
    QByteArray host = address.host;
    // The host is passed without the brackets RedisAddress keeps: "[::1]" becomes "::1".
    if (host.startsWith('['))
        host = host.mid(1, host.size() - 2);
    redisContext* context =
        redisConnectWithTimeout(host.constData(), address.port, timeOf(timeoutMs));
    // hiredis returns null only when it cannot allocate a context; a refused or timed-out
    // connection comes back as a context with err set, handled below.
    if (!context)
        return Failure::transport(0, QStringLiteral("无法连接 Redis %1").arg(address.display()));
    // Wrapped before err is checked, so that lost() can word the failure and the destructor frees
    // the context on every return.
    std::unique_ptr<RedisLink> link(new RedisLink(context, address));
    if (context->err)
        return link->lost();
    // The server's text is quoted with the password masked wherever it appears, and cut to 200
    // characters.
    const auto refusal = [&](const Reply& reply) {
        QString said = QString::fromUtf8(reply.text);
        if (!address.password.isEmpty())
            said.replace(QString::fromUtf8(address.password), QStringLiteral("***"));
        return Failure::refused(
            QStringLiteral("Redis %1 拒绝登录：%2").arg(address.display(), said.left(200)));
    };
    // One round trip: AUTH with the password alone logs in as the default user, AUTH with user and
    // password as that user; SELECT is sent only for a database other than 0, and PING comes last
    // to check that the server answers.
    QList<Command> start;
    if (!address.password.isEmpty()) {
        start.append(address.user.isEmpty() ? Command{"AUTH", address.password}
                                            : Command{"AUTH", address.user, address.password});
    }
    if (address.database != 0)
        start.append({"SELECT", QByteArray::number(address.database)});
    start.append({"PING"});
    // A round trip that fails is already a transport failure, worded by lost().
    const Result<QList<Reply>> replies = link->runAll(start, timeoutMs);
    if (!replies)
        return replies.failure();
    // Replies are checked in order, so the first error decides; a refused AUTH wins over the
    // errors that the commands after it then get.
    for (const Reply& reply : *replies) {
        if (refusesLogin(reply))
            return refusal(reply);
        // Still loading its data: it will answer soon.
        if (reply.isError() && reply.text.startsWith("LOADING"))
            return Failure::transport(
                0, QStringLiteral("Redis %1 正在载入数据").arg(address.display()));
        // Any other error reply fails the connection as Invalid, not as a refusal or as a
        // transport failure.
        if (reply.isError())
            return Failure::invalid(QStringLiteral("Redis %1 拒绝了连接：%2")
                                        .arg(address.display(), QString::fromUtf8(reply.text)));
    }
    return link;
}

bool RedisLink::broken() const
{
    // hiredis never clears err, and nothing here does either, so a link that breaks stays broken.
    return !context || context->err != 0;
}

Failure RedisLink::lost() const
{
    // errstr is read only while err is set; otherwise a fixed reason is used. The server is named
    // through display(), so the password stays out of the message.
    const QString reason = context && context->err ? QString::fromLocal8Bit(context->errstr)
                                                   : QStringLiteral("连接已断开");
    return Failure::transport(0, QStringLiteral("Redis %1：%2").arg(where.display(), reason));
}

void RedisLink::setTimeout(int timeoutMs)
{
    // redisSetTimeout runs only when the value changes; timeoutSet starts at -1, so the first
    // command of the link sets it.
    if (timeoutMs == timeoutSet)
        return;
    redisSetTimeout(context, timeOf(timeoutMs));
    timeoutSet = timeoutMs;
}

Result<RedisLink::Reply> RedisLink::run(const Command& command, int timeoutMs)
{
    Result<QList<Reply>> replies = runAll({command}, timeoutMs);
    if (!replies)
        return replies.failure();
    // runAll() gives one reply per command, so the single command here yields exactly one reply
    // for takeFirst.
    return std::move(replies).value().takeFirst();
}

Result<QList<RedisLink::Reply>> RedisLink::runAll(const QList<Command>& commands, int timeoutMs)
{
    // A broken link sends nothing and repeats the failure it already recorded.
    if (broken())
        return lost();
    setTimeout(timeoutMs);
    // Every command is appended to hiredis's output buffer first; the first redisGetReply sends
    // them all, so the whole batch costs one round trip.
    for (const Command& command : commands) {
        std::vector<const char*> arguments;
        std::vector<size_t> lengths;
        // The pointers stay valid while the caller's `command` lives; the explicit lengths let
        // arguments hold NUL bytes.
        for (const QByteArray& argument : command) {
            arguments.push_back(argument.constData());
            lengths.push_back(static_cast<size_t>(argument.size()));
        }
        // When the append fails, hiredis has set err, and lost() reports it.
        if (redisAppendCommandArgv(context, static_cast<int>(arguments.size()), arguments.data(),
                                   lengths.data()) != REDIS_OK)
            return lost();
    }
    QList<Reply> replies;
    replies.reserve(commands.size());
    // One reply is read per command, in the order sent, and the timeout set above bounds each
    // read.
    for (qsizetype i = 0; i < commands.size(); ++i) {
        void* raw = nullptr;
        if (redisGetReply(context, &raw) != REDIS_OK || !raw) {
            if (raw)
                freeReplyObject(raw);
            // A failed read leaves the connection out of step: it is not used again.
            if (!context->err) {
                // err is forced when hiredis gave no reply without recording an error, so that
                // broken() holds from now on and lost() has a reason to give.
                context->err = REDIS_ERR_IO;
                std::snprintf(context->errstr, sizeof context->errstr, "no reply");
            }
            return lost();
        }
        // The reply is copied before the hiredis object is freed; for an array, freeReplyObject
        // also frees its elements.
        replies.append(toReply(static_cast<const redisReply*>(raw)));
        freeReplyObject(raw);
    }
    return replies;
}
