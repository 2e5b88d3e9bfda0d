/*
 * Runs redis-server as a child process on a free loopback port, in a temporary folder, and waits
 * until it accepts connections. The port is chosen only in the constructor, so stop and a later
 * start reuse it, and each start brings up a server with no saved data. failure holds why the last
 * start failed and is cleared on success.
 */
#include "LoopbackRedis.h"

#include "LoopbackPorts.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

LoopbackRedis::LoopbackRedis(const QByteArray& password) : password(password)
{
    // Another program may take the free port between its choice and the server's start.
    for (int attempt = 0; attempt < 3; ++attempt) {
        listening = freePort();
        // Only a server that never accepted on its port is retried with a new port; a missing
        // program or a failed launch ends the loop at once.
        if (start() || !failure.contains(QStringLiteral("does not accept")))
            return;
    }
}

LoopbackRedis::~LoopbackRedis()
{
    stop();
}

QString LoopbackRedis::url() const
{
    const QString login =
        password.isEmpty() ? QString() : QStringLiteral(":%1@").arg(QString::fromUtf8(password));
    return QStringLiteral("redis://") + login + QStringLiteral("127.0.0.1:%1").arg(listening);
}

void LoopbackRedis::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Killed with no terminate step first; the wait returns once the process has exited.
    process.kill();
    process.waitForFinished();
}

bool LoopbackRedis::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("redis-server"));
    if (program.isEmpty()) {
        failure =
            QStringLiteral("redis-server is not installed (scripts/install-deps installs it)");
        return false;
    }
    if (listening == 0) {
        failure = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    // An empty --save value turns off snapshots and appendonly no turns off the log, so a
    // restarted server comes back empty.
    QStringList arguments{QStringLiteral("--port"),       QString::number(listening),
                          QStringLiteral("--bind"),       QStringLiteral("127.0.0.1"),
                          QStringLiteral("--save"),       QString(),
                          QStringLiteral("--appendonly"), QStringLiteral("no"),
                          QStringLiteral("--dir"),        folder.path(),
                          QStringLiteral("--daemonize"),  QStringLiteral("no")};
    if (!password.isEmpty())
        arguments += {QStringLiteral("--requirepass"), QString::fromUtf8(password)};
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        failure = QStringLiteral("redis-server did not start: ") + process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10'000);
    while (!accepts(listening)) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            process.kill();
            process.waitForFinished();
            failure = QStringLiteral("redis-server does not accept connections on port %1: ")
                          .arg(listening) +
                      QString::fromLocal8Bit(process.readAll());
            return false;
        }
        QThread::msleep(20);
    }
    failure.clear();
    return true;
}
