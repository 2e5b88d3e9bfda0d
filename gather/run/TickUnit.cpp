/*
 * Builds the lines of the edges file and commits one tick's phrases. `commit` first walks every
 * yield in order and collects the output lines, edge lines, store keys and log lines, touching
 * nothing. Only then does it write: the output file, then the edges file, then each key into the
 * store. If any step fails, it truncates the files back to the sizes it recorded first and removes
 * the keys it already put.
 */
#include "TickUnit.h"

#include "GatherTask.h"
#include "Limits.h"
#include "Trace.h"
#include "store/OutputFile.h"
#include "store/SeenWordStore.h"

#include <QSet>

namespace TickUnit {

namespace {

QString edgesField(QString text)
{
    // Backslashes are doubled before tabs are replaced, so the backslash that a tab's "\t" brings
    // in is not doubled again.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return text;
}

} // namespace

QString edgesHeader()
{
    return QStringLiteral("phrase\tasked\tengine\tlevel");
}

QString edgesLine(const QString& phrase, const QString& asked, const QString& engineName,
                  qint64 level)
{
    return edgesField(phrase) + QLatin1Char('\t') + edgesField(asked) + QLatin1Char('\t') +
           edgesField(engineName) + QLatin1Char('\t') + QString::number(level);
}

Result<Commit> commit(const QList<Yield>& yields, qint64 numKeyWord, const Filter& filter,
                      const Files& files, const Asked& asked)
{
    Commit result;
    result.numKeyWord = numKeyWord;
    QStringList lines;
    QStringList edgeLines;
    QList<QByteArray> keys;
    QSet<QByteArray> inTick;
    for (const Yield& yield : yields) {
        Written written;
        // The running total before this yield, which earlier yields have raised only when their
        // count joined it: with a total of 10, this engine's phrases are logged as 11, 12, 13.
        const qint64 numIndex = result.numKeyWord;
        for (const QString& phrase : yield.phrases) {
            if (filter && !filter(phrase))
                continue;
            QByteArray key = phrase.toUtf8();
            // inTick catches a phrase given by two engines of the same tick, since the store only
            // learns the keys after every write has succeeded.
            if (inTick.contains(key) || (files.store && files.store->contains(key)))
                continue;
            if (key.contains('\n') || key.contains('\r')) {
                trace(QStringLiteral("phrase with a line break not written: %1")
                          .arg(QString::fromLatin1(key.toPercentEncoding())));
                continue;
            }
            // A line longer than a resume can read back would make the run impossible to
            // resume; no related search is that long.
            if (key.size() > Limits::Store::maxRefillLineBytes) {
                trace(QStringLiteral("phrase of %1 bytes not written").arg(key.size()));
                continue;
            }
            inTick.insert(key);
            keys.append(std::move(key));
            lines.append(phrase);
            if (files.edges)
                edgeLines.append(edgesLine(phrase, asked.word, yield.engineName, asked.level));
            ++written.count;
            written.last = phrase;
            result.logLines.append(QString::number(written.count + numIndex) + QLatin1Char(' ') +
                                   phrase);
        }
        // When the yield's last written phrase has fewer than two characters (or none was
        // written), its count is kept in engines but leaves numKeyWord and lastWord unchanged.
        if (characterCount(written.last) >= 2) {
            result.numKeyWord = addCount(result.numKeyWord, written.count);
            result.lastWord = written.last;
        }
        result.engines.append(written);
    }
    // With nothing to write, no file is needed or touched, even when output is null.
    if (lines.isEmpty())
        return result;

    if (!files.output)
        return Failure::local(QStringLiteral("no output file"));
    // These sizes are the rollback points for every failure below.
    const qint64 outputBefore = files.output->size();
    const qint64 edgesBefore = files.edges ? files.edges->size() : 0;
    // The edges file gets its header with its first line.
    if (files.edges && edgesBefore == 0)
        edgeLines.prepend(edgesHeader());
    if (const Result<void> written = files.output->appendLines(lines); !written)
        return written.failure();
    // Both files, or neither.
    if (files.edges) {
        if (const Result<void> written = files.edges->appendLines(edgeLines); !written) {
            files.output->truncateTo(outputBefore);
            return written.failure();
        }
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (files.store && !files.store->put(keys.at(i))) {
            // Removing the keys already put and truncating both files leaves the store and the
            // files as they were before the tick.
            for (qsizetype j = 0; j < i; ++j)
                files.store->remove(keys.at(j));
            files.output->truncateTo(outputBefore);
            if (files.edges)
                files.edges->truncateTo(edgesBefore);
            return Failure::local(QStringLiteral("写入去重库失败：") + lines.at(i));
        }
    }
    return result;
}

} // namespace TickUnit
