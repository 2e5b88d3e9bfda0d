#include "Exit.h"

#include "AddressText.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

using AddressText::canonicalAddress;
using AddressText::holdsControlByte;
using AddressText::percentDecoded;

Failure refuse(const QString& reason)
{
    return Failure::invalid(reason);
}

Result<Exit> parseSource(const QByteArray& rest)
{
    // A bare "source" arrives here with empty text and is refused. A valid address is stored in
    // canonical form.
    const std::optional<QByteArray> address = canonicalAddress(rest);
    if (!address)
        return refuse(QStringLiteral("source 后应为本机的一个 IPv4 或 IPv6 地址，而不是“%1”")
                          .arg(QString::fromLatin1(rest)));
    return Exit{Exit::Kind::Source, *address, {}, {}};
}

// "USER:PASSWORD" of a proxy address, decoded into `exit`; the reason when it is not valid.
std::optional<QString> readUserInfo(const QByteArray& userInfo, Exit& exit)
{
    // The first colon splits the two parts, so a password may hold ':' but a user name needs %3A
    // for one.
    const qsizetype colon = userInfo.indexOf(':');
    if (colon < 0)
        return QStringLiteral("用户名和密码应写作 user:password@，缺少“:”和密码");
    const std::optional<QByteArray> user = percentDecoded(userInfo.left(colon));
    const std::optional<QByteArray> password = percentDecoded(userInfo.mid(colon + 1));
    if (!user || !password)
        return QStringLiteral("用户名或密码中的“%”后应为两位十六进制数（“%”本身写作 %25）");
    // Checked after decoding, so neither part may be empty.
    if (user->isEmpty())
        return QStringLiteral("用户名为空");
    if (password->isEmpty())
        return QStringLiteral("密码为空");
    // Also after decoding, so "%0A" is refused like a raw line end.
    if (holdsControlByte(*user) || holdsControlByte(*password))
        return QStringLiteral("用户名或密码中有控制字符");
    exit.user = *user;
    exit.password = *password;
    return std::nullopt;
}

Result<Exit> parseProxy(const QByteArray& scheme, const QByteArray& rest)
{
    Exit exit;
    exit.kind = Exit::Kind::Proxy;
    // The last '@' ends the user information, so that a password may hold '@', ':' or '/'.
    const qsizetype at = rest.lastIndexOf('@');
    QByteArray hostPort = at < 0 ? rest : rest.mid(at + 1);
    if (at >= 0) {
        if (const std::optional<QString> reason = readUserInfo(rest.left(at), exit))
            return refuse(*reason);
    }
    if (hostPort.endsWith('/'))
        hostPort.chop(1);
    if (hostPort.contains('/') || hostPort.contains('?') || hostPort.contains('#'))
        return refuse(QStringLiteral("代理地址只有主机和端口，不能有路径、查询或“#”"));

    const Result<AddressText::HostPort> where =
        AddressText::parseHostPort(hostPort, QStringLiteral("代理"));
    if (!where)
        return where.failure();
    exit.address = scheme + "://" + where->host + ':' + QByteArray::number(where->port);
    return exit;
}

} // namespace

Result<Exit> Exit::parse(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    // Only printable ASCII (and blanks): anything else is a slip, and a host or password
    // outside ASCII is written with %XX or in its ASCII form.
    const bool printable = std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) {
        // A tab is allowed because it may separate "source" from its address.
        return (c.unicode() >= 0x20 && c.unicode() < 0x7f) || c == QLatin1Char('\t');
    });
    if (!printable)
        return refuse(QStringLiteral("只能由可打印的 ASCII 字符组成（其他字符写作 %XX）"));
    // Lossless, as every character is ASCII by now.
    const QByteArray line = trimmed.toLatin1();

    // Exact, case-sensitive words. Surrounding blanks are already gone, so "source " is matched
    // here too.
    if (line == "direct")
        return Exit{};
    if (line == "source")
        return parseSource({});
    // Blanks and then anything, which parseSource checks. "sourcex" does not match and is refused
    // below as a malformed line.
    static const QRegularExpression sourceLine(QStringLiteral("^source[ \\t]+(.*)$"));
    if (const QRegularExpressionMatch match = sourceLine.match(QString::fromLatin1(line));
        match.hasMatch())
        return parseSource(match.captured(1).toLatin1());

    const qsizetype separator = line.indexOf("://");
    // The scheme is named in a refusal only when it looks like one, so that a line such as
    // "user:password@ftp://..." never shows its password.
    static const QRegularExpression schemeName(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    const QByteArray scheme = separator < 0 ? QByteArray() : line.left(separator).toLower();
    if (separator < 0 || !schemeName.match(QString::fromLatin1(scheme)).hasMatch())
        return refuse(
            QStringLiteral("应为 direct、source 地址或代理地址（如 socks5://主机:1080）"));
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
        return refuse(QStringLiteral("不支持的代理类型“%1”（可用 http、https、socks5、socks5h）")
                          .arg(QString::fromLatin1(scheme)));
    const QByteArray rest = line.mid(separator + 3);
    // Blanks are checked before the credentials are split, so a password cannot hold a raw blank.
    if (rest.contains(' ') || rest.contains('\t'))
        return refuse(QStringLiteral("代理地址中不能有空白（写作 %20）"));
    return parseProxy(scheme, rest);
}

QString Exit::display() const
{
    switch (kind) {
    case Kind::Direct:
        return QStringLiteral("direct");
    case Kind::Source:
        return QStringLiteral("source ") + QString::fromLatin1(address);
    case Kind::Proxy:
        break;
    }
    // A proxy without credentials shows its stored address as it is.
    if (user.isEmpty())
        return QString::fromLatin1(address);
    const qsizetype separator = address.indexOf("://") + 3;
    return QString::fromLatin1(address.left(separator) + user.toPercentEncoding() + ":***@" +
                               address.mid(separator));
}
