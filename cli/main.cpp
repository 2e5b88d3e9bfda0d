// kwgather-cli: the keyword harvester without a window. `run` starts a fresh run, `resume`
// continues a saved one, `show` prints a progress file and `tree` the keyword tree of an
// edges file; see --help. Runs and files are the window's, so a run stopped in one resumes in
// the other.

#include "AskCommand.h"
#include "CliRun.h"
#include "CommandLine.h"
#include "Console.h"
#include "EngineCommands.h"
#include "ProgressJson.h"
#include "StopSignals.h"
#include "TreeCommand.h"
#include "net/HttpClient.h"
#include "store/OutputFile.h"
#include "store/ProgressFile.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

int showProgress(const QString& path)
{
    const Result<GatherTask> record = ProgressFile::readProgressFile(path);
    if (!record) {
        std::fprintf(stderr, "kwgather-cli: %s\n", record.errorString().toUtf8().constData());
        return ExitStatus::Refused;
    }
    if (!writeBytes(stdout, progressJson(*record))) {
        std::fprintf(stderr, "kwgather-cli: %s\n",
                     lostOutputMessage(qt_error_string(errno)).toUtf8().constData());
        return ExitStatus::Failed;
    }
    return ExitStatus::Completed;
}

// Descriptors 0, 1 and 2 that are closed at start get /dev/null, read-only: otherwise the
// next file opened (Qt's event descriptor, the output file) would take the number and receive
// the log lines. A write to standard output then fails as it does on a closed pipe.
void fillClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDONLY); // the lowest free number: fd itself
    }
}

} // namespace

int main(int argc, char* argv[])
{
    fillClosedStandardDescriptors();
    failWritesPastSizeLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kwgather-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KWGATHER_VERSION));

    const ParsedCommandLine parsed = parseCommandLine(QCoreApplication::arguments());
    if (!parsed.options) {
        std::fprintf(stderr, "kwgather-cli: %s\n", parsed.error.toUtf8().constData());
        return ExitStatus::Refused;
    }
    const CliOptions& options = *parsed.options;
    if (options.command == CliOptions::Command::Show)
        return showProgress(options.progressPath);
    if (options.command == CliOptions::Command::Engines)
        return listEngines(options);
    if (options.command == CliOptions::Command::Tree)
        return printTree(options);

    // libcurl's global set-up (OpenSSL's with it) on this thread, before the run's worker
    // starts: what it keeps per thread then lives on a thread that outlasts the run.
    HttpClient::initialiseCurl();
    if (options.command == CliOptions::Command::Ask)
        return askShared(options);
    if (options.command == CliOptions::Command::Probe) {
        // Standard output holds the phrases alone.
        setTraceSink([](const QString&) {});
        return probeEngine(options);
    }

    // Declared first so that it goes last: the run's worker may trace until the run is gone.
    Console console(options.verbose, options.quiet);
    StopSignals stopSignals;
    CliRun run(options, console);
    QObject::connect(&stopSignals, &StopSignals::received, &run, &CliRun::stop);
    QObject::connect(&run, &CliRun::finished, &app, &QCoreApplication::exit);
    if (const std::optional<int> refused = run.start())
        return *refused;
    return QCoreApplication::exec();
}
