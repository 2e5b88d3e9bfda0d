// Words per second through exits: the real kwgather-cli, run as a child process on Baidu and
// Soso at -t 0.25 against a loopback engine that keeps the pace of each client address. The
// engine remembers, per client address and per engine path, when its last answer to that
// address ended; an address that asks again sooner than the interval (less 20 ms, since the
// client sees the end of a reply a little later than the engine) gets a verification page
// instead of results. The exits are local source addresses (127.0.0.2, 127.0.0.3, ...: the
// loopback interface answers all of 127.0.0.0/8), so the engine sees each as a client of its
// own; one row goes through real proxies instead (tinyproxy and microsocks, each leaving from
// an address of its own).
//
// Each row prints the words asked, the wall time, words per second against the best the
// exits allow (each exit asks each engine once per interval, and a word needs both engines:
// exits / 0.25 words per second), their ratio, the verification pages served, whether the
// output file equals the first row's byte for byte, the child's CPU time per word and its
// peak RSS. Every row walks the same tree, so every output must be the same. A last part
// shows the peak RSS of a run with many words read ahead (--in-flight 1024 against 64, 64
// exits, interval 0) against an engine that holds every answer for 2 s, so words pile up.
//
//   bench_exits [WORDS [IN_FLIGHT [ROW...]]]
//
// WORDS (default 600) is the size of the walk: the words the engine knows, each asked once;
// the 1-exit row takes WORDS / 4 seconds. IN_FLIGHT (default 256) is --in-flight for the
// rows. ROW is any of 1 4 16 64 (exits as source addresses; 1 is direct, without an exits
// file), proxies, memory; default all of them, in that order. The output of every row is
// compared with the first row's. A run has a fixed cost of about 0.3 s (start, store, a
// checkpoint and a few round trips at each change of level, one seed after the other), which
// weighs on the 64-exit row of the default walk (about 2.3 s at best); `bench_exits 3000 256
// 64 16` shows the pace of a longer walk without the slow rows.
//
// The figures are only printed: the aims are a ratio of at least 0.9 with 64 exits, no
// verification page, and equal outputs.
#include "LoopbackProxy.h"
#include "PacingEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace Bench;

constexpr int intervalMs = 250;

