// The keyword tree on large edges files: for files of 10^4, 10^5 and 10^6 lines (a few
// seeds, a walk that branches a few ways a word, Chinese phrases, two engines), the time the
// window's model takes to open the file and its peak resident size, the filter's time, and
// the time of `kwgather-cli tree` (text, to /dev/null) and its peak resident size. Each open
// runs in a child process of its own, so that its peak size is its own.
//
//   bench_tree [LINES...]        default 10000 100000 1000000
#include "KeywordTreeFilter.h"
#include "KeywordTreeModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <deque>

namespace {

// The peak resident size of a process in KiB, from /proc; 0 when it is gone.
long peakRssKiB(const QString& process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Writes an edges file of `lines` phrase lines, as a breadth-first walk writes it: each asked
// word gives 4 to 12 new phrases of 2 to 6 characters after the start of the word asked.
bool writeEdges(const QString& path, qint64 lines)
{
    static const QString characters = QStringLiteral(
        "手机壳套膜屏电脑包笔记本平板充电器线耳机蓝牙无线音箱鼠标键盘显示器支架车载价格多少钱"
        "推荐品牌哪个好排行榜官网二手新款透明硅胶防摔卡通男女学生游戏办公便宜正品旗舰店");
    QRandomGenerator random(20261217);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray out("phrase\tasked\tengine\tlevel\n");
    struct Word
    {
        QString text;
        int level;
    };
    std::deque<Word> walk;
    for (const char* seed : {"手机", "电脑", "耳机", "键盘", "显示器"})
        walk.push_back({QString::fromUtf8(seed), 0});
    QSet<QString> seen;
    qint64 written = 0;
    while (written < lines && !walk.empty()) {
        const Word asked = walk.front();
        walk.pop_front();
        const int count = 4 + int(random.bounded(9));
        const QString stem = asked.text.left(4);
        for (int i = 0; i < count && written < lines; ++i) {
            QString phrase = stem;
            const int extra = 2 + int(random.bounded(5));
            for (int c = 0; c < extra; ++c)
                phrase += characters.at(int(random.bounded(characters.size())));
            if (seen.contains(phrase))
                continue;
            seen.insert(phrase);
            const char* engine = random.bounded(10) < 7 ? "baidu" : "soso";
            out += phrase.toUtf8() + '\t' + asked.text.toUtf8() + '\t' + engine + '\t' +
                   QByteArray::number(asked.level) + '\n';
            ++written;
            walk.push_back({phrase, asked.level + 1});
        }
        if (out.size() > (4 << 20)) {
            if (file.write(out) != out.size())
                return false;
            out.clear();
        }
    }
    return file.write(out) == out.size();
}

// The child: opens the file in the model, filters it, prints "open-ms peak-KiB nodes
// filter-ms view-ms matched": the filter's time in the tree alone, then through the proxy down
// to the rows under the top rows, and the number of nodes shown.
int openInChild(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    KeywordTreeModel model;
    const Result<void> opened = model.open(path);
    if (!opened) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.errorString()));
        return 1;
    }
    model.rowCount();
    const qint64 openMs = clock.elapsed();
    const long peak = peakRssKiB();

    // The filter: the tree's marks alone, then the proxy down to the top rows a view shows.
    clock.restart();
    const std::vector<bool> marks = model.tree().matches(QStringLiteral("蓝牙"));
    const qint64 filterMs = clock.elapsed();
    clock.restart();
    KeywordTreeFilter filter(&model);
    filter.setFilterText(QStringLiteral("蓝牙"));
    for (int row = 0; row < filter.rowCount(); ++row)
        filter.rowCount(filter.index(row, 0));
    const qint64 viewMs = clock.elapsed();
    std::printf("%lld %ld %d %lld %lld %lld\n", openMs, peak, model.tree().nodeCount(), filterMs,
                viewMs, qint64(std::count(marks.begin(), marks.end(), true)));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--open") {
        QCoreApplication app(argc, argv);
        return openInChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    QList<qint64> sizes;
    for (const QString& argument : app.arguments().mid(1))
        sizes.append(argument.toLongLong());
    if (sizes.isEmpty())
        sizes = {10'000, 100'000, 1'000'000};

    QTemporaryDir folder;
    std::printf("%9s %9s %9s %9s %9s %10s %9s %9s %9s %9s\n", "lines", "file MiB", "nodes",
                "open ms", "peak MiB", "filter ms", "view ms", "matched", "cli ms", "cli MiB");
    for (const qint64 lines : sizes) {
        const QString path = folder.filePath(QStringLiteral("edges-%1.tsv").arg(lines));
        if (!writeEdges(path, lines)) {
            std::fprintf(stderr, "bench_tree: cannot write %s\n", qPrintable(path));
            return 1;
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open"), path});
        child.waitForFinished(-1);
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (child.exitCode() != 0 || figures.size() != 6) {
            std::fprintf(stderr, "bench_tree: open failed: %s\n",
                         child.readAllStandardError().constData());
            return 1;
        }

        QProcess cli;
        cli.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        cli.start(QStringLiteral(KWGATHER_CLI), {QStringLiteral("tree"), path});
        // Sampled while it runs: the last sample comes within a few milliseconds of its end.
        long cliPeakKiB = 0;
        const QString pid = QString::number(cli.processId());
        while (!cli.waitForFinished(5))
            cliPeakKiB = std::max(cliPeakKiB, peakRssKiB(pid));
        const qint64 cliMs = clock.elapsed();
        if (cli.exitCode() != 0) {
            std::fprintf(stderr, "bench_tree: kwgather-cli tree failed: %s\n",
                         cli.readAllStandardError().constData());
            return 1;
        }
        std::printf("%9lld %9.1f %9s %9s %9.1f %10s %9s %9s %9lld %9.1f\n", lines,
                    QFile(path).size() / 1048576.0, figures[2].constData(), figures[0].constData(),
                    figures[1].toLong() / 1024.0, figures[3].constData(), figures[4].constData(),
                    figures[5].constData(), cliMs, cliPeakKiB / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
