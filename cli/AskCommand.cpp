/*
 * Runs the ask command: refuses a bad or missing Redis address, a bad exits file or a Redis that
 * refuses other than at transport, then hands the asking to askRuns on a worker thread while the
 * main thread runs the Qt event loop. A stop signal requests the shared HttpClient::Cancel; the
 * worker's end exits the loop with Stopped, and only after waiting for and deleting the worker is
 * the console finished. askRuns reports through the hooks: say lines go to standard error, and
 * status goes to a minute line and the progress line.
 */
#include "AskCommand.h"

#include "Console.h"
#include "StopSignals.h"
#include "net/Exits.h"
#include "net/RedisLink.h"
#include "run/Asker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <unistd.h>

namespace {

// How often the line of what was done is written.
constexpr qint64 minuteMs = 60'000;

QString hostName()
{
    char name[256] = {};
    // The buffer starts zeroed and gethostname may fill only its first 255 bytes, so a cut name
    // still ends in a zero; a failure or an empty name gives "asker".
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return QStringLiteral("asker");
    return QString::fromLocal8Bit(name);
}

QString statusText(const AskingStatus& status)
{
    return QStringLiteral("%1 answered, %2 failed, exits: %3 at work, %4 resting, %5 requests "
                          "held, %6 runs")
        .arg(status.counts.answered)
        .arg(status.counts.failed)
        .arg(status.exitsAtWork)
        .arg(status.exitsResting)
        .arg(status.holding)
        .arg(status.runs);
}

} // namespace

// Returns Refused before any work starts, otherwise the status passed to QCoreApplication::exit,
// which the worker's end sets to Stopped.
int askShared(const CliOptions& options)
{
    Console console(options.verbose, false);
    const Result<std::optional<RedisAddress>> chosen = chosenRedis(options.redis);
    if (!chosen) {
        console.error(chosen.errorString());
        return ExitStatus::Refused;
    }
    if (!*chosen) {
        console.error(QStringLiteral("ask 需要 Redis：--redis URL 或设置 KWGATHER_REDIS"));
        return ExitStatus::Refused;
    }
    const RedisAddress address = **chosen;
    const Result<QList<Exit>> exits = loadExits(options.exitsFile);
    if (!exits) {
        console.error(exits.errorString());
        return ExitStatus::Refused;
    }
    // Before the first write to Redis: a peer that closed the connection is an error, not
    // SIGPIPE.
    StopSignals stopSignals;
    // A login that Redis refuses will not change by waiting; a Redis that is away may come.
    if (const Result<std::unique_ptr<RedisLink>> link = RedisLink::connect(address);
        !link && link.failure().kind != Failure::Kind::Transport) {
        console.error(link.errorString());
        return ExitStatus::Refused;
    }

    // Redis here either accepted the probe or failed only at transport; the probe's link is not
    // kept.
    Asker::Setup setup;
    setup.exits = *exits;
    setup.prefix = AskerQueue::keyPrefix();
    // Host name and process id, such as "box-4242", so two askers on one host take different
    // consumer names.
    const QString name =
        QStringLiteral("%1-%2").arg(hostName()).arg(QCoreApplication::applicationPid());
    setup.consumer = name.toUtf8();
    setup.exitLabel = name + QLatin1Char(' ');

    HttpClient::Cancel cancel;
    QElapsedTimer sinceLine;
    sinceLine.start();
    AskingHooks hooks;
    hooks.say = [&](const QString& line) { console.error(line); };
    hooks.status = [&](const AskingStatus& status) {
        const QString text = statusText(status);
        // A full status line goes to standard error at most once a minute; the progress line, when
        // shown, takes every status.
        if (sinceLine.elapsed() >= minuteMs) {
            sinceLine.start();
            console.error(text);
        }
        if (console.showsProgress())
            console.setProgress(text);
    };
    console.error(QStringLiteral("ask: %1, %2 exits, as %3")
                      .arg(address.display())
                      .arg(setup.exits.size())
                      .arg(name));

    QObject::connect(&stopSignals, &StopSignals::received, [&cancel] { cancel.request(); });
    // The worker captures locals by reference, which holds because this function waits for the
    // thread before returning.
    QThread* worker = QThread::create([&] { askRuns(address, setup, cancel, hooks); });
    QObject::connect(worker, &QThread::finished, QCoreApplication::instance(),
                     [] { QCoreApplication::exit(ExitStatus::Stopped); });
    worker->start();
    const int status = QCoreApplication::exec();
    worker->wait();
    delete worker;
    console.finish();
    return status;
}
