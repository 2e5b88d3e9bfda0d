// How the window behaves while requests are under way, driven offscreen against local
// engines over loopback:
//  - the longest stall of the GUI event loop during a run whose every query is answered
//    after 2 s (the lateness of a zero-interval timer);
//  - the time from a stop during a pending query to the progress file on disk;
//  - ticks per second at interval 0 against an engine that answers at once, next to a bare
//    libcurl loop of the same requests against the same server, and their ratio.
#include "GatherKeyWord.h"
#include "store/RunFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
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

// Answers "/s?wd=W" with two new phrases, "W+a" and "W+b", after `delayMs`: every level of
// the walk is twice as wide as the one before, so a run never runs dry.
class LoopbackEngine
{
public:
    LoopbackEngine()
    {
        server.Get("/s", [this](const httplib::Request& request, httplib::Response& response) {
            if (const int delay = delayMs.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            const std::string word = request.get_param_value("wd");
            response.set_content("<div id=\"rs\"><a href=\"s?wd=x\">" + word +
                                     "+a</a><a href=\"s?wd=x\">" + word + "+b</a></div>",
                                 "text/html");
            ++answered;
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackEngine()
    {
        server.stop();
        thread.join();
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    std::atomic<int> delayMs{0};
    std::atomic<long> answered{0};

private:
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

// Runs the event loop (no busy polling: the loop sleeps in its poll) until `done` holds.
void waitUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    if (!done())
        loop.exec();
}

void startRun(DialogGatherKeyWord& window, const QString& output, const QString& seed)
{
    window.textEditKeyWord->setPlainText(seed);
    window.textEditSaveFilePos->setPlainText(output);
    window.spinBoxGatherDepth->setValue(1000);
    window.spinBoxGatherInteval->setValue(0);
    window.toolButtonStartGather->click();
}


} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("KWGATHER_AD_HOST", "");
    qputenv("no_proxy", "*");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    LoopbackEngine engine;
    qputenv("KWGATHER_BAIDU_HOST", engine.host().toUtf8());

    // 1. Event loop stalls during a run of slow queries.
    engine.delayMs = 2000;
    {
        DialogGatherKeyWord window;
        window.show();
        qint64 longestGapMs = 0;
        QElapsedTimer sinceLast;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longestGapMs = std::max(longestGapMs, sinceLast.restart());
        });
        startRun(window, work.filePath(QStringLiteral("slow.txt")), QStringLiteral("slow"));
        sinceLast.start();
        probe.start();
        const long before = engine.answered;
        waitUntil([&] { return engine.answered >= before + 3; });
        probe.stop();
        std::printf("longest event loop stall during 3 slow queries: %lld ms\n",
                    static_cast<long long>(longestGapMs));

        // 2. A stop while a query is pending.
        const QString progress = RunFiles::progressFilePath(work.filePath(QStringLiteral("slow.txt")));
        QFile::remove(progress);
        const long answered = engine.answered;
        QElapsedTimer wait;
        wait.start();
        waitUntil([&] { return wait.elapsed() > 500; }); // well inside the next 2 s query
        QElapsedTimer stop;
        stop.start();
        window.toolButtonStartGather->click();
        waitUntil([&] { return QFileInfo::exists(progress); });
        std::printf("stop during a pending query to progress file on disk: %.1f ms (query %s)\n",
                    stop.nsecsElapsed() / 1e6,
                    engine.answered == answered ? "still pending" : "had ended");
    }

    // 3. Throughput at interval 0 against a fast engine, next to a bare libcurl loop.
    engine.delayMs = 0;
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 5.0;
    double ticksPerSecond = 0;
    {
        DialogGatherKeyWord window;
        long ticks = 0;
        QObject::connect(&window, &DialogGatherKeyWord::tickFinished, [&] { ++ticks; });
        startRun(window, work.filePath(QStringLiteral("fast.txt")), QStringLiteral("fast"));
        QElapsedTimer clock;
        clock.start();
        waitUntil([&] { return clock.elapsed() >= seconds * 1000; });
        ticksPerSecond = ticks / (clock.elapsed() / 1000.0);
        window.toolButtonStartGather->click();
    }
    const double barePerSecond = bareCurlPerSecond(engine.host().toUtf8(), seconds);
    std::printf("ticks per second at interval 0: %.0f; bare libcurl requests per second: %.0f; "
                "ratio %.2f\n",
                ticksPerSecond, barePerSecond, ticksPerSecond / barePerSecond);
    return 0;
}
