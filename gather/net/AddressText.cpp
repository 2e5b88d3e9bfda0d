/*
 * Normalises the parts of a hand-written address: IP literals by a round trip through inet_pton
 * and inet_ntop, percent-encoded credentials, a control-byte check, and host:port text.
 * parseHostPort combines these and gives refusals that name the address.
 */
#include "AddressText.h"

#include <QRegularExpression>

#include <arpa/inet.h>

#include <algorithm>

namespace AddressText {

std::optional<QByteArray> canonicalAddress(const QByteArray& text)
{
    // Sized for IPv6, so it also holds an IPv4 address.
    unsigned char bytes[sizeof(in6_addr)] = {};
    char canonical[INET6_ADDRSTRLEN] = {};
    // IPv4 is tried first. The round trip gives canonical text, e.g. "0:0:0:0:0:0:0:1" becomes
    // "::1".
    for (const int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, text.constData(), bytes) == 1 &&
            inet_ntop(family, bytes, canonical, sizeof canonical))
            return QByteArray(canonical);
    }
    return std::nullopt;
}

std::optional<QByteArray> percentDecoded(const QByteArray& text)
{
    // Matches a '%' that two hex digits do not follow, e.g. "a%2" or "%zz"; "%25" passes and
    // decodes to '%'.
    static const QRegularExpression strayPercent(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    if (strayPercent.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    return QByteArray::fromPercentEncoding(text);
}

bool holdsControlByte(const QByteArray& bytes)
{
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

Result<HostPort> parseHostPort(const QByteArray& text, const QString& what,
                               std::optional<int> defaultPort)
{
    const auto badHost = [&](const QByteArray& host) {
        return Failure::invalid(
            QStringLiteral("%1主机无效：“%2”").arg(what, QString::fromLatin1(host)));
    };
    const QString missingPort = QStringLiteral("%1地址缺少端口（写作 主机:端口）").arg(what);
    HostPort result;
    QByteArray port;
    bool hasPort = false;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        const std::optional<QByteArray> address =
            close < 0 ? std::nullopt : canonicalAddress(text.mid(1, close - 1));
        if (!address || !address->contains(':'))
            return badHost(text);
        result.host = '[' + *address + ']';
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return badHost(text);
            port = text.mid(close + 2);
            hasPort = true;
        }
    } else {
        // The last colon splits host from port. A bare "::1" leaves the host ":", which the
        // host-name pattern refuses.
        const qsizetype colon = text.lastIndexOf(':');
        hasPort = colon >= 0;
        result.host = (hasPort ? text.left(colon) : text).toLower();
        port = hasPort ? text.mid(colon + 1) : QByteArray();
        // Labels of letters, digits, '_' or '-', joined by single dots. An empty label, as in
        // "a..b" or a trailing dot, fails.
        static const QRegularExpression hostName(QStringLiteral("^[a-z0-9_-]+(\\.[a-z0-9_-]+)*$"));
        if (!hostName.match(QString::fromLatin1(result.host)).hasMatch())
            return badHost(result.host);
    }
    if (!hasPort) {
        if (!defaultPort)
            return Failure::invalid(missingPort);
        result.port = *defaultPort;
        return result;
    }
    // At most five digits, so toInt cannot overflow. "", "80a", "0" and "65536" all fail the range
    // check.
    const bool numeric =
        !port.isEmpty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    result.port = numeric ? port.toInt() : 0;
    if (result.port < 1 || result.port > 65535)
        return Failure::invalid(QStringLiteral("%1端口应为 1 到 65535，而不是“%2”")
                                    .arg(what, QString::fromLatin1(port)));
    return result;
}

} // namespace AddressText
