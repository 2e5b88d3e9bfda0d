#include "RedisAddress.h"

#include "AddressText.h"
#include "Settings.h"

#include <algorithm>

namespace {

// Every refusal of parse() goes through here, so each reason carries the same prefix.
Failure refuse(const QString& reason)
{
    return Failure::invalid(QStringLiteral("Redis 地址无效：") + reason);
}

} // namespace

Result<RedisAddress> RedisAddress::parse(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    // Only characters 0x21 to 0x7E pass, so any blank or non-ASCII character is refused, and
    // toLatin1 below loses nothing.
    const bool printable = std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f;
    });
    if (!printable)
        return refuse(
            QStringLiteral("只能由可打印的 ASCII 字符组成，不能有空白（其他字符写作 %XX）"));
    const QByteArray line = trimmed.toLatin1();
    constexpr QByteArrayView scheme = "redis://";
    // Only the lower-cased copy is compared; `line` keeps its case, so the password's letters stay
    // as written.
    if (!line.toLower().startsWith(scheme))
        return refuse(QStringLiteral("应写作 redis://[[用户名]:密码@]主机[:端口][/库号]"));
    QByteArray rest = line.mid(scheme.size());

    RedisAddress address;
    // The user information first: a password may hold '/'.
    if (const qsizetype at = rest.lastIndexOf('@'); at >= 0) {
        const QByteArray userInfo = rest.left(at);
        rest = rest.mid(at + 1);
        // The first ':' splits user from password, so a password may hold ':' but a user name
        // cannot; ":secret@" gives an empty user, the default one.
        const qsizetype colon = userInfo.indexOf(':');
        if (colon < 0)
            return refuse(QStringLiteral("用户名和密码应写作 [用户名]:密码@，缺少“:”和密码"));
        const std::optional<QByteArray> user = AddressText::percentDecoded(userInfo.left(colon));
        const std::optional<QByteArray> password =
            AddressText::percentDecoded(userInfo.mid(colon + 1));
        if (!user || !password)
            return refuse(
                QStringLiteral("用户名或密码中的“%”后应为两位十六进制数（“%”本身写作 %25）"));
        // Checked after decoding, because an empty password in RedisAddress means no login at all.
        if (password->isEmpty())
            return refuse(QStringLiteral("密码为空"));
        if (AddressText::holdsControlByte(*user) || AddressText::holdsControlByte(*password))
            return refuse(QStringLiteral("用户名或密码中有控制字符"));
        address.user = *user;
        address.password = *password;
    }
    QByteArray database;
    // The first '/' after the host starts the database: "h:6380/12" leaves rest "h:6380" and
    // database "12".
    if (const qsizetype slash = rest.indexOf('/'); slash >= 0) {
        database = rest.mid(slash + 1);
        rest = rest.left(slash);
    }
    if (rest.contains('?') || rest.contains('#') || database.contains('?') ||
        database.contains('#'))
        return refuse(QStringLiteral("不能有查询或“#”"));
    // AddressText parses host and port, with 6379 when no port is written; its reason is passed on
    // under this file's prefix.
    const Result<AddressText::HostPort> where = AddressText::parseHostPort(rest, QString(), 6379);
    if (!where)
        return refuse(where.failure().reason);
    address.host = where->host;
    address.port = where->port;
    // An empty database, as in "host/", keeps database 0.
    if (!database.isEmpty()) {
        // Five digits at most keeps toInt in range before the value check: "65536" passes the
        // digit test and is refused by its value, "123456" by its length, and a sign fails the
        // digit test.
        const bool numeric =
            database.size() <= 5 && std::all_of(database.begin(), database.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
        if (!numeric || database.toInt() > 65535)
            return refuse(QStringLiteral("库号应为 0 到 65535，而不是“%1”")
                              .arg(QString::fromLatin1(database)));
        address.database = database.toInt();
    }
    return address;
}

QString RedisAddress::display() const
{
    QByteArray text = "redis://";
    if (!password.isEmpty())
        text += user.toPercentEncoding() + ":***@";
    text += host + ':' + QByteArray::number(port);
    // Database 0 is left out, because parse() takes it when none is written.
    if (database != 0)
        text += '/' + QByteArray::number(database);
    return QString::fromLatin1(text);
}

Result<std::optional<RedisAddress>> chosenRedis(const QString& commandLineOption)
{
    // An empty option falls back to the setting; when both are empty the result is an empty
    // optional, not a failure.
    const QString text = commandLineOption.isEmpty() ? Settings::redisAddress() : commandLineOption;
    if (text.isEmpty())
        return std::optional<RedisAddress>();
    Result<RedisAddress> address = RedisAddress::parse(text);
    if (!address)
        return address.failure();
    return std::optional<RedisAddress>(std::move(address).value());
}
