#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real redis-server started for a test on 127.0.0.1, on a free port, in a temporary folder,
// keeping nothing on disk; with a password when given. It can be stopped and started again
// on the same port (empty again), as a Redis that went away and came back.
class LoopbackRedis
{
public:
    explicit LoopbackRedis(const QByteArray& password = {});
    ~LoopbackRedis();
    LoopbackRedis(const LoopbackRedis&) = delete;
    LoopbackRedis& operator=(const LoopbackRedis&) = delete;

    // Empty while the server accepts connections; else why it did not start (a missing
    // program among them: scripts/install-deps installs it).
    QString error() const { return failure; }
    quint16 port() const { return listening; }
    // "redis://[:PASSWORD@]127.0.0.1:PORT"
    QString url() const;

    void stop();
    bool start();

private:
    QTemporaryDir folder;
    QProcess process;
    QByteArray password;
    quint16 listening = 0;
    QString failure;
};
