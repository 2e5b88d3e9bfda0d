/*
 * Turns the program's argument list into a CliOptions value, or into the text of why it cannot. It
 * parses twice. A lenient parser that knows every option finds the command name. A strict parser
 * that knows only that command's options then does the real parse, so an option of another command
 * is an error. Whole-number and seconds options are range-checked by two helpers that return
 * nothing and fill a shared error string. Only run and resume get the gathering options and the
 * checks that follow them.
 */
#include "CommandLine.h"

#include "Limits.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QFileInfo>

#include <limits>

namespace {

// Description of the commands, shown by --help when no command is given.
const QString kCommands = QStringLiteral(
    "Gathers keywords from the engines' related searches, as the kwgather window does, without "
    "a display.\n"
    "\n"
    "Commands:\n"
    "  run [options] KEYWORD...     start a fresh run\n"
    "  resume [options] FILE.todo   resume a stopped or failed run where it stopped\n"
    "  show FILE.todo               print a progress file as one JSON object\n"
    "  engines                      list the engines that -e takes\n"
    "  probe ENGINE WORD            ask one engine one word and show what it gave\n"
    "  ask --redis URL              ask the requests of runs shared through Redis\n"
    "  tree EDGES                   print the keyword tree of an edges file\n"
    "\n"
    "kwgather-cli COMMAND --help shows the options of a command.");

// A number option within [low, high], or nothing (and `error` says why).
std::optional<qint64> numberOption(const QCommandLineParser& parser,
                                   const QCommandLineOption& option, qint64 fallback, qint64 low,
                                   qint64 high, QString& error)
{
    // The fallback is returned without the range check, so a caller may pass a value outside [low,
    // high] to mean "not given", as the tree's depth does with -1.
    if (!parser.isSet(option))
        return fallback;
    // The text is trimmed first, so " 5 " counts as 5. toLongLong also fails on values beyond
    // qint64, which the range check then refuses. For example, run's --depth 0 fails the low bound
    // 1.
    bool ok = false;
    const qint64 value = parser.value(option).trimmed().toLongLong(&ok);
    // The error quotes the untrimmed text. constLast() is the long name, because every option
    // lists its one-letter name first.
    if (!ok || value < low || value > high) {
        error = QStringLiteral("--%1: expected a whole number from %2 to %3, got \"%4\"")
                    .arg(option.names().constLast())
                    .arg(low)
                    .arg(high)
                    .arg(parser.value(option));
        return std::nullopt;
    }
    return value;
}

// A number of seconds with at most three decimals ("4", "0.25"), as milliseconds from `low` to
// `high` seconds; `fallback` when the option is not given.
std::optional<qint64> secondsOption(const QCommandLineParser& parser,
                                    const QCommandLineOption& option, qint64 fallbackMs,
                                    qint64 low, qint64 high, QString& error)
{
    // Unlike numberOption, the fallback here is already in milliseconds while the bounds are in
    // seconds.
    if (!parser.isSet(option))
        return fallbackMs;
    // Up to six whole digits and at most three decimals. There is no sign, no exponent and no bare
    // leading dot, so "-1", "1e3" and ".5" all fail to match. It is static, so it is compiled
    // once.
    static const QRegularExpression decimal(QStringLiteral("^([0-9]{1,6})(?:\\.([0-9]{1,3}))?$"));
    const QString text = parser.value(option).trimmed();
    const QRegularExpressionMatch match = decimal.match(text);
    // A missing decimal part captures empty, which leftJustified pads to "000". So "4" gives 4000
    // ms, "0.25" gives 0·1000 + "250" = 250 ms, and "1.5" gives 1500 ms. Text that does not match
    // gives -1, which lies below any low bound of zero or more and so falls into the error.
    const qint64 ms = match.hasMatch()
                          ? match.captured(1).toLongLong() * 1000 +
                                match.captured(2).leftJustified(3, QLatin1Char('0')).toLongLong()
                          : -1;
    // The bounds become milliseconds here. For --interval, 0 to 86400 seconds allows 0 to
    // 86,400,000 ms.
    if (ms < low * 1000 || ms > high * 1000) {
        error = QStringLiteral("--%1: expected seconds from %2 to %3, with at most three "
                               "decimals, got \"%4\"")
                    .arg(option.names().constLast())
                    .arg(low)
                    .arg(high)
                    .arg(parser.value(option));
        return std::nullopt;
    }
    return ms;
}

} // namespace

