// Words per second of a run that shares its asking through Redis with `kwgather-cli ask`
// processes: redis-server on loopback, the pacing engine of the exits benchmark (a
// verification page to an address that asks a path again within the interval), a run through
// its one exit (127.0.0.1) and 1, 4 and 16 askers, each with a source address of its own
// (127.0.0.2, ...), at -t 0.25 on Baidu and Soso.
//
// Each row prints the words asked, the wall time, words per second against the best the exits
// allow ((1 + askers) exits, each asking each engine once per interval: (1 + askers) / 0.25
// words per second), their ratio, the verification pages served, whether the output equals the
// run's through one exit without Redis byte for byte, and the result pages served twice for a
// word. A last row kills one of 4 askers with SIGKILL in the middle of the run: its requests
// are taken over once their lease (the request time limit, here 5 s, and a margin) has run out,
// so a few words may be asked twice, no more than it held.
//
//   bench_askers [WORDS [IN_FLIGHT [ROW...]]]
//
// WORDS (default 600) is the size of the walk; IN_FLIGHT (default 256, as in bench_exits) is
// the run's --in-flight; ROW is any of one (the run through one exit
// without Redis) 1 4 16 kill, default all in that order. Outputs are compared with the first
// row's; the run through one exit takes WORDS / 4 seconds, so `bench_askers 3000 256 16` shows the
// pace of a longer walk, where the drains at each change of level weigh less.
//
// The figures are only printed: the aims are a ratio of at least 0.9 with 16 askers, no
// verification page, equal outputs, and after the kill no more words asked twice than the
// killed asker held.
#include "LoopbackRedis.h"
#include "PacingEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace Bench;

namespace {

constexpr int intervalMs = 250;

// `kwgather-cli ask` through one source address, until it is stopped.
class AskerProcess
{
public:
    AskerProcess(const QProcessEnvironment& environment, const QString& folder,
                 const QString& redisUrl, const QString& source)
    {
        const QString exits = folder + QStringLiteral("/exits-%1.txt").arg(source);
        writeFile(exits, "source " + source.toLatin1() + '\n');
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(KWGATHER_CLI), {"ask", "--redis", redisUrl, "--exits", exits});
        process.waitForStarted();
        // Its first line says it has joined.
        while (process.state() == QProcess::Running && !process.canReadLine())
            process.waitForReadyRead(100);
    }
    ~AskerProcess() { stop(SIGTERM); }
    qint64 pid() const { return process.processId(); }
    void stop(int signal)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(process.processId()), signal);
        process.waitForFinished(10'000);
    }

private:
    QProcess process;
};

} // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const int words = argc > 1 ? std::max(3, std::atoi(argv[1])) : 600;
    const int inFlight = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 1024) : 256;
    QStringList rows;
    for (int i = 3; i < argc; ++i)
        rows.append(QString::fromLocal8Bit(argv[i]));
    if (rows.isEmpty())
        rows = {"one", "1", "4", "16", "kill"};

    LoopbackRedis redis;
    if (!redis.error().isEmpty()) {
        std::fprintf(stderr, "bench_askers: %s\n", qPrintable(redis.error()));
        return 1;
    }
    QTemporaryDir work;
    const QStringList seeds{QStringLiteral("red"), QStringLiteral("blue")};
    const Tree tree = narrowTree(seeds, words);
    PacingEngine engine(tree, intervalMs, 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"KWGATHER_EXITS", "KWGATHER_ENGINES", "KWGATHER_REDIS", "http_proxy",
                             "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), work.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
    environment.insert(QStringLiteral("KWGATHER_BAIDU_HOST"), engine.host());
    environment.insert(QStringLiteral("KWGATHER_SOSO_HOST"), engine.host());
    environment.insert(QStringLiteral("KWGATHER_HTTP_TIMEOUT"), QStringLiteral("5"));

    std::printf("walk: %d words from %s, 3 new under each word; -t 0.25, -e baidu -e soso, "
                "--in-flight %d; the run asks through 127.0.0.1, each asker through an address "
                "of its own\n",
                words, qPrintable(seeds.join(QLatin1Char(' '))), inFlight);
    std::printf("%-6s %6s %6s %6s %8s %8s %8s %6s %6s %6s %6s\n", "row", "askers", "asked", "lines",
                "seconds", "words/s", "goal", "ratio", "verif", "equal", "twice");

    int rowNumber = 0;
    QByteArray reference;
    const auto run = [&](const QString& label, int askers, bool killOne) {
        const QString folder = work.filePath(QStringLiteral("row-%1").arg(rowNumber++));
        QDir().mkpath(folder);
        std::vector<std::unique_ptr<AskerProcess>> started;
        for (int i = 0; i < askers; ++i)
            started.push_back(std::make_unique<AskerProcess>(
                environment, folder, redis.url(), QStringLiteral("127.0.0.%1").arg(i + 2)));
        QStringList arguments{"run", "-q",       "-d",          "100",
                              "-t",  "0.25",     "-e",          "baidu",
                              "-e",  "soso",     "--in-flight", QString::number(inFlight),
                              "-o",  "words.txt"};
        if (askers > 0)
            arguments += {"--redis", redis.url()};
        arguments += seeds;
        engine.reset();
        std::thread killer;
        if (killOne) {
            // Half way through at the pace of 1 + askers exits.
            const int halfMs = words * intervalMs / (1 + askers) / 2;
            const pid_t victim = static_cast<pid_t>(started.front()->pid());
            killer = std::thread([victim, halfMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(halfMs));
                ::kill(victim, SIGKILL);
            });
        }
        const Child child = runCli(environment, folder, arguments);
        if (killer.joinable())
            killer.join();
        started.clear();
        const PacingEngine::Counts counts = engine.counts();
        const QByteArray output = readFile(folder + QStringLiteral("/words.txt"));
        if (reference.isEmpty() && child.status == 0)
            reference = output;
        const double rate = child.seconds > 0 ? counts.baidu / child.seconds : 0;
        const double goal = (1 + askers) * 1000.0 / intervalMs;
        const char* equal = child.status != 0 ? "-" : output == reference ? "yes" : "NO";
        std::printf("%-6s %6d %6ld %6lld %8.2f %8.1f %8.1f %6.2f %6ld %6s %6ld\n",
                    qPrintable(label), askers, counts.baidu,
                    static_cast<long long>(lineCount(output)), child.seconds, rate, goal,
                    rate / goal, counts.verifications, equal, counts.askedAgain);
        if (counts.addresses != 1 + askers - (killOne ? 0 : 0))
            std::printf("       (%ld client addresses seen)\n", counts.addresses);
        if (child.status != 0)
            std::printf("       (status %d: %s)\n", child.status,
                        qPrintable(lastLines(child.err, 3)));
    };

    for (const QString& row : std::as_const(rows)) {
        if (row == QLatin1String("one"))
            run(row, 0, false);
        else if (row == QLatin1String("kill"))
            run(row, 4, true);
        else
            run(row, row.toInt(), false);
    }
    return 0;
}
