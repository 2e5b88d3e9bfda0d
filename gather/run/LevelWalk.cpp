/*
 * Walks the gather task level by level and runs one tick of it. nextWord moves the task's
 * position: at depth 0 it takes the next whole word and notes the end of the output file as where
 * that word's results begin; deeper, it reads the line at keyWordPos back from the output file and
 * steps past it. runTick hands that word to every engine, and commitTick writes the answers
 * through TickUnit and moves the level on when the word asked is the task's levelWord. Only the
 * task's fields and lastWriteFile carry the walk from one tick to the next.
 */
#include "LevelWalk.h"

#include "engines/Charset.h"
#include "engines/EngineAnswer.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace LevelWalk {

namespace {

// Steps the level by one; the depth wraps to 0 once the last level of a whole word closes.
void advanceLevel(GatherTask& task)
{
    // The clamp keeps the modulo defined for a levelDepthMax of 0. With 1 the depth stays 0, so
    // each whole word is asked alone; with 3 the depth goes 0, 1, 2, then back to 0.
    const qint64 depthMax = std::max<qint64>(task.levelDepthMax, 1);
    task.levelDepth = (task.levelDepth + 1) % depthMax;
}

Tick ended(Tick::Outcome outcome)
{
    Tick tick;
    tick.outcome = outcome;
    return tick;
}

// A tick that failed for `failure`, the run's end said by `message`.
Tick failed(Failure failure, QString message)
{
    Tick tick = ended(Tick::Outcome::Failed);
    tick.failure = std::move(failure);
    tick.message = std::move(message);
    return tick;
}

} // namespace

QByteArrayView withoutTrailingAsciiSpace(QByteArrayView line)
{
    const auto isAsciiSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    // Scans back from the end only, so leading blanks stay; an all-blank line gives an empty view.
    qsizetype end = line.size();
    while (end > 0 && isAsciiSpace(line.at(end - 1)))
        --end;
    return line.first(end);
}

NextWord nextWord(GatherTask& task, const QString& outputPath, QString& webKeyword)
{
    for (;;) {
        QFile file(outputPath);
        if (task.levelDepth == 0) {
            // The index moves before the bound check, so Exhausted leaves it at wholeWords.size(),
            // and a ReadFailed below leaves it moved too.
            ++task.wholeIndex;
            if (task.wholeIndex >= task.wholeWords.size()) {
                trace(QStringLiteral("The wholeWords has been complished, over"));
                return NextWord::Exhausted;
            }
            trace(QStringLiteral("Now run the %1 loop").arg(task.wholeIndex));
            webKeyword = task.wholeWords.at(task.wholeIndex);
            if (!file.open(QIODevice::ReadOnly))
                return NextWord::ReadFailed;
            trace(QStringLiteral("Move the file pointer to the end,begin to %1 word")
                      .arg(webKeyword));
            // The file is opened only for its size: what this whole word's tick writes lands after
            // this offset, so the first deeper read starts there.
            task.keyWordPos = file.size();
            return NextWord::Ready;
        }

        if (!file.open(QIODevice::ReadOnly))
            return NextWord::ReadFailed;
        trace(QStringLiteral("Now open the file %1, the pos is %2")
                  .arg(outputPath, QString::number(task.keyWordPos)));
        QByteArray line;
        // At or past the end nothing is read and the position stays. Otherwise the raw line
        // length, newline included, is added, so the next read starts on the following line.
        if (task.keyWordPos < file.size() && file.seek(task.keyWordPos)) {
            line = file.readLine();
            task.keyWordPos += line.size();
        }
        file.close();

        line = withoutTrailingAsciiSpace(line).toByteArray();
        if (!line.isEmpty()) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
            webKeyword = utf8.decode(line);
            // keyWordPos has already passed an undecodable line, so the next tick reads the line
            // after it.
            return utf8.hasError() ? NextWord::Undecodable : NextWord::Ready;
        }
        trace(QStringLiteral(
            "There is not key word in this level till the max level, put the levelDepth 0"));
        // An empty or all-blank line is taken, like the end of the file, as the end of this whole
        // word's walk; the loop goes round and takes the next whole word.
        task.levelDepth = 0;
    }
}

Tick runTick(GatherTask& task, QString& webKeyword, QString& lastWriteFile,
             const TickContext& context)
{
    const NextWord next = nextWord(task, context.outputPath, webKeyword);
    switch (next) {
    case NextWord::Exhausted:
        return ended(Tick::Outcome::Completed);
    case NextWord::ReadFailed: {
        const QString line =
            QStringLiteral("无法读取输出文件，采集终止：%1").arg(context.outputPath);
        return failed(Failure::local(line), line);
    }
    case NextWord::Undecodable:
    case NextWord::Ready:
        break;
    }
    // Every engine at once; an engine with nothing to ask gives nothing.
    Answers answers(context.engines.size());
    // With Undecodable no engine is asked and every answer stays empty, which commitTick skips. An
    // answer that says its engine was not asked also stays empty.
    if (next == NextWord::Ready) {
        const QList<EngineAnswer> asked =
            askAll(context.engines, webKeyword, context.timeoutSeconds, context.cancel);
        for (qsizetype i = 0; i < asked.size(); ++i) {
            if (asked.at(i).asked())
                answers[i] = asked.at(i).phrases;
        }
    }
    return commitTick(task, webKeyword, next, answers, lastWriteFile, context);
}

