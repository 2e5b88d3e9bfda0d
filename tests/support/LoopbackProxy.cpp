/*
 * Starts tinyproxy or microsocks as a child process on a port from freePort, then waits until it
 * accepts connections. The constructor calls start again only when it returns false: a port that
 * was not free, or a proxy that never accepted. True means success, or a failure that another port
 * would not cure. failure keeps the reason of the last attempt, and the destructor stops the
 * process.
 */
#include "LoopbackProxy.h"

#include "LoopbackPorts.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

LoopbackProxy::LoopbackProxy(Kind kind, const QByteArray& user, const QByteArray& password,
                             const QByteArray& outgoing)
{
    // Another program may take the free port between its choice and the proxy's start: a
    // proxy that ends at once is tried again on another port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start(kind, user, password, outgoing))
            return;
    }
}

LoopbackProxy::~LoopbackProxy()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A polite stop comes first, with five seconds to exit; only after that is the process killed
    // and waited for again.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

bool LoopbackProxy::start(Kind kind, const QByteArray& user, const QByteArray& password,
                          const QByteArray& outgoing)
{
    const QString name =
        kind == Kind::Http ? QStringLiteral("tinyproxy") : QStringLiteral("microsocks");
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        failure = name + QStringLiteral(" is not installed (scripts/install-deps installs it)");
        return true; // no other attempt would find it
    }
    listening = freePort();
    if (listening == 0) {
        failure = QStringLiteral("no free port on 127.0.0.1");
        // False lets the constructor pick another port; after three such attempts, failure keeps
        // this message.
        return false;
    }
    QStringList arguments;
    if (kind == Kind::Http) {
        const QString configuration = folder.filePath(QStringLiteral("tinyproxy.conf"));
        QFile file(configuration);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            failure = configuration + QStringLiteral(": ") + file.errorString();
            return true;
        }
        // No ConnectPort line: CONNECT is allowed to every port. Clients may come from any
        // loopback address (a source exit's).
        file.write("Port " + QByteArray::number(listening) + "\nListen 127.0.0.1\nBind " +
                   outgoing + "\nAllow 127.0.0.0/8\nBasicAuth " + user + ' ' + password +
                   "\nLogLevel Warning\n");
        file.close();
        arguments = {QStringLiteral("-d"), QStringLiteral("-c"), configuration};
    } else {
        arguments = {QStringLiteral("-i"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QString::number(listening),
                     QStringLiteral("-u"), QString::fromUtf8(user),
                     QStringLiteral("-P"), QString::fromUtf8(password),
                     QStringLiteral("-b"), QString::fromLatin1(outgoing)};
    }
    // Merged channels let readAll below return the program's error output too, which goes into the
    // failure message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        failure = name + QStringLiteral(" did not start: ") + process.errorString();
        return true;
    }
    const QDeadlineTimer deadline(10'000);
    // Polls every 20 ms for up to 10 s. A process that exited or never listened is killed, its
    // output is added to the reason, and false asks for another port.
    while (!accepts(listening)) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            process.kill();
            process.waitForFinished();
            failure = name +
                      QStringLiteral(" does not accept connections on port %1: ").arg(listening) +
                      QString::fromLocal8Bit(process.readAll());
            return false;
        }
        QThread::msleep(20);
    }
    // Drops a reason left by an earlier attempt, so error() is empty exactly when this attempt
    // succeeded.
    failure.clear();
    return true;
}
