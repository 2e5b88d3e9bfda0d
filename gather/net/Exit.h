#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

// One way out to the engines: this machine as it is (`direct`), this machine sending from one
// of its own addresses (`source ADDRESS`, for a server with several), or a proxy.
struct Exit
{
    enum class Kind {
        Direct, // the environment's proxy settings apply, as without exits
        Source, // the environment's proxy settings apply; connections leave from `address`
        Proxy,  // every connection goes through the proxy at `address`, whatever the
                // environment says
    };

    Kind kind = Kind::Direct;
    // Source: the local address, IPv4 or IPv6, in its canonical text form ("10.0.0.2", "::1").
    // Proxy: "SCHEME://HOST:PORT" without user or password, scheme and host lower-cased
    // (an IPv6 host in brackets): what curl is given as the proxy.
    QByteArray address;
    // Proxy: the user name and password that the proxy asks for, decoded (%XX as its byte);
    // both empty when it asks for none, else both non-empty.
    QByteArray user;
    QByteArray password;

    // One exit as a line of an exits file writes it (without its comment, trimmed):
    //   direct
    //   source ADDRESS                  an IPv4 or IPv6 address of this machine
    //   SCHEME://[USER:PASSWORD@]HOST:PORT[/]
    // SCHEME is http, https (to the proxy itself), socks5 (names resolved here) or socks5h
    // (names resolved by the proxy), in any case; the port is required. USER and PASSWORD
    // stand as written, ':' ends the user name, the last '@' ends the password, and %XX
    // stands for a byte (%25 for '%'); neither may be empty nor hold a control byte once
    // decoded. The failure's reason (Failure::Kind::Invalid) never holds the password.
    static Result<Exit> parse(QStringView text);

    // The exit as a person reads it, with the password as "***": "direct",
    // "source 10.0.0.2", "socks5://user:***@proxy.example:1080". The user name is shown
    // with every byte other than letters, digits and "-._~" as %XX.
    QString display() const;

    bool operator==(const Exit&) const = default;
};
