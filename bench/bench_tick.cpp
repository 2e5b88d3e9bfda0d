// The tick unit without a window, against local engines over loopback:
//  - the wall time of N ticks with Baidu and Soso each answering after 200 ms, against the
//    slower engine's time (the engines are asked at once, so a tick should take little more
//    than 200 ms, not their sum);
//  - the overhead of one tick beyond its request at interval 0 against an engine that
//    answers at once, next to a bare libcurl loop of the same requests.
// The window's own figures are bench_responsive's.
#include "GatherTask.h"
#include "run/GatherRun.h"
#include "run/MySele.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "BareCurl.h"

#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// "/s?wd=W" answers "W+a" and "W+b", "/q?w=W" answers "W+c", each after `delayMs`: the walk
// never runs dry.
class Engines
{
public:
    Engines()
    {
        const auto answer = [this](const std::string& word, const char* block,
                                   std::initializer_list<const char*> suffixes,
                                   httplib::Response& response) {
            if (const int delay = delayMs.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::string body = std::string("<div id=\"") + block + "\">";
            for (const char* suffix : suffixes)
                body += "<a href=\"/q?w=x\">" + word + suffix + "</a>";
            response.set_content(body + "</div>", "text/html");
            ++answered;
        };
        server.Get("/s", [=](const httplib::Request& request, httplib::Response& response) {
            answer(request.get_param_value("wd"), "rs", {"+a", "+b"}, response);
        });
        server.Get("/q", [=](const httplib::Request& request, httplib::Response& response) {
            answer(request.get_param_value("w"), "rel", {"+c"}, response);
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Engines()
    {
        server.stop();
        thread.join();
    }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port); }

    std::atomic<int> delayMs{0};
    std::atomic<long> answered{0};

private:
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

// Runs `ticks` ticks (or for `seconds`) of a fresh run; gives the ticks and the seconds.
std::pair<long, double> runTicks(const QString& output, const QList<EngineDefinition>& engines,
                                 long ticks, double seconds)
{
    GatherRun run;
    GatherRun::StartRequest request;
    request.form = TaskForm{QStringLiteral("seed"), {}, {}, {}, 1000};
    request.outputPath = output;
    request.engines = engines;
    long done = 0;
    double elapsed = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    QObject::connect(&run, &GatherRun::snapshotChanged, &loop, [&](const GatherRun::Snapshot& s) {
        if (elapsed > 0 || s.queries == 0)
            return; // the start's, or the stop's below
        ++done;
        if (done >= ticks || clock.elapsed() >= seconds * 1000) {
            elapsed = clock.elapsed() / 1000.0;
            loop.quit();
        }
    });
    clock.start();
    if (const Result<void> started = run.start(request); !started) {
        std::fprintf(stderr, "cannot start on %s: %s\n", qPrintable(output),
                     qPrintable(started.errorString()));
        std::exit(1);
    }
    loop.exec();
    run.stop();
    return {done, elapsed};
}


} // namespace

int main(int argc, char* argv[])
{
    qputenv("no_proxy", "*");
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    Engines engines;
    qputenv("KWGATHER_BAIDU_HOST", engines.host());
    qputenv("KWGATHER_SOSO_HOST", engines.host());
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 5.0;

    // 1. Two engines of 200 ms each.
    constexpr int delayMs = 200;
    constexpr long slowTicks = 20;
    engines.delayMs = delayMs;
    const auto [ticks, elapsed] =
        runTicks(work.filePath(QStringLiteral("slow.txt")), {MySele::builtIn(QStringLiteral("baidu")), MySele::builtIn(QStringLiteral("soso"))}, slowTicks, 1e9);
    const double perTickMs = elapsed * 1000 / ticks;
    std::printf("two engines of %d ms each: %ld ticks in %.2f s, %.1f ms a tick = %.2f x the "
                "slower engine (their sum would be %.2f x)\n",
                delayMs, ticks, elapsed, perTickMs, perTickMs / delayMs, 2.0);

    // 2. Overhead of a tick at interval 0 against an engine that answers at once.
    engines.delayMs = 0;
    const auto [fastTicks, fastElapsed] =
        runTicks(work.filePath(QStringLiteral("fast.txt")), {MySele::builtIn(QStringLiteral("baidu"))}, 1L << 40, seconds);
    const double ticksPerSecond = fastTicks / fastElapsed;
    const double barePerSecond = bareCurlPerSecond(engines.host(), seconds);
    std::printf("engine alone at interval 0: %.0f ticks/s; bare libcurl: %.0f requests/s; "
                "overhead beyond the request %.1f us a tick\n",
                ticksPerSecond, barePerSecond, (1e6 / ticksPerSecond) - (1e6 / barePerSecond));
    return 0;
}
