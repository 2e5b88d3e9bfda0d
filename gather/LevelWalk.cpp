/*
 * Runs the gather walk one word per tick. nextWord picks either the next whole word or the next
 * line of the output file, and runTick sends that word to each engine it was given and then
 * updates the level bookkeeping. The walk's whole position lives in the task: wholeIndex,
 * levelDepth, keyWordPos (a byte offset into the output file) and levelWord. A level ends when the
 * word being asked equals levelWord, the last phrase written while the level before it was asked.
 * nextWord must run before a tick's engines, because it moves keyWordPos past the line it returns.
 */
#include "LevelWalk.h"

#include "Gbk.h"
#include "MySele.h"

#include <QFile>
#include <QStringDecoder>

namespace LevelWalk {

namespace {

// Steps the level by one; the depth wraps to 0 once the last level of a whole word closes.
void advanceLevel(GatherTask& task)
{
    // A levelDepthMax below 1 counts as 1, which keeps the depth at 0 so every tick takes a whole
    // word. With 3, the depth runs 0, 1, 2, 0.
    const qint64 depthMax = std::max<qint64>(task.levelDepthMax, 1);
    task.levelDepth = (task.levelDepth + 1) % depthMax;
}

} // namespace

QByteArrayView withoutTrailingAsciiSpace(QByteArrayView line)
{
    const auto isAsciiSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    qsizetype end = line.size();
    // An empty or all-blank line gives an empty view.
    while (end > 0 && isAsciiSpace(line.at(end - 1)))
        --end;
    return line.first(end);
}

NextWord nextWord(GatherTask& task, const QString& outputPath, QString& webKeyword)
{
    for (;;) {
        QFile file(outputPath);
        // For a new whole word, keyWordPos is set to the file's current end, so the first level
        // read back is exactly the phrases this word's queries append.
        if (task.levelDepth == 0) {
            ++task.wholeIndex;
            if (task.wholeIndex >= task.wholeWords.size()) {
                trace(QStringLiteral("The wholeWords has been complished, over"));
                return NextWord::Exhausted;
            }
            trace(QStringLiteral("Now run the %1 loop").arg(task.wholeIndex));
            webKeyword = task.wholeWords.at(task.wholeIndex);
            if (!file.open(QIODevice::ReadOnly))
                return NextWord::ReadFailed;
            trace(QStringLiteral("Move the file pointer to the end,begin to %1 word").arg(webKeyword));
            task.keyWordPos = file.size();
            return NextWord::Ready;
        }

        if (!file.open(QIODevice::ReadOnly))
            return NextWord::ReadFailed;
        trace(QStringLiteral("Now open the file %1, the pos is %2")
                  .arg(outputPath, QString::number(task.keyWordPos)));
        QByteArray line;
        // At or past the end of the file, or when the seek fails, line stays empty. keyWordPos
        // grows by the raw line length, line end included, so the next call starts at the
        // following line.
        if (task.keyWordPos < file.size() && file.seek(task.keyWordPos)) {
            line = file.readLine();
            task.keyWordPos += line.size();
        }
        file.close();

        line = withoutTrailingAsciiSpace(line).toByteArray();
        // A blank line is handled like the end of the file: the depth goes back to 0 and the loop
        // moves on to the next whole word.
        if (!line.isEmpty()) {
            // hasError reports bytes that are not valid UTF-8. webKeyword still receives the
            // decoded text, so the skip can be logged.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
            webKeyword = utf8.decode(line);
            return utf8.hasError() ? NextWord::Undecodable : NextWord::Ready;
        }
        trace(QStringLiteral(
            "There is not key word in this level till the max level, put the levelDepth 0"));
        task.levelDepth = 0;
    }
}

Tick runTick(GatherTask& task, QString& webKeyword, QString& lastWriteFile,
             const QString& outputPath, MySele* baidu, MySele* soso, const LogFunction& log,
             const std::function<bool()>& stopRequested)
{
    const NextWord next = nextWord(task, outputPath, webKeyword);
    switch (next) {
    case NextWord::Exhausted:
        return {Tick::Outcome::Completed, {}, false};
    case NextWord::ReadFailed:
        return {Tick::Outcome::Failed,
                QStringLiteral("无法读取输出文件，采集终止：%1").arg(outputPath), false};
    case NextWord::Undecodable:
    case NextWord::Ready:
        break;
    }

    const QString word = webKeyword;
    const auto gbk = Gbk::encode(word);
    QString tickLastWord;
    trace(QStringLiteral("The updated word is %1").arg(word));

    // How the engines' part of the tick ended; Continue when every engine was asked.
    Tick end;
    bool wrote = false;
    if (!gbk || next == NextWord::Undecodable) {
        // Nothing can be sent for this word: it is skipped as a query that wrote nothing.
        log(QStringLiteral("跳过无法查询的词：%1").arg(word));
    } else {
        for (MySele* engine : {baidu, soso}) {
            if (!engine)
                continue;
            // The stop is checked before each engine, so a stop after Baidu has answered keeps
            // Soso from being asked.
            if (stopRequested && stopRequested()) {
                end.outcome = Tick::Outcome::Aborted;
                break;
            }
            engine->setKeyword(*gbk);
            const int result = engine->GatherKeyword(task.numKeyWord);
            const QString last = engine->GetLastWriteWord();
            if (engine->GetWordNumThisTime() > 0)
                wrote = true;
            // The engine's count is added only when its last written word has at least two
            // characters.
            if (characterCount(last) >= 2) {
                tickLastWord = last;
                task.numKeyWord = addCount(task.numKeyWord, engine->GetWordNumThisTime());
            }
            if (result == MySele::RequestFailed)
                end.outcome = Tick::Outcome::RequestFailed;
            else if (result == MySele::Blocked)
                end.outcome = Tick::Outcome::Blocked;
            else if (result == MySele::Aborted)
                end.outcome = Tick::Outcome::Aborted;
            else if (result == MySele::WriteFailed)
                end = {Tick::Outcome::Failed, QStringLiteral("写入输出文件失败，采集终止"), false};
            if (end.endsRun())
                break;
        }
    }
    // A tick that ends early without having written anything leaves its position to the
    // caller, who goes back to before it. Once phrases are in the file the tick is finished
    // with them: going back would put a whole word's first level behind the position that
    // asking the word again starts from.
    if (end.endsRun() && !wrote)
        return end;
    end.advanced = end.endsRun();

    if (characterCount(tickLastWord) > 2)
        lastWriteFile = tickLastWord;
    // Example with levelDepthMax 3: after whole word W, the depth becomes 1 and levelWord the last
    // phrase W produced. When a later tick asks that phrase, the depth becomes 2 and levelWord the
    // newest phrase. Asking that one returns the depth to 0.
    if (task.levelDepth == 0) {
        advanceLevel(task);
        trace(QStringLiteral("Now process the %1 depth level 0 last write %2")
                  .arg(QString::number(task.levelDepth), lastWriteFile));
        task.levelWord = lastWriteFile;
    }
    trace(QStringLiteral("keyworduni %1, levelWord %2").arg(word, task.levelWord));
    if (word == task.levelWord) {
        advanceLevel(task);
        trace(QStringLiteral("Now process the %1 depth level,last write %2")
                  .arg(QString::number(task.levelDepth), lastWriteFile));
        task.levelWord = lastWriteFile;
    }
    return end;
}

} // namespace LevelWalk
