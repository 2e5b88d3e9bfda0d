// Crash soak of the checkpoints: kwgather-cli on two engines of an in-process fake engine,
// writing an edges file, killed with SIGKILL at random moments and resumed each time, until
// the walk completes. Prints the kills and resumes, whether the output and edges files equal
// an unbroken run's (they must), the largest number of words asked again after one kill, and
// the time the checkpoints took (from the run's own traces).
//
//   bench_soak [KILLS [WORDS_PER_SEED_LEVEL_DEPTH]]
//
// The run checkpoints after every query (KWGATHER_CHECKPOINT_SECONDS=0), so kills also land
// in the middle of checkpoint writes; the engine answers at once and the kills come 20 to 200
// ms after each start.
#include "FakeEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Down to `depth` levels under each seed, Baidu gives "w a" and "w b" for a word "w", Soso
// "w b" (written already) and "w d"; a word "w d" gives only phrases written before, so the
// level it closes is closed by an earlier tick's last word, which a resume must know.
void serveTree(FakeEngine& engine, const QStringList& seeds, int depth)
{
    QStringList level = seeds;
    for (int d = 0; d < depth; ++d) {
        QStringList next;
        for (const QString& word : level) {
            if (word.endsWith(QStringLiteral(" d"))) {
                engine.setPhrases(word, {word.chopped(2) + QStringLiteral(" a")});
                engine.setSosoPhrases(word, {word.chopped(2) + QStringLiteral(" b")});
                continue;
            }
            const QStringList phrases{word + QStringLiteral(" a"), word + QStringLiteral(" b")};
            engine.setPhrases(word, phrases);
            engine.setSosoPhrases(word, {word + QStringLiteral(" b"), word + QStringLiteral(" d")});
            next += phrases;
            next += word + QStringLiteral(" d");
        }
        level = next;
    }
}

