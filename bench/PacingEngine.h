#pragma once
// What the benchmarks of many exits and of askers share: a loopback engine that keeps each
// client address's pace (a verification page to an address that asks a path again sooner than
// the interval), the word trees it serves, and kwgather-cli run as a child process.
#include "FakeEngine.h"
#include "engines/Charset.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace Bench {

using Clock = std::chrono::steady_clock;

constexpr int toleranceMs = 20;

// What the engine answers for a word: Baidu's phrases and Soso's. A word it does not know
// gets result pages with an empty related-search block.
using Tree = QHash<QString, std::pair<QStringList, QStringList>>;

// A tree of exactly `words` words (the seeds included) or a little less, walked level by
// level: a word gives "w-a" and "w-b" on Baidu, "w-b" (again) and "w-c" on Soso, so three
// new words, while the total stays within `words`.
inline Tree narrowTree(const QStringList& seeds, int words)
{
    Tree tree;
    QStringList level = seeds;
    qsizetype total = seeds.size();
    while (!level.isEmpty()) {
        QStringList next;
        for (const QString& word : level) {
            if (total + 3 > words)
                return tree;
            const QString a = word + QStringLiteral("-a");
            const QString b = word + QStringLiteral("-b");
            const QString c = word + QStringLiteral("-c");
            tree.insert(word, {{a, b}, {b, c}});
            next += {a, b, c};
            total += 3;
        }
        level = next;
    }
    return tree;
}

inline QByteArray verificationPage()
{
    return "<!DOCTYPE html>\n<html><head><meta http-equiv=\"content-type\" "
           "content=\"text/html;charset=gb2312\"><title>" +
           Gbk::encode(QStringLiteral("百度安全验证")).value_or(QByteArray()) +
           "</title></head><body><p>" +
           Gbk::encode(QStringLiteral("请完成下方验证后继续操作")).value_or(QByteArray()) +
           "</p></body></html>\n";
}

// Baidu (/s?wd=) and Soso (/q?w=) on 127.0.0.1 with a word tree, keeping each client
// address's pace per path (see the top comment); `delayMs` holds every answer that long.
class PacingEngine
{
public:
    PacingEngine(Tree tree, int paceMs, int delayMs)
        : tree(std::move(tree)), paceMs(paceMs), delayMs(delayMs)
    {
        // Every exit's connections to both paths may stay open at once, and with a delay
        // each holds its thread while it waits.
        server.new_task_queue = [] { return new httplib::ThreadPool(512); };
        server.Get("/s", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response, "wd", true);
        });
        server.Get("/q", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response, "w", false);
        });
        // The logger runs once the answer has been written: the end of the answer.
        server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard lock(mutex);
            lastEnd[request.remote_addr + ' ' + request.path] = Clock::now();
        });
        // The library listens with a backlog of 5: the connections of many exits opened at
        // once would overflow it and wait a whole SYN retransmission (1 s) each. A second
        // listen() on the socket raises the backlog.
        int listening = -1;
        server.set_socket_options([&listening](socket_t socket) {
            const int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            listening = socket;
        });
        port = server.bind_to_any_port("127.0.0.1");
        if (listening >= 0)
            ::listen(listening, 4096);
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PacingEngine()
    {
        server.stop();
        thread.join();
    }
    PacingEngine(const PacingEngine&) = delete;
    PacingEngine& operator=(const PacingEngine&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    struct Counts
    {
        long baidu = 0; // result pages served
        long soso = 0;
        long verifications = 0;
        long addresses = 0;  // client addresses seen
        long askedAgain = 0; // result pages served for a word and path already served
    };
    Counts counts() const
    {
        std::lock_guard lock(mutex);
        Counts now = served;
        now.addresses = static_cast<long>(addresses.size());
        for (const auto& [key, times] : asked)
            now.askedAgain += times - 1;
        return now;
    }
    // A new row: counts to zero, no address has asked yet.
    void reset()
    {
        std::lock_guard lock(mutex);
        served = {};
        lastEnd.clear();
        addresses.clear();
        asked.clear();
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response, const char* key,
                bool baidu)
    {
        const Clock::time_point arrived = Clock::now();
        bool tooSoon = false;
        {
            std::lock_guard lock(mutex);
            addresses[request.remote_addr] = true;
            const auto last = lastEnd.find(request.remote_addr + ' ' + request.path);
            tooSoon = last != lastEnd.end() &&
                      arrived - last->second < std::chrono::milliseconds(paceMs - toleranceMs);
            if (tooSoon)
                ++served.verifications;
            else
                ++(baidu ? served.baidu : served.soso);
        }
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        QByteArray page;
        if (tooSoon) {
            page = verificationPage();
        } else {
            const std::string raw = request.get_param_value(key);
            const QString word =
                Gbk::decode(QByteArray::fromStdString(raw)).value_or(QString()).trimmed();
            {
                std::lock_guard lock(mutex);
                ++asked[request.path + ' ' + raw];
            }
            const auto known = tree.constFind(word);
            const QStringList phrases =
                known == tree.cend() ? QStringList() : (baidu ? known->first : known->second);
            page = baidu ? FakeEngine::baiduPage(phrases) : FakeEngine::sosoPage(phrases);
        }
        response.set_content(page.toStdString(), "text/html; charset=gb2312");
    }

    const Tree tree;
    const int paceMs;
    const int delayMs;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::string, Clock::time_point> lastEnd;
    std::map<std::string, bool> addresses;
    std::map<std::string, int> asked; // result pages served, by path and word
    Counts served;
};

inline double cpuSecondsOfChildren()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident size of a running process in KiB, from /proc; 0 when it is gone.
inline long peakRssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

inline qsizetype lineCount(const QByteArray& bytes)
{
    return bytes.count('\n');
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Child
{
    int status = -1; // exit status, -1 for a signal or a time-out
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
    QByteArray err;
};

// Runs kwgather-cli in `folder` to its end, or until `stopAfterMs` when given (then SIGTERM,
// which stops and saves), sampling its peak RSS as it goes.
inline Child runCli(const QProcessEnvironment& environment, const QString& folder,
                    const QStringList& arguments, std::optional<int> stopAfterMs = std::nullopt)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setProgram(QStringLiteral(KWGATHER_CLI));
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    Child child;
    const double cpuBefore = cpuSecondsOfChildren();
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted()) {
        child.err = process.errorString().toUtf8();
        return child;
    }
    const qint64 pid = process.processId();
    bool signalled = false;
    while (!process.waitForFinished(20)) {
        child.peakKiB = std::max(child.peakKiB, peakRssKiB(pid));
        if (stopAfterMs && !signalled && clock.elapsed() >= *stopAfterMs) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            signalled = true;
        }
        if (clock.elapsed() > 30 * 60 * 1000) {
            process.kill();
            process.waitForFinished(-1);
            break;
        }
    }
    child.seconds = clock.elapsed() / 1000.0;
    child.cpuSeconds = cpuSecondsOfChildren() - cpuBefore;
    child.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        child.status = process.exitCode();
    return child;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QString lastLines(const QByteArray& text, int count)
{
    QStringList lines = QString::fromUtf8(text).trimmed().split(QLatin1Char('\n'));
    return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(QStringLiteral(" | "));
}

} // namespace Bench