bool lineReadyAt(const GatherTask& task, const QString& outputPath)
{
    QFile file(outputPath);
    if (!file.open(QIODevice::ReadOnly) || task.keyWordPos >= file.size() ||
        !file.seek(task.keyWordPos))
        return false;
    const QByteArray line = file.readLine();
    // Only a whole line: the commit that writes it may not have ended.
    return line.endsWith('\n') && !withoutTrailingAsciiSpace(line).isEmpty();
}

Tick commitTick(GatherTask& task, const QString& word, NextWord next, const Answers& answers,
                QString& lastWriteFile, const TickContext& context)
{
    const auto log = [&context](const QString& line) {
        if (context.log)
            context.log(line);
    };
    const auto stopped = [&context] { return context.cancel && context.cancel->requested(); };

    // Taken before the bookkeeping below changes the depth, so the commit records the level the
    // word was read at.
    const qint64 level = task.levelDepth;
    trace(QStringLiteral("The updated word is %1").arg(word));

    QString tickLastWord;
    Tick done;
    // A one-character word that no engine asked is not skipped: it goes on to a commit with no
    // yields.
    const bool anyAsked = std::any_of(answers.cbegin(), answers.cend(),
                                      [](const auto& answer) { return answer.has_value(); });
    // A word long enough to ask that no engine can put into its request is skipped too.
    if (next == NextWord::Undecodable ||
        (!anyAsked && !context.engines.isEmpty() && characterCount(word) >= 2)) {
        // Nothing can be sent for this word: it is skipped as a query that wrote nothing.
        log(QStringLiteral("跳过无法查询的词：%1").arg(word));
    } else {
        if (stopped())
            return ended(Tick::Outcome::Aborted);

        QList<TickUnit::Yield> yields;
        std::optional<Failure> firstFailure;
        // Every failing engine's line is logged, but only the first failure in the engines' order
        // decides the outcome. An aborted request or a stop ends the tick at once with nothing
        // committed.
        for (qsizetype i = 0; i < answers.size(); ++i) {
            if (!answers.at(i))
                continue;
            const Engine& engine = context.engines.at(i);
            const Result<QStringList>& phrases = *answers.at(i);
            if (phrases) {
                yields.append({engine.name(), phrases.value()});
                done.found.append({engine.name(), phrases->size()});
                continue;
            }
            if (phrases.failure().kind == Failure::Kind::Aborted || stopped())
                return ended(Tick::Outcome::Aborted);
            log(engine.failureLine(word, phrases.failure()));
            if (!firstFailure) {
                firstFailure = phrases.failure();
                firstFailure->source = engine.label();
            }
        }
        if (firstFailure) {
            switch (firstFailure->kind) {
            case Failure::Kind::Extraction:
                return failed(*firstFailure,
                              QStringLiteral("搜索引擎定义的提取规则过慢，采集终止"));
            case Failure::Kind::Blocked:
                // The engine's line says it asks for a verification.
                return failed(*firstFailure, {});
            default:
                return failed(*firstFailure, QStringLiteral("网络异常，采集终止"));
            }
        }
        // A stop that came while the engines answered wins over their answers; once the
        // commit begins, the tick is finished whole.
        if (stopped())
            return ended(Tick::Outcome::Aborted);
        // numKeyWord goes in and the new count comes back, so a failed commit leaves the task's
        // count as it was.
        const Result<TickUnit::Commit> committed =
            TickUnit::commit(yields, task.numKeyWord, context.filter, context.files, {word, level});
        if (!committed) {
            log(QStringLiteral("写入文件失败：") + committed.errorString());
            return failed(committed.failure(), QStringLiteral("写入输出文件失败，采集终止"));
        }
        for (const QString& line : committed->logLines)
            log(line);
        task.numKeyWord = committed->numKeyWord;
        tickLastWord = committed->lastWord;
    }

    // A skipped word leaves tickLastWord empty, so lastWriteFile keeps the last word of more than
    // two characters from an earlier tick.
    if (characterCount(tickLastWord) > 2)
        lastWriteFile = tickLastWord;
    // Example with levelDepthMax 3: the whole word's tick moves depth 0 to 1 and makes the last
    // written word, say W1, the levelWord. When W1 is read back and asked, depth goes to 2 and the
    // levelWord becomes W2, the last word written by then. Asking W2 wraps depth to 0, and
    // nextWord then takes the next whole word.
    if (task.levelDepth == 0) {
        advanceLevel(task);
        trace(QStringLiteral("Now process the %1 depth level 0 last write %2")
                  .arg(QString::number(task.levelDepth), lastWriteFile));
        task.levelWord = lastWriteFile;
    }
    trace(QStringLiteral("keyworduni %1, levelWord %2").arg(word, task.levelWord));
    // This also runs for a skipped word, so a marker word that could not be asked still closes its
    // level.
    if (word == task.levelWord) {
        advanceLevel(task);
        trace(QStringLiteral("Now process the %1 depth level,last write %2")
                  .arg(QString::number(task.levelDepth), lastWriteFile));
        task.levelWord = lastWriteFile;
    }
    return done;
}

} // namespace LevelWalk
