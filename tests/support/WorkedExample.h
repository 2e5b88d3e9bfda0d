#pragma once

#include "CliProcess.h"
#include "FakeEngine.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>

// The level walk's worked example: seeds red and blue at depth 2, Baidu only.
namespace WorkedExample {

inline void serve(FakeEngine& engine)
{
    engine.setPhrases(QStringLiteral("red"),
                      {QStringLiteral("red car"), QStringLiteral("red wine")});
    engine.setPhrases(QStringLiteral("red car"), {QStringLiteral("red car price")});
    engine.setPhrases(QStringLiteral("red wine"), {QStringLiteral("red wine glass")});
    engine.setPhrases(QStringLiteral("blue"),
                      {QStringLiteral("blue sky"), QStringLiteral("blue whale")});
    engine.setPhrases(QStringLiteral("blue sky"), {QStringLiteral("blue sky photo")});
    engine.setPhrases(QStringLiteral("blue whale"), {QStringLiteral("blue sky")});
}

// The output file of the whole walk: 88 bytes.
inline const QByteArray output("red car\r\nred wine\r\nred car price\r\nred wine glass\r\n"
                               "blue sky\r\nblue whale\r\nblue sky photo\r\n");

// The edges file of the whole walk: each phrase with the word it was asked from (blue whale's
// blue sky was written before, so it has no line of its own).
inline const QByteArray edges("phrase\tasked\tengine\tlevel\n"
                              "red car\tred\tbaidu\t0\n"
                              "red wine\tred\tbaidu\t0\n"
                              "red car price\tred car\tbaidu\t1\n"
                              "red wine glass\tred wine\tbaidu\t1\n"
                              "blue sky\tblue\tbaidu\t0\n"
                              "blue whale\tblue\tbaidu\t0\n"
                              "blue sky photo\tblue sky\tbaidu\t1\n");

// The window's log of the whole walk, line by line.
inline const QStringList log{QStringLiteral("采集即将开始...."),
                             QStringLiteral("1 red car"),
                             QStringLiteral("2 red wine"),
                             QStringLiteral("3 red car price"),
                             QStringLiteral("4 red wine glass"),
                             QStringLiteral("5 blue sky"),
                             QStringLiteral("6 blue whale"),
                             QStringLiteral("7 blue sky photo"),
                             QStringLiteral("采集全部完成，总计采集词数 7")};

// Words asked by the whole walk, in order.
inline const QStringList queried{"red", "red car", "red wine", "blue", "blue sky", "blue whale"};

// A fresh run of the example from the command line into `output`, at interval 0, held at
// its third query: the engine keeps the answer to red wine back (once) until it is stopped,
// and this returns once the second query's phrase is logged and the third request is at
// the engine. False when that did not happen within a minute.
inline bool runToThirdQuery(CliProcess& cli, FakeEngine& engine, const QString& output)
{
    FakeEngine::Reply held;
    held.body = FakeEngine::baiduPage({QStringLiteral("red wine glass")});
    held.delayMs = 600'000;
    held.times = 1;
    engine.setReply(QStringLiteral("red wine"), held);
    cli.start({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("2"),
               QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-o"), output,
               QStringLiteral("red"), QStringLiteral("blue")});
    if (!cli.waitForOutput("3 red car price\n"))
        return false;
    const QDeadlineTimer deadline(60'000);
    while (engine.requests().size() < 3) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace WorkedExample