// Two levels under each seed, 36 new words under each word: a seed's second level holds 1296
// words (the walk goes one seed after the other), more than the read-ahead's largest cap, so
// a run reads 1024 words ahead there.
Tree wideTree(const QStringList& seeds)
{
    Tree tree;
    QStringList level = seeds;
    for (int depth = 0; depth < 2; ++depth) {
        QStringList next;
        for (const QString& word : level) {
            QStringList baidu;
            QStringList soso;
            for (int i = 0; i < 36; ++i) {
                const QString phrase = word + QLatin1Char('-') + QString::number(i);
                (i < 24 ? baidu : soso).append(phrase);
                if (i >= 16 && i < 24)
                    soso.append(phrase);
                next.append(phrase);
            }
            tree.insert(word, {baidu, soso});
        }
        level = next;
    }
    return tree;
}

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
        rows = {"1", "4", "16", "64", "proxies", "memory"};

    QTemporaryDir work;
    const QStringList seeds{QStringLiteral("red"), QStringLiteral("blue")};

    // No user file or proxy setting of this machine may take part.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"KWGATHER_EXITS", "KWGATHER_ENGINES", "http_proxy", "https_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), work.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));

    const auto engineEnvironment = [&](const PacingEngine& engine) {
        QProcessEnvironment withEngine = environment;
        withEngine.insert(QStringLiteral("KWGATHER_BAIDU_HOST"), engine.host());
        withEngine.insert(QStringLiteral("KWGATHER_SOSO_HOST"), engine.host());
        return withEngine;
    };

    const Tree tree = narrowTree(seeds, words);
    std::printf("walk: %d words from %s, 3 new under each word; -t 0.25, -e baidu -e soso, "
                "--in-flight %d; the engine answers at once, a verification page to an address "
                "that asks a path again within %d ms of its last answer's end\n",
                words, qPrintable(seeds.join(QLatin1Char(' '))), inFlight,
                intervalMs - toleranceMs);
    std::printf("%-9s %5s %6s %6s %8s %8s %8s %6s %6s %6s %8s %8s\n", "row", "exits", "asked",
                "lines", "seconds", "words/s", "goal", "ratio", "verif", "equal", "cpu ms/w",
                "rss MiB");

    PacingEngine engine(tree, intervalMs, 0);
    const QProcessEnvironment runEnvironment = engineEnvironment(engine);
    QByteArray reference;
    QString referenceRow;
    int rowNumber = 0;

    // One row of the table: a fresh folder, an exits file (none for "direct"), one run.
    const auto row = [&](const QString& label, int exitCount, const QByteArray& exitsFile) {
        const QString folder = work.filePath(QStringLiteral("row-%1").arg(rowNumber++));
        QDir().mkpath(folder);
        QStringList arguments{"run", "-q", "-d", "100", "-t", "0.25", "-e", "baidu",
                              "-e", "soso", "--in-flight", QString::number(inFlight),
                              "-o", "words.txt"};
        if (!exitsFile.isEmpty()) {
            writeFile(folder + QStringLiteral("/exits.txt"), exitsFile);
            arguments += {"--exits", "exits.txt"};
        }
        arguments += seeds;
        engine.reset();
        const Child child = runCli(runEnvironment, folder, arguments);
        const PacingEngine::Counts counts = engine.counts();
        const QByteArray output = readFile(folder + QStringLiteral("/words.txt"));
        if (referenceRow.isEmpty() && child.status == 0) {
            reference = output;
            referenceRow = label;
        }
        const double rate = child.seconds > 0 ? counts.baidu / child.seconds : 0;
        const double goal = exitCount * 1000.0 / intervalMs;
        const char* equal = child.status != 0 ? "-" : output == reference ? "yes" : "NO";
        std::printf("%-9s %5d %6ld %6lld %8.2f %8.1f %8.1f %6.2f %6ld %6s %8.2f %8.1f\n",
                    qPrintable(label), exitCount, counts.baidu,
                    static_cast<long long>(lineCount(output)), child.seconds, rate, goal,
                    rate / goal, counts.verifications, equal,
                    counts.baidu > 0 ? child.cpuSeconds * 1000 / counts.baidu : 0.0,
                    child.peakKiB / 1024.0);
        if (counts.soso != counts.baidu || counts.addresses != exitCount)
            std::printf("          (soso answered %ld; %ld client addresses seen)\n", counts.soso,
                        counts.addresses);
        if (child.status != 0)
            std::printf("          run ended with status %d: %s\n", child.status,
                        qPrintable(lastLines(child.err, 3)));
    };

    const auto sourceExits = [](int count, int firstHost) {
        QByteArray file;
        for (int i = 0; i < count; ++i)
            file += "source 127.0.0." + QByteArray::number(firstHost + i) + '\n';
        return file;
    };

    for (const QString& which : rows) {
        if (which == QLatin1String("1")) {
            row(QStringLiteral("direct"), 1, QByteArray());
        } else if (which == QLatin1String("4") || which == QLatin1String("16") ||
                   which == QLatin1String("64")) {
            row(QStringLiteral("source"), which.toInt(), sourceExits(which.toInt(), 2));
        } else if (which == QLatin1String("proxies")) {
            // Four of each, each proxy leaving from its own address (127.0.0.101 on).
            std::vector<std::unique_ptr<LoopbackProxy>> proxies;
            QByteArray file;
            QString missing;
            for (int i = 0; i < 8 && missing.isEmpty(); ++i) {
                const bool http = i < 4;
                auto proxy = std::make_unique<LoopbackProxy>(
                    http ? LoopbackProxy::Kind::Http : LoopbackProxy::Kind::Socks5, "bench",
                    "pace-1", "127.0.0." + QByteArray::number(101 + i));
                if (!proxy->error().isEmpty()) {
                    missing = proxy->error();
                    break;
                }
                file += (http ? "http://" : "socks5://") + QByteArray("bench:pace-1@127.0.0.1:") +
                        QByteArray::number(proxy->port()) + '\n';
                proxies.push_back(std::move(proxy));
            }
            if (!missing.isEmpty())
                std::printf("%-9s %5d  skipped: %s\n", "proxies", 8, qPrintable(missing));
            else
                row(QStringLiteral("proxies"), 8, file);
        } else if (which == QLatin1String("memory")) {
            // Interval 0 and answers held 2 s: 64 exits ask 64 words at a time, the rest of
            // the read-ahead waits in memory. Stopped (SIGTERM) 14 s in, well inside the
            // second level.
            PacingEngine slow(wideTree(seeds), 0, 2000);
            const QProcessEnvironment slowEnvironment = engineEnvironment(slow);
            std::printf("\nmemory: 64 exits, -t 0, every answer held 2 s, 1296 words in a "
                        "seed's second level; stopped 14 s in\n");
            std::printf("%-12s %8s %12s %10s %8s\n", "--in-flight", "asked", "rss MiB",
                        "cpu ms", "status");
            for (const int cap : {64, 1024}) {
                const QString folder = work.filePath(QStringLiteral("memory-%1").arg(cap));
                QDir().mkpath(folder);
                writeFile(folder + QStringLiteral("/exits.txt"), sourceExits(64, 2));
                slow.reset();
                const Child child = runCli(
                    slowEnvironment, folder,
                    QStringList{"run", "-q", "-d", "100", "-t", "0", "-e", "baidu", "-e",
                                "soso", "--in-flight", QString::number(cap), "--exits",
                                "exits.txt", "-o", "words.txt"} +
                        seeds,
                    14'000);
                std::printf("%-12d %8ld %12.1f %10.0f %8d\n", cap, slow.counts().baidu,
                            child.peakKiB / 1024.0, child.cpuSeconds * 1000, child.status);
            }
        } else {
            std::fprintf(stderr, "unknown row \"%s\" (1 4 16 64 proxies memory)\n",
                         qPrintable(which));
            return 2;
        }
    }
    if (!referenceRow.isEmpty())
        std::printf("\n\"equal\": the output file against the %s row's, byte for byte\n",
                    qPrintable(referenceRow));
    return 0;
}
