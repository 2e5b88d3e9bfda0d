#pragma once

#include "RedisAddress.h"
#include "Result.h"

#include <QByteArray>
#include <QList>

#include <memory>

struct redisContext;

// One connection to a Redis server, logged in and on its database: commands as argument
// lists (binary-safe), one at a time or several in one round trip. Once the connection
// fails every further command fails; a new link is made to go on. Error replies are values
// (a command may fail on its own, as XACK on a stream that is gone); only the connection's
// failure is a Failure. Messages name the server by RedisAddress::display, never with the
// password.
class RedisLink
{
public:
    struct Reply
    {
        enum class Type { Nil, Integer, Text, Status, Error, List };
        Type type = Type::Nil;
        long long integer = 0;
        QByteArray text; // Text, Status and Error
        QList<Reply> items;

        bool isError() const { return type == Type::Error; }
        bool isNil() const { return type == Type::Nil; }
        bool isList() const { return type == Type::List; }
    };
    using Command = QList<QByteArray>;

    // Connects within `timeoutMs`, logs in when the address has a password, selects its
    // database and checks that the server answers. Failure::refused when the server refuses
    // the login or asks for one that was not given; Failure::transport when it cannot be
    // reached or does not answer.
    static Result<std::unique_ptr<RedisLink>> connect(const RedisAddress& address,
                                                      int timeoutMs = 5000);
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    // Runs one command; a command that blocks on the server (XREADGROUP ... BLOCK) needs a
    // `timeoutMs` beyond its own time.
    Result<Reply> run(const Command& command, int timeoutMs = defaultTimeoutMs);
    // Sends the commands together and reads their replies, in order.
    Result<QList<Reply>> runAll(const QList<Command>& commands, int timeoutMs = defaultTimeoutMs);

    const RedisAddress& address() const { return where; }
    bool broken() const;

    static constexpr int defaultTimeoutMs = 10'000;

private:
    RedisLink(redisContext* context, RedisAddress address);
    Failure lost() const;
    void setTimeout(int timeoutMs);

    redisContext* context = nullptr;
    RedisAddress where;
    int timeoutSet = -1;
};
