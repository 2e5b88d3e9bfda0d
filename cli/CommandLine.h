#pragma once

#include "GatherTask.h"
#include "run/GatherRun.h"

#include <QString>
#include <QStringList>

#include <optional>

// Exit statuses of kwgather-cli.
namespace ExitStatus {
constexpr int Completed = 0; // the walk ran to its end
constexpr int Failed = 1;    // the run failed; its position was saved
constexpr int Refused = 2;   // bad usage or refused input; nothing was written
constexpr int Stopped = 130; // stopped by a signal or a closed standard output, position saved
} // namespace ExitStatus

// What the command line asks for.
struct CliOptions
{
    enum class Command { Run, Resume, Show, Engines, Probe, Ask, Tree };
    Command command = Command::Run;

    // run: the texts of the window's word fields (several words joined by line breaks) and
    // its depth; the output path as given, none for the default.
    TaskForm form;
    std::optional<QString> outputPath;
    // run: start afresh even when the output file's progress file holds an unfinished run.
    bool fresh = false;
    // resume, show: the progress file.
    QString progressPath;

    // run, resume: the edges file (where each phrase came from), made absolute; none for the
    // default one (RunFiles::edgesFilePath, or on a resume the file the record names).
    std::optional<QString> edgesPath;
    // run, resume: write no edges file at all.
    bool noEdges = false;

    // run, resume, engines, probe: the user's engine definitions file; empty for the
    // setting or the default place.
    QString enginesFile;
    // probe, run, resume: the user's exits file; empty for the setting or the default place.
    QString exitsFile;
    // run, resume, ask: the Redis of shared asking as given; empty for the setting.
    QString redis;
    // run, resume: the engines asked, by name (default baidu); probe: the one engine.
    QStringList engineNames;
    // probe: the word asked.
    QString probeWord;
    // tree: the edges file, the format's name ("text", "json" or "dot"), the word whose
    // branch is written (none for the whole tree) and the levels below it (none for all).
    QString treeFile;
    QString treeFormat = QStringLiteral("text");
    std::optional<QString> treeRoot;
    std::optional<int> treeDepth;
    int intervalMs = 4000; // the pause between queries
    int maxInFlight = 64;  // words read ahead of the commit at most
    int retries = 0;
    int retryWaitSeconds = 300;
    bool verbose = false;
    bool quiet = false;
};

struct ParsedCommandLine
{
    std::optional<CliOptions> options;
    QString error; // why the arguments are refused, when `options` is empty
};

// Reads the arguments (the program's name first). --help and --version print to standard
// output and end the process with status 0, as Qt programs do.
ParsedCommandLine parseCommandLine(const QStringList& arguments);
