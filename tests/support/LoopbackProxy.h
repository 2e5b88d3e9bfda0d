#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real proxy started for a test on 127.0.0.1, on a free port, with a configuration of its
// own in a temporary folder: tinyproxy (HTTP, Basic authentication, CONNECT to any port) or
// microsocks (SOCKS5 with a user name and password). It makes its onward connections from
// another loopback address, so that the server they reach can tell that they came through
// it. Stopped with the object.
class LoopbackProxy
{
public:
    enum class Kind { Http, Socks5 };

    // `user` and `password` are what the proxy asks for (tinyproxy takes letters, digits and
    // "-._" only); `outgoing` is the loopback address its onward connections leave from.
    LoopbackProxy(Kind kind, const QByteArray& user, const QByteArray& password,
                  const QByteArray& outgoing);
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    // Empty once the proxy accepts connections; else why it did not start (a missing program
    // among them: scripts/install-deps installs both).
    QString error() const { return failure; }
    quint16 port() const { return listening; }

private:
    bool start(Kind kind, const QByteArray& user, const QByteArray& password,
               const QByteArray& outgoing);

    QTemporaryDir folder;
    QProcess process;
    quint16 listening = 0;
    QString failure;
};