struct Attempt
{
    int status = 0;
    QByteArray err;
};

} // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const int wantedKills = argc > 1 ? std::atoi(argv[1]) : 200;
    const int depth = argc > 2 ? std::atoi(argv[2]) : 9;
    const QString cli = QStringLiteral(KWGATHER_CLI);

    QTemporaryDir work;
    FakeEngine engine;
    const QStringList seeds{QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("green"),
                            QStringLiteral("gold")};
    serveTree(engine, seeds, depth + 1);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KWGATHER_BAIDU_HOST"), engine.host());
    environment.insert(QStringLiteral("KWGATHER_SOSO_HOST"), engine.host());
    environment.insert(QStringLiteral("KWGATHER_CHECKPOINT_SECONDS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
    int attempt = 0;
    const auto start = [&](const QString& folder, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(folder);
        process->setProgram(cli);
        process->setArguments(arguments);
        process->setStandardOutputFile(work.filePath(QStringLiteral("attempt-%1.out").arg(attempt++)));
        process->start();
        process->waitForStarted();
        return process;
    };
    // The tree goes one level deeper than the walk: a walk past its depth would show.
    const QStringList engines{"-e", "baidu", "-e", "soso", "--edges", "words.tsv"};
    const QStringList run =
        QStringList{"run", "-v", "-t", "0", "-d", QString::number(depth), "-o", "words.txt"} +
        engines + seeds;

    // The unbroken run.
    QDir(work.path()).mkdir(QStringLiteral("unbroken"));
    const QString unbroken = work.filePath(QStringLiteral("unbroken"));
    QElapsedTimer clock;
    clock.start();
    auto whole = start(unbroken, run);
    whole->waitForFinished(-1);
    const double unbrokenSeconds = clock.elapsed() / 1000.0;
    const QByteArray expected = readAll(unbroken + QStringLiteral("/words.txt"));
    const QByteArray expectedEdges = readAll(unbroken + QStringLiteral("/words.tsv"));
    const qsizetype unbrokenQueries = engine.requests().size();
    std::printf("unbroken run: %lld queries, %lld bytes of output, %.1f s\n",
                static_cast<long long>(unbrokenQueries), static_cast<long long>(expected.size()),
                unbrokenSeconds);
    engine.clearRequests();

    // The run that is killed again and again.
    QDir(work.path()).mkdir(QStringLiteral("killed"));
    const QString killed = work.filePath(QStringLiteral("killed"));
    const QString progress = killed + QStringLiteral("/words.todo");
    int kills = 0;
    int resumes = 0;
    qsizetype largestReasked = 0;
    QList<double> checkpointMicros;
    QSet<QString> asked;
    const QRegularExpression checkpointLine(QStringLiteral("checkpoint .* written in (\\d+) us"));
    bool first = true;
    int status = -1;
    clock.restart();
    while (status != 0) {
        const qsizetype before = engine.requests().size();
        // Killed before its first checkpoint, a run has nothing to resume: it starts afresh.
        const bool resume = !first && QFile::exists(progress);
        auto process = resume ? start(killed, QStringList{"resume", "-v", "-t", "0"} + engines +
                                                  QStringList{progress})
                              : start(killed, first ? run : run + QStringList{"--fresh"});
        if (resume)
            ++resumes;
        first = false;
        bool finished = false;
        if (kills < wantedKills) {
            const int afterMs = QRandomGenerator::global()->bounded(20, 200);
            finished = process->waitForFinished(afterMs);
            if (!finished) {
                process->kill(); // SIGKILL
                process->waitForFinished(-1);
                ++kills;
            }
        } else {
            process->waitForFinished(-1);
            finished = true;
        }
        const QByteArray err = process->readAllStandardError();
        for (const QString& line : QString::fromUtf8(err).split(QLatin1Char('\n'))) {
            if (const auto match = checkpointLine.match(line); match.hasMatch())
                checkpointMicros.append(match.captured(1).toDouble());
        }
        // Words of this attempt that an earlier one had asked already.
        const QList<FakeEngine::Request> requests = engine.requests();
        qsizetype reasked = 0;
        QSet<QString> now;
        for (qsizetype i = before; i < requests.size(); ++i) {
            if (asked.contains(requests.at(i).word))
                ++reasked;
            now.insert(requests.at(i).word);
        }
        asked.unite(now);
        largestReasked = std::max(largestReasked, reasked);
        if (finished && process->exitStatus() == QProcess::NormalExit) {
            status = process->exitCode();
            if (status != 0) {
                std::fprintf(stderr, "attempt ended with status %d:\n%s\n", status, err.constData());
                return 1;
            }
        }
    }
    const double soakSeconds = clock.elapsed() / 1000.0;
    const QByteArray got = readAll(killed + QStringLiteral("/words.txt"));
    const QByteArray gotEdges = readAll(killed + QStringLiteral("/words.tsv"));
    std::sort(checkpointMicros.begin(), checkpointMicros.end());
    const double median = checkpointMicros.isEmpty() ? 0 : checkpointMicros.at(checkpointMicros.size() / 2);
    const double largest = checkpointMicros.isEmpty() ? 0 : checkpointMicros.constLast();
    std::printf("kills %d, resumes %d (the other starts were fresh: killed before a first "
                "checkpoint), %.1f s\n",
                kills, resumes, soakSeconds);
    std::printf("output %lld bytes against %lld unbroken: %s\n", static_cast<long long>(got.size()),
                static_cast<long long>(expected.size()), got == expected ? "equal" : "DIFFERENT");
    std::printf("edges %lld bytes against %lld unbroken: %s\n",
                static_cast<long long>(gotEdges.size()),
                static_cast<long long>(expectedEdges.size()),
                gotEdges == expectedEdges ? "equal" : "DIFFERENT");
    std::printf("queries %lld against %lld unbroken; largest number of words asked again after "
                "one kill: %lld\n",
                static_cast<long long>(engine.requests().size()),
                static_cast<long long>(unbrokenQueries), static_cast<long long>(largestReasked));
    std::printf("checkpoints seen %lld: median %.0f us, largest %.0f us\n",
                static_cast<long long>(checkpointMicros.size()), median, largest);
    if (got != expected || gotEdges != expectedEdges) {
        work.setAutoRemove(false);
        QFile asked(work.filePath(QStringLiteral("asked.txt")));
        if (asked.open(QIODevice::WriteOnly)) {
            for (const FakeEngine::Request& request : engine.requests())
                asked.write(request.word.toUtf8() + '\n');
        }
        std::printf("kept for a look: %s\n", qPrintable(work.path()));
        return 1;
    }
    return 0;
}
