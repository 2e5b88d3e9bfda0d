#pragma once

#include <QDeadlineTimer>

#include <algorithm>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

// kwgather-cli as a child process: in a given working directory, with both engine hosts at a
// fake engine and without any display, as on a server.
class CliProcess
{
public:
    // How the process ended: its exit status, or -1 when a signal killed it.
    struct Result
    {
        int status = 0;
        QByteArray out;
        QByteArray err;
    };

    CliProcess(const QString& program, const QString& workingDirectory, const QString& engineHost)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KWGATHER_BAIDU_HOST"), engineHost);
        environment.insert(QStringLiteral("KWGATHER_SOSO_HOST"), engineHost);
        // A program that needed a display would fail to start here.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workingDirectory);
        process.setProgram(program);
    }
    ~CliProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Sets one variable of the process's environment.
    void setEnvironmentValue(const QString& name, const QString& value)
    {
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert(name, value);
        process.setProcessEnvironment(environment);
    }

    // Standard output goes to `descriptor` (say, the write end of the test's own pipe) in
    // place of the channel that QProcess reads.
    void setStandardOutput(int descriptor)
    {
        process.setChildProcessModifier([descriptor] { ::dup2(descriptor, STDOUT_FILENO); });
    }

    // The process starts with standard output closed.
    void closeStandardOutput()
    {
        process.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
    }

    // The process starts with SIGINT ignored, as a shell without job control starts a job
    // in the background.
    void ignoreInterrupt()
    {
        process.setChildProcessModifier([] { ::signal(SIGINT, SIG_IGN); });
    }

    // The process starts with its file size limit (ulimit -f) at `bytes`.
    void limitFileSize(rlim_t bytes)
    {
        process.setChildProcessModifier([bytes] {
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }

    void start(const QStringList& arguments)
    {
        process.setArguments(arguments);
        process.start();
    }

    // Waits until standard output (or standard error) holds `text`; false when the process
    // ended first or a minute passed.
    bool waitForOutput(const QByteArray& text) { return waitFor(out, text); }
    bool waitForError(const QByteArray& text) { return waitFor(err, text); }

    // Signals the process while it runs; one that has ended gets nothing (its id may be 0,
    // which would signal the test's own process group).
    void sendSignal(int number)
    {
        if (process.state() != QProcess::NotRunning && process.processId() > 0)
            ::kill(static_cast<pid_t>(process.processId()), number);
    }

    // Waits for the end (a minute at most, then the process is killed).
    Result finish()
    {
        if (!process.waitForFinished(60'000)) {
            process.kill();
            process.waitForFinished();
        }
        collect();
        const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return {status, out, err};
    }

    // The whole run: start, then finish.
    Result run(const QStringList& arguments)
    {
        start(arguments);
        return finish();
    }

private:
    bool waitFor(const QByteArray& stream, const QByteArray& text)
    {
        const QDeadlineTimer deadline(60'000);
        for (;;) {
            collect();
            if (stream.contains(text))
                return true;
            if (process.state() == QProcess::NotRunning || deadline.hasExpired())
                return false;
            process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
        }
    }

    void collect()
    {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }

    QProcess process;
    QByteArray out;
    QByteArray err;
};
