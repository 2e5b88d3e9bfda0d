/*
 * Turns the form's texts into a GatherTask, either fresh or resuming from a loaded position, and
 * checks phrases and loaded records against it. Word lists come from splitWords, and each keyword
 * is followed in wholeWords by its joins with every related word. addCount and isPlausibleRun hold
 * counts and positions to Limits::Task::maxRunCount.
 */
#include "GatherTask.h"

namespace {

bool isSpace(QChar c)
{
    // QChar::isSpace covers the Unicode separators (U+3000 among them) and the ASCII
    // controls tab, line feed, vertical tab, form feed and carriage return.
    return c.isSpace();
}

} // namespace

QString withoutTrailingSpace(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && isSpace(text.at(end - 1)))
        --end;
    text.truncate(end);
    return text;
}

QStringList splitWords(const QString& text)
{
    QStringList words;
    qsizetype start = -1;
    // The index that equals size() is treated as a space, so a word running to the end is still
    // closed: " a  bc" gives ["a", "bc"].
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || isSpace(text.at(i));
        if (space && start >= 0) {
            words.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return words;
}

qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    // A surrogate pair counts once: "a" followed by one emoji is 3 UTF-16 units and 2 characters.
    for (const QChar c : text)
        count += c.isLowSurrogate() ? 0 : 1;
    return count;
}

TaskForm formOf(const GatherTask& record)
{
    const QString lineBreak = QStringLiteral("\n");
    return {record.keyword.join(lineBreak), record.include.join(lineBreak),
            record.exclude.join(lineBreak), record.relate.join(lineBreak), record.levelDepthMax};
}

void establishTask(GatherTask& task, const TaskForm& form, const GatherTask* resumeFrom,
                   const LogFunction& log)
{
    log(QStringLiteral("采集即将开始...."));

    task.keyword.clear();
    for (const QString& word : splitWords(form.keywordText)) {
        task.keyword.append(word);
        trace(QStringLiteral("add key word %1").arg(word));
    }
    task.include = splitWords(form.includeText);
    task.exclude = splitWords(form.excludeText);
    task.relate.clear();
    trace(QStringLiteral("now the currentGatherTask len is %1").arg(task.relate.size()));
    task.relate = splitWords(form.relateText);

    // keyword [a, b] and relate [x] give [a, "a x", b, "b x"].
    task.wholeWords.clear();
    for (const QString& seed : std::as_const(task.keyword)) {
        task.wholeWords.append(seed);
        for (const QString& related : std::as_const(task.relate)) {
            const QString joined = seed + QLatin1Char(' ') + related;
            task.wholeWords.append(joined);
            trace(QStringLiteral("Append gathing word %1").arg(joined));
        }
    }

    if (resumeFrom) {
        task.levelWord = withoutTrailingSpace(resumeFrom->levelWord);
        trace(QStringLiteral("load levelWord %1").arg(task.levelWord));
        task.keyWordPos = resumeFrom->keyWordPos;
        trace(QStringLiteral("load keyWordPos %1").arg(task.keyWordPos));
        task.levelDepth = resumeFrom->levelDepth;
        trace(QStringLiteral("load levelDepth %1").arg(task.levelDepth));
        task.levelDepthMax = resumeFrom->levelDepthMax;
        trace(QStringLiteral("load levelDepthMax %1").arg(task.levelDepthMax));
        task.wholeIndex = resumeFrom->wholeIndex;
        trace(QStringLiteral("load wholeIndex %1").arg(task.wholeIndex));
        task.numKeyWord = resumeFrom->numKeyWord;
    } else {
        task.levelWord.clear();
        task.keyWordPos = 0;
        task.levelDepth = 0;
        task.levelDepthMax = form.depth;
        // -1 means no whole word has been taken yet; isPlausibleRun accepts it.
        task.wholeIndex = -1;
        task.numKeyWord = 0;
    }
}

bool passesIncludeAndExclude(const GatherTask& task, const QString& phrase)
{
    for (const QString& word : task.include) {
        if (!phrase.contains(word)) {
            trace(QStringLiteral("%1 does not contain %2, discard it").arg(phrase, word));
            return false;
        }
    }
    for (const QString& word : task.exclude) {
        if (phrase.contains(word)) {
            trace(QStringLiteral("%1 contain %2, discard it").arg(phrase, word));
            return false;
        }
    }
    return true;
}

int TellIfIncludeAndExclude(const GatherTask& task, const QString& phrase)
{
    return passesIncludeAndExclude(task, phrase) ? 1 : 0;
}

qint64 addCount(qint64 total, qint64 added)
{
    using Limits::Task::maxRunCount;
    // The comparison is made before adding, so the sum never overflows: with total at maxRunCount
    // − 5 and added 7, the result is maxRunCount.
    return added >= maxRunCount - total ? maxRunCount : total + added;
}

bool isPlausibleRun(const GatherTask& task)
{
    using Limits::Task::maxRunCount;
    return task.wholeIndex >= -1 && task.wholeIndex < task.wholeWords.size() &&
           task.levelDepthMax >= 1 && task.levelDepth >= 0 &&
           task.levelDepth < task.levelDepthMax && task.keyWordPos >= 0 &&
           task.keyWordPos <= maxRunCount && task.numKeyWord >= 0 &&
           task.numKeyWord <= maxRunCount;
}
