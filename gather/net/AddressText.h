#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The pieces that addresses written by a person share, the exits file's proxies and the
// Redis address: a host and port, and a user name and password with %XX for a byte.
namespace AddressText {

// The canonical text of an IPv4 or IPv6 address, or nothing when `text` is neither.
std::optional<QByteArray> canonicalAddress(const QByteArray& text);

// A user name or password as written: %XX decoded. Nothing when a '%' is not followed by
// two hexadecimal digits (Qt's decoding would keep such a '%' as it stands).
std::optional<QByteArray> percentDecoded(const QByteArray& text);

bool holdsControlByte(const QByteArray& bytes);

struct HostPort
{
    QByteArray host; // lower-cased; an IPv6 address in brackets, canonical
    int port = 0;
};

// "HOST:PORT", "[IPV6]:PORT", or without ":PORT" when `defaultPort` is given. `what` names
// the address in the refusal ("代理", "Redis"); the refusal shows the host and port only.
Result<HostPort> parseHostPort(const QByteArray& text, const QString& what,
                               std::optional<int> defaultPort = std::nullopt);

} // namespace AddressText
