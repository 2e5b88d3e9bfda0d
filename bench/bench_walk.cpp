// Shows that the level walk keeps no queue in memory: a tick costs the same on a 1 KB and
// a 1 GB output file, and the memory of a run does not grow with the words it gathers.
// Runs ticks back to back (interval 0) against a local engine over loopback. Also times the
// refill of a resumed run's store from a large output file.
//
//   bench_walk [WORDS] [REFILL_MIB]     defaults 1000000 and 1024
#include "GatherTask.h"
#include "run/LevelWalk.h"
#include "run/MySele.h"
#include "store/OutputFile.h"
#include "store/RunFiles.h"
#include "store/SeenWordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

// Answers every query with `perQuery` new phrases made from the query word.
class GeneratingEngine
{
public:
    // Binds to a free loopback port, serves on a thread of its own and returns only once the
    // server runs, so a tick made right after construction finds it listening. Each "/s" answer
    // holds `perQuery` links in the div "rs", each being the wd word, a dash and an index: "seed"
    // with 3 gives "seed-0", "seed-1" and "seed-2", and with 0 the block is empty.
    explicit GeneratingEngine(int perQuery)
    {
        server.Get("/s", [perQuery](const httplib::Request& request, httplib::Response& response) {
            const std::string word = request.get_param_value("wd");
            std::string page = "<html><body><div id=\"rs\"><table><tr>";
            for (int i = 0; i < perQuery; ++i)
                page += "<th><a href=\"s?wd=x\">" + word + "-" + std::to_string(i) + "</a></th>";
            page += "</tr></table></div></body></html>";
            response.set_content(page, "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stop comes before join, since the listening thread stays in listen_after_bind until the
    // server stops.
    ~GeneratingEngine()
    {
        server.stop();
        thread.join();
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

private:
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

// ru_maxrss is the process's high-water resident size, in KiB on Linux, so it never falls and
// later readings show only growth.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One run over an output file and a seen-word store, asking one Baidu engine; each call of tick()
// passes the same task, webKeyword and lastWriteFile to LevelWalk::runTick.
struct Run
{
    OutputFile output;
    SeenWordStore store;
    std::unique_ptr<MySeleBaidu> baidu;
    GatherTask task;
    QString webKeyword;
    QString lastWriteFile;
    QString path;

    Run(const QString& outputPath, const QString& storePath) : path(outputPath)
    {
        // Either failure ends the process with status 1, and the message names the output path
        // even when the store failed.
        if (!output.open(path) || !store.create(storePath)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            std::exit(1);
        }
        baidu = std::make_unique<MySeleBaidu>(&output, [](const QString&) {}, &store,
                                              [](const QString&) { return 1; });
    }
    LevelWalk::Tick tick()
    {
        LevelWalk::TickContext context;
        context.outputPath = path;
        context.engines = {baidu->engine()};
        // The filter answers 1 for every word, as the engine's own filter callback does.
        context.files = {&output, nullptr, &store};
        context.filter = [](const QString&) { return 1; };
        return LevelWalk::runTick(task, webKeyword, lastWriteFile, context);
    }
};

// Median tick time on an output file of `prefixBytes` followed by lines to read back.
double medianTickMicros(const QString& folder, qint64 prefixBytes, int ticks)
{
    const QString path = folder + QStringLiteral("/walk-%1.txt").arg(prefixBytes);
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The prefix is resized rather than written, then ticks + 1 lines follow it: 300 ticks
        // give "queued word 0" to "queued word 300". The file closes at the end of this block,
        // before Run opens it.
        file.resize(prefixBytes); // sparse where the system allows it
        file.seek(prefixBytes);
        for (int i = 0; i < ticks + 1; ++i)
            file.write(QByteArray("queued word ") + QByteArray::number(i) + "\r\n");
    }
    Run run(path, folder + QStringLiteral("/walk.db"));
    run.task.wholeWords = {QStringLiteral("seed")};
    run.task.wholeIndex = 0;
    run.task.levelDepth = 1;
    run.task.levelDepthMax = 2;
    // keyWordPos at prefixBytes points at the first appended line, so the same tick runs on the 1
    // KB and the 1 GB file.
    run.task.keyWordPos = prefixBytes;
    run.task.levelWord = QStringLiteral("never matched");

    std::vector<double> micros;
    QElapsedTimer clock;
    for (int i = 0; i < ticks; ++i) {
        clock.start();
        run.tick();
        micros.push_back(clock.nsecsElapsed() / 1000.0);
    }
    // After sorting, the middle element is the median, index 150 for 300 ticks, and one slow first
    // tick does not move it.
    std::sort(micros.begin(), micros.end());
    QFile::remove(path);
    return micros[micros.size() / 2];
}

// Seconds to fill a fresh store from an output file of about `bytes` bytes of phrases.
void reportRefill(const QString& folder, qint64 bytes)
{
    const QString path = folder + QStringLiteral("/refill.txt");
    qint64 lines = 0;
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray block;
        // Lines are gathered in blocks of about 1 MiB; since the test counts only whole blocks
        // written, the file can pass `bytes` by up to one line. `lines` counts every line made.
        while (file.size() + block.size() < bytes) {
            block += "gathered phrase " + QByteArray::number(lines++) + "\r\n";
            if (block.size() >= (1 << 20)) {
                file.write(block);
                block.clear();
            }
        }
        file.write(block);
    }
    SeenWordStore store;
    if (!store.create(folder + QStringLiteral("/refill.db"))) {
        std::fprintf(stderr, "cannot create the store\n");
        std::exit(1);
    }
    QElapsedTimer clock;
    clock.start();
    const Result<qint64> refilled = RunFiles::refillStore(path, store);
    // A failed refill prints -1 lines and 0 lines/s; the 1 ms floor on seconds keeps the rate from
    // dividing by zero.
    const std::optional<qint64> put = refilled ? std::optional<qint64>(*refilled) : std::nullopt;
    const double seconds = clock.elapsed() / 1000.0;
    std::fprintf(stderr, "store refill: %lld lines (%.0f MiB) in %.1f s, %.0f lines/s, peak RSS %ld KiB\n",
                 static_cast<long long>(put.value_or(-1)), bytes / 1048576.0, seconds,
                 put.value_or(0) / std::max(seconds, 0.001), peakRssKiB());
    // The store is closed before its file is removed.
    store.close();
    QFile::remove(path);
    QFile::remove(folder + QStringLiteral("/refill.db"));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A missing argument takes the default, and text that is not a number reads as 0, so 0 words
    // runs no tick and a refill of 0 MiB is skipped.
    const qint64 words = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const qint64 refillMiB = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024;
    QTemporaryDir folder;


    {
        // An engine of no phrases, for the tick-time part; it stops when this block ends, before
        // the engine of 100 phrases takes the port in the environment.
        GeneratingEngine engine(0);
        qputenv("KWGATHER_BAIDU_HOST", engine.host().toUtf8());
        const int ticks = 300;
        const double small = medianTickMicros(folder.path(), 1024, ticks);
        // 1 << 30 bytes is 1 GiB of prefix against 1024 bytes.
        const double large = medianTickMicros(folder.path(), qint64(1) << 30, ticks);
        std::fprintf(stderr, "median tick, 1 KB output file: %.1f us\n", small);
        std::fprintf(stderr, "median tick, 1 GB output file: %.1f us\n", large);
        std::fprintf(stderr, "ratio 1 GB / 1 KB: %.3f\n", large / small);
    }

    GeneratingEngine engine(100);
    qputenv("KWGATHER_BAIDU_HOST", engine.host().toUtf8());
    Run run(folder.path() + QStringLiteral("/gathered.txt"), folder.path() + QStringLiteral("/g.db"));
    run.task.wholeWords = {QStringLiteral("seed")};
    run.task.levelDepthMax = 1000;
    const long startRss = peakRssKiB();
    // A report every tenth of the target: 1000000 words report every 100000. Below 10 words the
    // step is 0, so every tick reports.
    qint64 nextReport = words / 10;
    QElapsedTimer clock;
    clock.start();
    while (run.task.numKeyWord < words) {
        // Any outcome other than Continue ends the benchmark with status 1 and the count reached.
        if (run.tick().outcome != LevelWalk::Tick::Outcome::Continue) {
            std::fprintf(stderr, "run ended early at %lld words\n", run.task.numKeyWord);
            return 1;
        }
        if (run.task.numKeyWord >= nextReport) {
            std::fprintf(stderr, "%8lld words, peak RSS %ld KiB, output %lld bytes, %.1f s\n",
                        run.task.numKeyWord, peakRssKiB(), QFile(run.path).size(),
                        clock.elapsed() / 1000.0);
            std::fflush(stdout);
            nextReport += words / 10;
        }
    }
    std::fprintf(stderr, "peak RSS before the run %ld KiB, after %lld words %ld KiB\n", startRss,
                run.task.numKeyWord, peakRssKiB());

    // Last, since its index of a 1 GB file's lines raises the peak RSS.
    if (refillMiB > 0)
        reportRefill(folder.path(), refillMiB << 20);
    return 0;
}