// Returns the options with an empty error, or no options and the error text. For --help or
// --version, QCommandLineParser prints the text and ends the process, so no value is returned at
// all.
ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    // Long form only: -v is --verbose here.
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Displays version information."));
    // The values given after a parser's isSet() is false never reach the options. The helpers
    // below use their own fallbacks instead, so the default strings given to the options must be
    // kept in step with those fallbacks (for example depth "10" and 10, interval "4" and 4000 ms).
    const QCommandLineOption include(
        {QStringLiteral("i"), QStringLiteral("include")},
        QStringLiteral("Keep only phrases that contain WORD (repeatable)."),
        QStringLiteral("WORD"));
    const QCommandLineOption exclude({QStringLiteral("x"), QStringLiteral("exclude")},
                                     QStringLiteral("Drop phrases that contain WORD (repeatable)."),
                                     QStringLiteral("WORD"));
    const QCommandLineOption relate(
        {QStringLiteral("r"), QStringLiteral("relate")},
        QStringLiteral("Also ask every keyword joined with WORD (repeatable)."),
        QStringLiteral("WORD"));
    const QCommandLineOption depth({QStringLiteral("d"), QStringLiteral("depth")},
                                   QStringLiteral("Gathering depth: levels asked for each keyword, "
                                                  "1 to 1000 (default 10)."),
                                   QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Output file (default: <first keyword>.txt in "
                                                   "the working directory)."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption interval(
        {QStringLiteral("t"), QStringLiteral("interval")},
        QStringLiteral("Pause between queries, 0 to 86400 seconds, decimals allowed (default 4)."),
        QStringLiteral("SECONDS"),
        QStringLiteral("4"));
    const QCommandLineOption engine(
        {QStringLiteral("e"), QStringLiteral("engine")},
        QStringLiteral("An engine to ask, by name (repeatable; default baidu; see the engines "
                       "command)."),
        QStringLiteral("NAME"));
    const QCommandLineOption enginesFile(
        QStringLiteral("engines"),
        QStringLiteral("Engine definitions file that adds or replaces engines (default: "
                       "KWGATHER_ENGINES, else kwgather/engines.json in the user's "
                       "configuration folder)."),
        QStringLiteral("FILE"));
    const QCommandLineOption exitsFile(
        QStringLiteral("exits"),
        QStringLiteral("Exits file, one way out to the engines a line: direct, source ADDRESS "
                       "or a proxy URL; a run asks through all, probe through the first "
                       "(default: KWGATHER_EXITS, "
                       "else kwgather/exits.txt in the user's configuration folder, else "
                       "direct)."),
        QStringLiteral("FILE"));
    const QCommandLineOption retry(
        QStringLiteral("retry"),
        QStringLiteral("After a network failure or a blocked page, wait "
                       "and resume, up to N times in a row, 0 to 1000000 (default 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption retryWait(
        QStringLiteral("retry-wait"),
        QStringLiteral("Wait before a retry, 0 to 86400 (default 300)."), QStringLiteral("SECONDS"),
        QStringLiteral("300"));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Developer traces on standard error."));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Print only the final log line."));
    const QCommandLineOption edges(
        QStringLiteral("edges"),
        QStringLiteral("Append, for every phrase written, a tab-separated line "
                       "\"phrase, asked word, engine, level\" to PATH (default: the output "
                       "path up to its last \".\", then .edges.tsv; a resume goes on with "
                       "the file its run wrote)."),
        QStringLiteral("PATH"));
    const QCommandLineOption noEdges(QStringLiteral("no-edges"),
                                     QStringLiteral("Write no edges file."));

    const QCommandLineOption fresh(
        QStringLiteral("fresh"),
        QStringLiteral("Start afresh even when the output file's progress file holds an "
                       "unfinished run (after a crash, resume it instead)."));
    // The options that only `run` takes; resume reads its form from the progress file.
    const QList<QCommandLineOption> runOptions{include, exclude, relate, depth, output, fresh};
    const QCommandLineOption inFlight(
        QStringLiteral("in-flight"),
        QStringLiteral("Words asked ahead of the commit at most, 1 to 1024 (default 64); the "
                       "exits' pace decides how many are asked at once."),
        QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("Output format: text (indented lines, the default), json or dot."),
        QStringLiteral("FORMAT"), QStringLiteral("text"));
    const QCommandLineOption root(
        QStringLiteral("root"),
        QStringLiteral("Print only the branch of PHRASE (a whole word or a phrase)."),
        QStringLiteral("PHRASE"));
    // Its own option: the run's --depth has another meaning, bounds and default.
    const QCommandLineOption treeDepth(
        QStringLiteral("depth"),
        QStringLiteral("Print only N levels below the root, or below each whole word (0: the "
                       "root alone)."),
        QStringLiteral("N"));
    const QCommandLineOption redis(
        QStringLiteral("redis"),
        QStringLiteral("Share the requests through the Redis at "
                       "redis://[[USER]:PASSWORD@]HOST[:PORT][/DB], with the askers of other "
                       "machines (default: KWGATHER_REDIS, else none)."),
        QStringLiteral("URL"));
    // The options shared by run and resume. They are added after the command's own options, so
    // both commands get the same checks below.
    const QList<QCommandLineOption> gatherOptions{interval,  engine,    enginesFile, retry,
                                                  retryWait, verbose,   quiet,       edges,
                                                  noEdges,   exitsFile, inFlight,    redis};

    // The command is the first argument that is neither an option nor an option's value, so
    // options may also stand before it. Errors are left to the command's own parser below.
    QString commandName;
    {
        // The result of this parse is ignored. It only has to know every option that takes a
        // value, so that such a value (as in "-d 5 run") is not taken for the command. treeDepth
        // is left out because its name "depth" is already used by the run's depth option.
        QCommandLineParser any;
        any.addHelpOption();
        any.addOptions(QList<QCommandLineOption>{version, format, root} + runOptions +
                       gatherOptions);
        any.parse(arguments);
        // The value is empty when there are no positional arguments at all, which leads to the
        // no-command branch below.
        commandName = any.positionalArguments().value(0);
    }

    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOption(version);
    // With no command, the top-level help lists the commands. Without --help or --version, the
    // result is always an error.
    if (commandName.isEmpty()) {
        parser.setApplicationDescription(kCommands);
        parser.addPositionalArgument(
            QStringLiteral("command"),
            QStringLiteral("run, resume, show, engines, probe, ask or tree"),
            QStringLiteral("COMMAND"));
        if (!parser.parse(arguments))
            return {std::nullopt, parser.errorText()};
        // showHelp and showVersion end the process, so the return below is reached only when
        // neither was given.
        if (parser.isSet(help))
            parser.showHelp(0);
        if (parser.isSet(version))
            parser.showVersion();
        return {
            std::nullopt,
            QStringLiteral(
                "no command given (run, resume, show, engines, probe, ask or tree); see --help")};
    }

    CliOptions options;
    // Any name outside the seven commands is refused here, before any command-specific parsing.
    if (commandName == QLatin1String("run"))
        options.command = CliOptions::Command::Run;
    else if (commandName == QLatin1String("resume"))
        options.command = CliOptions::Command::Resume;
    else if (commandName == QLatin1String("show"))
        options.command = CliOptions::Command::Show;
    else if (commandName == QLatin1String("engines"))
        options.command = CliOptions::Command::Engines;
    else if (commandName == QLatin1String("probe"))
        options.command = CliOptions::Command::Probe;
    else if (commandName == QLatin1String("ask"))
        options.command = CliOptions::Command::Ask;
    else if (commandName == QLatin1String("tree"))
        options.command = CliOptions::Command::Tree;
    else
        return {std::nullopt,
                QStringLiteral("unknown command \"%1\"; see --help").arg(commandName)};
    // `gathers` picks the commands that need the gathering options and their checks; `run` picks
    // the ones that also need the form.
    const bool run = options.command == CliOptions::Command::Run;
    const bool gathers = options.command == CliOptions::Command::Run ||
                         options.command == CliOptions::Command::Resume;

    switch (options.command) {
    case CliOptions::Command::Run:
        // The command name is declared as the first positional argument so that it appears in the
        // command's help synopsis. That is why the positional arguments are taken from index 1
        // further down.
        parser.addPositionalArgument(commandName, QStringLiteral("Start a fresh run."),
                                     commandName);
        parser.setApplicationDescription(QStringLiteral(
            "Starts a fresh run. Keywords, like the values of -i, -x and -r, are split at white "
            "space, as in the window's fields. An existing output file is moved to <output>.bak; "
            "the seen-word store goes to tmp/ in the working directory. Log lines go to standard "
            "output; Ctrl-C stops and saves the position in <output>.todo."));
        parser.addPositionalArgument(QStringLiteral("keywords"), QStringLiteral("Seed keywords."),
                                     QStringLiteral("KEYWORD..."));
        parser.addOptions(runOptions);
        break;
    case CliOptions::Command::Resume:
        parser.addPositionalArgument(commandName, QStringLiteral("Resume a saved run."),
                                     commandName);
        parser.setApplicationDescription(QStringLiteral(
            "Resumes the run saved in a progress file, on the output file it names, as the window "
            "does after loading it. The file holds no engines and no interval: give them again."));
        parser.addPositionalArgument(QStringLiteral("progress"), QStringLiteral("Progress file."),
                                     QStringLiteral("FILE.todo"));
        break;
    case CliOptions::Command::Show:
        parser.addPositionalArgument(commandName, QStringLiteral("Print a progress file."),
                                     commandName);
        parser.setApplicationDescription(
            QStringLiteral("Prints the record of a progress file as one JSON object."));
        parser.addPositionalArgument(QStringLiteral("progress"), QStringLiteral("Progress file."),
                                     QStringLiteral("FILE.todo"));
        break;
    case CliOptions::Command::Engines:
        parser.addPositionalArgument(commandName, QStringLiteral("List the engines."), commandName);
        parser.setApplicationDescription(QStringLiteral(
            "Lists the engines, one a line, tab-separated: name, label, request address, "
            "query and reply charsets, extraction, and where the engine is defined."));
        parser.addOption(enginesFile);
        break;
    case CliOptions::Command::Probe:
        parser.addPositionalArgument(commandName, QStringLiteral("Ask one engine one word."),
                                     commandName);
        parser.setApplicationDescription(QStringLiteral(
            "Asks ENGINE for WORD once, as a run would, and shows on standard error what a "
            "definition needs to be repaired: the request, the reply and the verdict. The "
            "phrases found go to standard output, one a line. It asks through the first exit of "
            "the exits file and names it, its password as ***. Exit status 0 when phrases were "
            "found, 1 when not, 2 for bad usage or a bad definitions or exits file."));
        parser.addPositionalArgument(QStringLiteral("engine"), QStringLiteral("Engine name."),
                                     QStringLiteral("ENGINE"));
        parser.addPositionalArgument(QStringLiteral("word"),
                                     QStringLiteral("The word (several are joined by blanks)."),
                                     QStringLiteral("WORD"));
        parser.addOption(enginesFile);
        parser.addOption(exitsFile);
        break;
    case CliOptions::Command::Ask:
        parser.addPositionalArgument(
            commandName, QStringLiteral("Ask the requests of shared runs."), commandName);
        parser.setApplicationDescription(QStringLiteral(
            "Takes the requests of every run that shares its asking through the Redis at URL, "
            "asks them through the exits of the exits file at the pace each request carries, and "
            "sends the answers back. Runs until Ctrl-C or SIGTERM (exit status 130), giving back "
            "what it holds; one line a minute on standard error says what it did. Exit status 2 "
            "for bad usage, a bad exits file or a Redis that refuses the login."));
        parser.addOption(exitsFile);
        parser.addOption(redis);
        parser.addOption(verbose);
        break;
    case CliOptions::Command::Tree:
        parser.addPositionalArgument(commandName, QStringLiteral("Print a keyword tree."),
                                     commandName);
        parser.setApplicationDescription(QStringLiteral(
            "Prints the tree of an edges file (written by run --edges) to standard output: "
            "each phrase under the word it was asked from, whole words at the top, siblings "
            "in the order they were gathered. A phrase's first line counts. Exit status 2 "
            "for bad usage, a missing or malformed file or an unknown --root."));
        parser.addPositionalArgument(QStringLiteral("edges"), QStringLiteral("Edges file."),
                                     QStringLiteral("EDGES"));
        parser.addOptions({format, root, treeDepth});
        break;
    }
    // Show, engines, probe, ask and tree do not get these, so giving one of them, such as --retry
    // to show, makes the strict parse fail.
    if (gathers)
        parser.addOptions(gatherOptions);

    // This strict parse is the one whose errors count: an unknown option, or a missing value for
    // an option that needs one.
    if (!parser.parse(arguments))
        return {std::nullopt, parser.errorText()};
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();

    // Drops the command name itself, which sits at index 0.
    const QStringList positional = parser.positionalArguments().mid(1);
    // Show, tree and ask never add the engines option, so its value is read only for the commands
    // whose parser knows it.
    if (options.command != CliOptions::Command::Show &&
        options.command != CliOptions::Command::Tree && options.command != CliOptions::Command::Ask)
        options.enginesFile = parser.value(enginesFile);
    switch (options.command) {
    case CliOptions::Command::Resume:
    case CliOptions::Command::Show:
        if (positional.size() != 1)
            return {std::nullopt,
                    QStringLiteral("%1: expected one progress file").arg(commandName)};
        options.progressPath = positional.first();
        break;
    case CliOptions::Command::Engines:
        if (!positional.isEmpty())
            return {std::nullopt, QStringLiteral("engines: expected no arguments")};
        break;
    case CliOptions::Command::Probe:
        // A word that spans more than one argument is joined with single blanks. "probe baidu new
        // york" asks for "new york".
        if (positional.size() < 2)
            return {std::nullopt, QStringLiteral("probe: expected an engine and a word")};
        // The engine name is not checked here; probe checks it against the definitions when it
        // runs.
        options.engineNames = {positional.first()};
        options.probeWord = positional.mid(1).join(QLatin1Char(' '));
        options.exitsFile = parser.value(exitsFile);
        break;
    case CliOptions::Command::Ask:
        if (!positional.isEmpty())
            return {std::nullopt, QStringLiteral("ask: expected no arguments")};
        options.exitsFile = parser.value(exitsFile);
        options.redis = parser.value(redis);
        options.verbose = parser.isSet(verbose);
        break;
    case CliOptions::Command::Tree: {
        if (positional.size() != 1)
            return {std::nullopt, QStringLiteral("tree: expected one edges file")};
        options.treeFile = positional.first();
        options.treeFormat = parser.value(format);
        // The comparison is exact, so "JSON" is refused. When --format is not given, value()
        // returns the option's default "text".
        if (options.treeFormat != QLatin1String("text") &&
            options.treeFormat != QLatin1String("json") &&
            options.treeFormat != QLatin1String("dot"))
            return {std::nullopt, QStringLiteral("--format: expected text, json or dot, got \"%1\"")
                                      .arg(options.treeFormat)};
        if (parser.isSet(root))
            options.treeRoot = parser.value(root);
        QString error;
        // The fallback -1 lies below the lowest allowed value 0 and marks "not given". treeDepth
        // is then left as CliOptions has it. The upper bound int max lets the cast below keep the
        // number as given.
        const auto levels =
            numberOption(parser, treeDepth, -1, 0, std::numeric_limits<int>::max(), error);
        if (!levels)
            return {std::nullopt, error};
        if (*levels >= 0)
            options.treeDepth = int(*levels);
        break;
    }
    case CliOptions::Command::Run:
        break;
    }
    // Everything after this applies only to run and resume.
    if (!gathers)
        return {options, {}};

    // All the helpers below write into the same string, and all of them run before the check. When
    // several options are wrong, only the message of the last failing one is reported. For
    // example, "--interval x --retry -1" reports --retry.
    QString error;
    const auto intervalValue = secondsOption(parser, interval, 4000, 0, 86400, error);
    const auto retries = numberOption(parser, retry, 0, 0, 1'000'000, error);
    const auto retryWaitValue = numberOption(parser, retryWait, 300, 0, 86400, error);
    // A resume has no --depth option. Its 0 converts to a non-empty optional, so it passes the
    // check below and is never used.
    const auto depthValue = run ? numberOption(parser, depth, 10, 1, 1000, error) : 0;
    const auto inFlightValue = numberOption(parser, inFlight, Limits::Run::defaultInFlight, 1,
                                            Limits::Run::maxInFlight, error);
    // No options are returned when any value is out of range.
    if (!intervalValue || !retries || !retryWaitValue || !depthValue || !inFlightValue)
        return {std::nullopt, error};
    // The bounds keep each value within int. The largest interval is 86,400,000 ms, below
    // 2,147,483,647.
    options.maxInFlight = static_cast<int>(*inFlightValue);
    options.exitsFile = parser.value(exitsFile);
    options.redis = parser.value(redis);
    options.intervalMs = static_cast<int>(*intervalValue);
    options.retries = static_cast<int>(*retries);
    options.retryWaitSeconds = static_cast<int>(*retryWaitValue);

    // The names are checked against the definitions when the run starts.
    options.engineNames = parser.values(engine);
    // When no -e is given, only baidu is asked.
    if (options.engineNames.isEmpty())
        options.engineNames = {QStringLiteral("baidu")};
    if (parser.isSet(edges) && parser.isSet(noEdges))
        return {std::nullopt, QStringLiteral("--edges and --no-edges exclude each other")};
    // The path is made absolute against the working directory at the time of parsing, so a later
    // change of directory does not move it.
    if (parser.isSet(edges))
        options.edgesPath = QFileInfo(parser.value(edges)).absoluteFilePath();
    options.noEdges = parser.isSet(noEdges);
    options.verbose = parser.isSet(verbose);
    options.quiet = parser.isSet(quiet);

    if (run) {
        const QString lineBreak = QStringLiteral("\n");
        // Each repeatable option, like the keywords, becomes one text with a line break between
        // values, in the form the window's fields have.
        options.form = TaskForm{positional.join(lineBreak), parser.values(include).join(lineBreak),
                                parser.values(exclude).join(lineBreak),
                                parser.values(relate).join(lineBreak), *depthValue};
        // outputPath stays empty when -o is not given; its default, <first keyword>.txt, is not
        // set here.
        if (parser.isSet(output))
            options.outputPath = parser.value(output);
        options.fresh = parser.isSet(fresh);
    }
    return {options, {}};
}
