#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// Where the Redis of shared asking listens, and how to log in to it:
//   redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]
// PORT defaults to 6379 and DB to 0. USER and PASSWORD stand as written, %XX for a byte
// (%25 for '%'); the last '@' ends the password, so that it may hold '@', ':' or '/'. A
// password without a user name logs in as Redis's default user.
struct RedisAddress
{
    QByteArray host; // lower-cased; an IPv6 address in brackets
    int port = 6379;
    int database = 0;
    QByteArray user;     // empty: the default user
    QByteArray password; // empty: no login

    // The failure's reason (Failure::Kind::Invalid) never holds the password.
    static Result<RedisAddress> parse(QStringView text);

    // The address as a person reads it, the password as "***": "redis://:***@host:6379/2".
    QString display() const;

    bool operator==(const RedisAddress&) const = default;
};

// The Redis of shared asking: `commandLineOption` when given, else the setting
// KWGATHER_REDIS; none when both are empty. Refused as RedisAddress::parse refuses.
Result<std::optional<RedisAddress>> chosenRedis(const QString& commandLineOption);
